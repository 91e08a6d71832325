// @vitest-environment jsdom
import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { StudioLibrary } from '../library/useStudioLibrary';
import { useStudioProject } from './useStudioProject';

const stored = vi.hoisted(() => ({ read: (): Pick<Storage, 'getItem'> => ({ getItem: () => null }) }));
vi.mock('./projectPersistence', () => ({
  beginPersistedStudioSession: () => Promise.resolve(),
  finishPersistedStudioSession: () => Promise.resolve(),
  clearPersistedProject: () => Promise.resolve(),
  savePersistedAutosave: () => Promise.resolve(),
  savePersistedProject: () => Promise.resolve(),
  savePersistedProjectText: () => Promise.resolve(),
  getPersistentProjectStorage: () => stored.read(),
}));

// A library whose catalog has been read and whose changes go nowhere: nothing but the project itself
// can make the page render again.
function quietLibrary(): StudioLibrary {
  const studio = { playlist: [], pads: [], library: [] };
  return {
    studio,
    snapshot: () => studio,
    catalog: { loaded: true, exclusions: [] },
    updateStudio: vi.fn(),
    checkMissingFiles: vi.fn(async () => undefined),
    setMediaFolder: vi.fn(),
  } as unknown as StudioLibrary;
}

describe('the project chosen at start', () => {
  it.each<[string, () => Pick<Storage, 'getItem'>]>([
    [
      'when the stored records cannot be read',
      () => {
        throw new Error('storage gone');
      },
    ],
    ['when nothing is stored', () => ({ getItem: () => null })],
  ])('is reported as on screen %s', async (_, read) => {
    stored.read = read;
    const library = quietLibrary();
    const { result } = renderHook(() =>
      useStudioProject({
        library,
        stationName: 'Моя станция',
        schedule: [],
        suspended: false,
        onError: () => undefined,
        onSchedule: () => undefined,
        onStationName: () => undefined,
        onPlaylistReplaced: () => undefined,
      }),
    );
    await waitFor(() => expect(result.current.loaded).toBe(true));
  });
});
