import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { openedProjectState, RESTORED_LIBRARY_LABEL } from './projectOpen';
import { buildProjectRecord, defaultCartPads, parseProject, projectFileText } from './projectRecords';

const item = (id: string, path: string | undefined, over: Partial<MediaItem> = {}): MediaItem => ({
  id,
  path: path ?? `${id}.mp3`,
  ...(path ? { nativePath: path } : {}),
  title: `Song ${id}`,
  artist: 'Band',
  durationMs: 200_000,
  codec: 'MP3',
  kind: 'music',
  analysisState: 'ready',
  analysisVersion: 5,
  ...over,
});
const track = (id: string, media: MediaItem): PlaylistEntry => ({ id, kind: 'track', media, cueInMs: 0 });
const none = { files: [], roots: [] };

// A project saved with library A, as its file gives it back.
function savedProject() {
  const a1 = item('a1', '/music/A/one.mp3');
  const a2 = item('a2', '/music/A/two.mp3');
  const rowOnly = item('row', '/music/A/row.mp3');
  const padOnly = item('pad', '/jingles/id.mp3', { kind: 'jingle' });
  const pads = defaultCartPads();
  pads[0] = { ...pads[0], media: padOnly };
  const record = buildProjectRecord('Радио Утро', [track('e1', a2), track('e2', rowOnly)], [], pads, [a1, a2]);
  return parseProject(projectFileText(record))!;
}

describe('opening a project', () => {
  it('merges its library, row and pad media into the studio library', () => {
    const b = item('b1', '/music/B/other.mp3');
    const project = savedProject();
    const opened = openedProjectState({ library: [b], playlist: [], pads: [] }, project, none);
    expect(opened.studio.library.map((m) => m.id).sort()).toEqual(['a1', 'a2', 'b1', 'pad', 'row']);
    expect(opened.items.map((m) => m.id)).toEqual(['a1', 'a2', 'row', 'pad']);
    expect(opened.studio.playlist.map((e) => e.id)).toEqual(['e1', 'e2']);
    expect(opened.folderLabel).toBe('/music/A');
  });

  it('keeps one item per id (the library first), drops excluded files and labels a library without paths', () => {
    const project = savedProject();
    const twice = { ...project, mediaLibrary: [...project.mediaLibrary, { ...project.mediaLibrary[0], title: 'X' }] };
    const excluded = openedProjectState({ library: [], playlist: [], pads: [] }, twice, {
      files: ['/music/A/one.mp3'],
      roots: [],
    });
    expect(excluded.studio.library.map((m) => m.id).sort()).toEqual(['a2', 'pad', 'row']);
    expect(excluded.items.filter((m) => m.id === 'a1').map((m) => m.title)).toEqual(['Song a1']);

    const web = buildProjectRecord('R', [], [], [], [item('w', undefined, { sourceUrl: 'blob:x' })]);
    const label = openedProjectState(
      { library: [], playlist: [], pads: [] },
      parseProject(projectFileText(web))!,
      none,
    );
    expect(label.folderLabel).toBe(RESTORED_LIBRARY_LABEL);
    expect(label.studio.pads).toHaveLength(12);
  });
});
