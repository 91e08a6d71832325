// Dragging a library item (a media-pane row, a file of the computer tab) with the pointer towards the
// on-air playlist: the press is remembered, the drag starts after 5 pixels, follows the pointer and ends
// at the release, where the playlist pane takes it at the row under the pointer. The click that ends a
// drag is swallowed.
// Contract: MediaDrag, MediaDragHandle, useMediaDrag, DRAG_START_PX.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { MediaItem } from '../library/mediaItem';

export const DRAG_START_PX = 5;

export interface MediaDrag {
  item: MediaItem;
  // The pointer in the page and on the screen (a release over another window counts there).
  x: number;
  y: number;
  screenX: number;
  screenY: number;
}

export interface MediaDragHandle {
  // The started drag (none while the pointer has moved less than 5 pixels).
  drag: MediaDrag | null;
  start(event: ReactPointerEvent, item: MediaItem): void;
}

// Whether the pointer has left the press point far enough to count as a drag.
export function dragStarted(origin: { x: number; y: number }, x: number, y: number): boolean {
  return Math.hypot(x - origin.x, y - origin.y) >= DRAG_START_PX;
}

export function useMediaDrag(): MediaDragHandle {
  const [drag, setDrag] = useState<MediaDrag | null>(null);
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);

  const start = useCallback((event: ReactPointerEvent, item: MediaItem) => {
    if (event.button !== 0 || !event.isPrimary) return;
    stopRef.current?.();
    const origin = { x: event.clientX, y: event.clientY };
    const pointerId = event.pointerId;
    let started = false;
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      if (!started && !dragStarted(origin, e.clientX, e.clientY)) return;
      if (!started) document.documentElement.classList.add('media-dragging');
      started = true;
      e.preventDefault();
      setDrag({ item, x: e.clientX, y: e.clientY, screenX: e.screenX, screenY: e.screenY });
    };
    const swallow = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const end = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      if (started) {
        window.addEventListener('click', swallow, { capture: true, once: true });
        setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
      }
      stop();
    };
    const stop = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      document.documentElement.classList.remove('media-dragging');
      stopRef.current = null;
      // After the release's own listeners (the playlist's drop) have seen the drag.
      setTimeout(() => setDrag(null), 0);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    stopRef.current = stop;
  }, []);

  return { drag, start };
}
