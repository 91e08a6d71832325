// The on-air playlist's undo history as the main window keeps it: it starts once, from the playlist
// that the start-up put on screen (the stored project's, a recovered autosave's, or the list as it
// stands when nothing could be read), and from then on every change of the list is recorded.
// Contract: usePlaylistUndo.
import { useEffect, useMemo, useReducer, useRef } from 'react';
import type { PlaylistEntry } from '../library/trackCues';
import { PlaylistHistory } from './studioState';

// `loaded` turns true in the same render that shows the playlist chosen at start; before it, the list
// is the empty one of the first render and nothing is recorded. The page renders again whenever the
// stacks change, for the undo and redo buttons.
export function usePlaylistUndo(playlist: PlaylistEntry[], loaded: boolean): PlaylistHistory<PlaylistEntry[]> {
  const history = useMemo(
    () => new PlaylistHistory<PlaylistEntry[]>(playlist, (list) => JSON.stringify(list)),
    // The history lives as long as the page; its first list is replaced when the start-up is done.
    [],
  );
  const started = useRef(false);
  const [, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!loaded) return;
    if (started.current) history.observe(playlist);
    else {
      started.current = true;
      history.reset(playlist);
    }
    changed();
  }, [history, playlist, loaded]);
  return history;
}
