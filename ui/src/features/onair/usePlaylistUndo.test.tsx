// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { useCallback, useRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { PlaylistEntry } from '../library/trackCues';
import type { StudioMedia } from '../library/libraryOps';
import type { StudioLibrary } from '../library/useStudioLibrary';
import { AUTOSAVE_KEY, PROJECT_KEY, SESSION_KEY, buildProjectRecord } from '../project/projectRecords';
import { useStudioProject } from '../project/useStudioProject';
import { usePlaylistUndo } from './usePlaylistUndo';

const stored = vi.hoisted(() => ({ read: (): Pick<Storage, 'getItem'> => ({ getItem: () => null }) }));
vi.mock('../project/projectPersistence', () => ({
  beginPersistedStudioSession: () => Promise.resolve(),
  finishPersistedStudioSession: () => Promise.resolve(),
  clearPersistedProject: () => Promise.resolve(),
  savePersistedAutosave: () => Promise.resolve(),
  savePersistedProject: () => Promise.resolve(),
  savePersistedProjectText: () => Promise.resolve(),
  getPersistentProjectStorage: () => stored.read(),
}));

const pause = (id: string, seconds: number): PlaylistEntry => ({ id, kind: 'pause', durationMs: seconds * 1000 });
const projectRows = [pause('entry-a', 5), pause('entry-b', 10), pause('entry-c', 15)];
const projectText = (savedAt: string) =>
  JSON.stringify({ ...buildProjectRecord('Станция', projectRows, [], [], []), savedAt });

// The records the start-up reads, as the project storage holds them.
const records =
  (values: Record<string, string>): (() => Pick<Storage, 'getItem'>) =>
  () => ({ getItem: (key) => values[key] ?? null });

// The main window's start as far as the playlist goes: a library whose catalog has been read, the
// project chosen at start, and the undo history over the library's playlist. Only the project's own
// changes and the presenter's edits make the page render again.
function useStart() {
  const [studio, setStudio] = useState<StudioMedia>({ library: [], playlist: [], pads: [] });
  const current = useRef(studio);
  const updateStudio = useCallback((change: (s: StudioMedia) => StudioMedia) => {
    current.current = change(current.current);
    setStudio(current.current);
  }, []);
  const libraryRef = useRef<StudioLibrary | null>(null);
  libraryRef.current ??= {
    snapshot: () => current.current,
    catalog: { loaded: true, exclusions: { files: [], roots: [] } },
    updateStudio,
    checkMissingFiles: async () => true,
    setMediaFolder: () => undefined,
  } as unknown as StudioLibrary;
  const library = { ...libraryRef.current, studio } as StudioLibrary;
  const history = useRef<ReturnType<typeof usePlaylistUndo> | null>(null);
  const project = useStudioProject({
    library,
    stationName: 'Моя станция',
    schedule: [],
    suspended: false,
    onError: () => undefined,
    onSchedule: () => undefined,
    onStationName: () => undefined,
    onPlaylistReplaced: (list) => history.current?.reset(list),
  });
  history.current = usePlaylistUndo(studio.playlist, project.loaded);
  return { project, history: history.current, playlist: studio.playlist, updateStudio };
}

describe('the on-air undo history at start', () => {
  it.each<[string, () => Pick<Storage, 'getItem'>, PlaylistEntry[]]>([
    ['the stored project', records({ [PROJECT_KEY]: projectText('2026-12-01T10:00:00.000Z') }), projectRows],
    [
      'a recovered autosave',
      records({
        [AUTOSAVE_KEY]: projectText('2026-12-01T11:00:00.000Z'),
        [SESSION_KEY]: 'running',
      }),
      projectRows,
    ],
    ['nothing stored', records({}), []],
    [
      'records that cannot be read',
      () => {
        throw new Error('storage gone');
      },
      [],
    ],
  ])('starts once from the list shown after %s', async (_, read, shown) => {
    stored.read = read;
    const { result } = renderHook(() => useStart());
    await waitFor(() => expect(result.current.project.loaded).toBe(true));
    expect(result.current.playlist).toEqual(shown);
    // Nothing to undo yet: the first undo never goes back to the list of the first render.
    expect(result.current.history.undoStack).toEqual([]);
    expect(result.current.history.undo(result.current.playlist)).toBeNull();

    // The presenter's first edit is recorded, and undoing it gives back the list shown at start.
    act(() => result.current.updateStudio((s) => ({ ...s, playlist: [pause('entry-new', 1), ...s.playlist] })));
    await waitFor(() => expect(result.current.history.undoStack).toHaveLength(1));
    expect(result.current.history.undo(result.current.playlist)).toEqual(shown);
  });
});
