// What the studio shows once a project file has been opened: the library with the project's media merged
// in (its own library, then the media of its rows and pads, one item per id), the rows following their
// library items, the pads and the media folder label. (The signature of that state, once shown, becomes
// the "saved" baseline.)
// Contract: OpenedProject, openedProjectState, RESTORED_LIBRARY_LABEL.
import { mergeRestoredMedia } from '../library/catalog';
import type { CatalogExclusions } from '../library/catalogSettings';
import { syncTrackEntries, type StudioMedia } from '../library/libraryOps';
import type { MediaItem } from '../library/mediaItem';
import { mediaFolderLabel } from '../library/mediaPaneModel';
import { defaultCartPads, mergeCartPads, type StudioProject } from './projectRecords';

export const RESTORED_LIBRARY_LABEL = 'Медиатека восстановлена из проекта';

export interface OpenedProject {
  studio: StudioMedia;
  // The project's own items, for the missing-file check.
  items: MediaItem[];
  folderLabel: string;
}

export function openedProjectState(
  current: StudioMedia,
  project: StudioProject,
  exclusions: CatalogExclusions,
): OpenedProject {
  const pads =
    project.cartPads.length > 0 ? mergeCartPads(project.cartPads, project.cartLayoutVersion === 1) : defaultCartPads();
  const byId = new Map<string, MediaItem>();
  const take = (m: MediaItem | undefined) => {
    if (m && typeof m.id === 'string' && !byId.has(m.id)) byId.set(m.id, m);
  };
  project.mediaLibrary.forEach(take);
  for (const entry of project.playlist) take('media' in entry ? entry.media : undefined);
  for (const pad of pads) take(pad.media);
  const items = [...byId.values()];
  const library = mergeRestoredMedia(current.library, items, exclusions);
  const playlist = syncTrackEntries(project.playlist, library);
  return {
    studio: { library, playlist, pads },
    items,
    folderLabel: mediaFolderLabel(items) ?? RESTORED_LIBRARY_LABEL,
  };
}
