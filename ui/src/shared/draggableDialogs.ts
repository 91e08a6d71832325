// Moving dialogs by their header: a primary-button press on a dialog's header (not on its controls)
// drags the panel, kept 8 px inside the window; a window resize puts every moved panel back.
// Contract: useDraggableDialogs(); installDraggableDialogs(doc) -> remove; resetDialogPosition(panel).
import { useEffect } from 'react';

const HANDLE = '.dialog-header, [data-drag-header]';
const PANEL = '[role="dialog"], [data-draggable-panel]';
const CONTROL = 'button, input, select, textarea, a';
const MOVED = '[role="dialog"][data-drag-x], [data-draggable-panel][data-drag-x]';
const EDGE = 8;

function storedOffset(panel: Element, name: string): number {
  const value = Number(panel.getAttribute(name));
  return Number.isFinite(value) ? value : 0;
}

function limit(shift: number, low: number, high: number): number {
  // The lower limit wins when the two cross.
  return Math.max(low, Math.min(shift, high));
}

export function resetDialogPosition(panel: HTMLElement): void {
  panel.style.transform = '';
  panel.removeAttribute('data-drag-x');
  panel.removeAttribute('data-drag-y');
}

export function installDraggableDialogs(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  let endMove: (() => void) | null = null;

  const finish = () => {
    const end = endMove;
    endMove = null;
    end?.();
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || event.isPrimary === false) return;
    const target = event.target instanceof win.Element ? event.target : null;
    if (!target) return;
    const handle = target.closest<HTMLElement>(HANDLE);
    const panel = handle?.closest<HTMLElement>(PANEL);
    if (!handle || !panel || target.closest(CONTROL)) return;
    finish();
    event.preventDefault();
    const rect = panel.getBoundingClientRect();
    const startX = event.clientX;
    const startY = event.clientY;
    const baseX = storedOffset(panel, 'data-drag-x');
    const baseY = storedOffset(panel, 'data-drag-y');
    const pointerId = event.pointerId;

    const onMove = (move: PointerEvent) => {
      if (move.pointerId !== pointerId) return;
      const dx = limit(move.clientX - startX, EDGE - rect.left, win.innerWidth - EDGE - rect.right);
      const dy = limit(move.clientY - startY, EDGE - rect.top, win.innerHeight - EDGE - rect.bottom);
      const x = baseX + dx;
      const y = baseY + dy;
      panel.setAttribute('data-drag-x', String(x));
      panel.setAttribute('data-drag-y', String(y));
      panel.style.transform = `translate(${x}px, ${y}px)`;
    };
    const onUp = (up: PointerEvent) => {
      if (up.pointerId === pointerId) finish();
    };
    try {
      handle.setPointerCapture?.(pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the move still follows it.
    }
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onUp);
    handle.addEventListener('pointercancel', onUp);
    endMove = () => {
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onUp);
      handle.removeEventListener('pointercancel', onUp);
      try {
        if (handle.hasPointerCapture?.(pointerId)) handle.releasePointerCapture(pointerId);
      } catch {
        // Already released.
      }
    };
  };

  const onResize = () => {
    finish();
    for (const panel of doc.querySelectorAll<HTMLElement>(MOVED)) resetDialogPosition(panel);
  };

  doc.addEventListener('pointerdown', onPointerDown);
  win.addEventListener('resize', onResize);
  return () => {
    finish();
    doc.removeEventListener('pointerdown', onPointerDown);
    win.removeEventListener('resize', onResize);
  };
}

export function useDraggableDialogs(): void {
  useEffect(() => installDraggableDialogs(document), []);
}
