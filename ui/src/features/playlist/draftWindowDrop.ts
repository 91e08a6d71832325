// An on-air row or a library item dragged out of the main window onto the detached playlist window: the
// window's place on the screen is asked for when the drag starts; a release inside it asks the window
// where in its draft list the point lies (the same half-row rule as a drop made inside the window), and
// the draft takes the row's copy or the item there. A release outside the window's draft list adds
// nothing, as inside the window.
// Contract: DraftDropTarget, DraftWindowPlace, DraftDrop, ScreenRect, screenRectContains,
// playlistWindowPlace, playlistWindowDropTarget.
import { getWindow } from '../../platform/shell';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';

// A rectangle on the screen in the page's pixels (as a pointer event's screenX and screenY).
export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The window's frame (what a release must fall into) and where its page starts on the screen.
export interface DraftWindowPlace {
  frame: ScreenRect;
  page: { x: number; y: number };
}

export type DraftDrop = { entries: readonly PlaylistEntry[] } | { media: readonly MediaItem[] };

export interface DraftDropTarget {
  // Where the draft window is, or null when no draft window is shown.
  locate(): Promise<DraftWindowPlace | null>;
  // A release at this screen point over the located window.
  drop(place: DraftWindowPlace, at: { x: number; y: number }, what: DraftDrop): Promise<void>;
}

export function screenRectContains(rect: ScreenRect | null | undefined, x: number, y: number): boolean {
  return !!rect && x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// The shell window labelled "playlist" (the shell answers physical pixels), or null when it is not open
// or cannot be asked.
export async function playlistWindowPlace(): Promise<DraftWindowPlace | null> {
  try {
    const win = await getWindow('playlist');
    if (!win) return null;
    const [pos, size, inner, scale] = await Promise.all([
      win.outerPosition(),
      win.outerSize(),
      win.innerPosition(),
      win.scaleFactor(),
    ]);
    const s = scale > 0 ? scale : 1;
    if (size.width <= 0 || size.height <= 0) return null;
    return {
      frame: { x: pos.x / s, y: pos.y / s, width: size.width / s, height: size.height / s },
      page: { x: inner.x / s, y: inner.y / s },
    };
  } catch {
    return null;
  }
}

export interface DraftWindowDropHost {
  // Whether the window is shown and connected.
  detached(): boolean;
  // The insertion index the window answers for a point of its page, or null.
  indexAt(x: number, y: number): Promise<number | null>;
  addEntries(entries: readonly PlaylistEntry[], index: number): void;
  addMedia(items: readonly MediaItem[], index: number): void;
  place?: () => Promise<DraftWindowPlace | null>;
}

export function playlistWindowDropTarget(host: DraftWindowDropHost): DraftDropTarget {
  const place = host.place ?? playlistWindowPlace;
  return {
    locate: async () => (host.detached() ? place() : null),
    drop: async (where, at, what) => {
      const rows = 'entries' in what ? what.entries : what.media;
      if (!host.detached() || rows.length === 0 || !screenRectContains(where.frame, at.x, at.y)) return;
      const index = await host.indexAt(at.x - where.page.x, at.y - where.page.y);
      if (index === null || !host.detached()) return;
      if ('entries' in what) host.addEntries(what.entries, index);
      else host.addMedia(what.media, index);
    },
  };
}
