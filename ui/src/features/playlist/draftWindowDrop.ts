// An on-air row dragged out of the main window onto the detached playlist window: the window's place on
// the screen is asked for when the drag starts, and a release inside it hands the row to the draft,
// which takes copies at its end (the workspace's `addEntries`).
// Contract: DraftDropTarget, ScreenRect, screenRectContains, playlistWindowDropTarget.
import { getWindow } from '../../platform/shell';
import type { PlaylistEntry } from '../library/trackCues';

// A rectangle on the screen in the page's pixels (as a pointer event's screenX and screenY).
export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DraftDropTarget {
  // Where a release hands rows to the draft, or null when no draft window is shown.
  locate(): Promise<ScreenRect | null>;
  drop(entries: readonly PlaylistEntry[]): void;
}

export function screenRectContains(rect: ScreenRect | null, x: number, y: number): boolean {
  return !!rect && x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// The frame of the shell window labelled "playlist" (the shell answers physical pixels), or null when
// it is not open or cannot be asked.
export async function playlistWindowFrame(): Promise<ScreenRect | null> {
  try {
    const win = await getWindow('playlist');
    if (!win) return null;
    const [pos, size, scale] = await Promise.all([win.outerPosition(), win.outerSize(), win.scaleFactor()]);
    const s = scale > 0 ? scale : 1;
    if (size.width <= 0 || size.height <= 0) return null;
    return { x: pos.x / s, y: pos.y / s, width: size.width / s, height: size.height / s };
  } catch {
    return null;
  }
}

// The detached playlist window as a drop target; `detached` tells whether it is shown, `addEntries` is
// the draft's.
export function playlistWindowDropTarget(
  detached: () => boolean,
  addEntries: (entries: readonly PlaylistEntry[]) => void,
  frame: () => Promise<ScreenRect | null> = playlistWindowFrame,
): DraftDropTarget {
  return {
    locate: async () => (detached() ? frame() : null),
    drop: (entries) => {
      if (detached() && entries.length > 0) addEntries(entries);
    },
  };
}
