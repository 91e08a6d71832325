// Key guard: keeps the browser's own reload, history, print, save, open, view-source and developer-tools
// keys and its context menu away from the page. It only cancels default actions; it never stops events,
// so the studio's own shortcuts (capture-phase listeners) keep working on the same keys.
// Contract: installInputGuard(target = window) -> remove function; isGuardedKey(event).

export interface GuardedKeyEvent {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const ALT_NAVIGATION = new Set(['ArrowLeft', 'ArrowRight', 'Home']);
const COMMAND_KEYS = new Set(['KeyR', 'KeyP', 'KeyS', 'KeyO', 'KeyU']);
const DEVTOOLS_KEYS = new Set(['KeyI', 'KeyJ']);

export function isGuardedKey(e: GuardedKeyEvent): boolean {
  const command = e.ctrlKey || e.metaKey;
  if (e.code === 'F5' || e.code === 'F12') return true;
  if (ALT_NAVIGATION.has(e.code)) return e.altKey && !e.ctrlKey && !e.metaKey;
  if (COMMAND_KEYS.has(e.code)) return command && !e.altKey;
  if (DEVTOOLS_KEYS.has(e.code)) return command && e.shiftKey && !e.altKey;
  return false;
}

export function installInputGuard(target: EventTarget = window): () => void {
  const onContextMenu = (event: Event) => event.preventDefault();
  const onKeyDown = (event: Event) => {
    if (isGuardedKey(event as KeyboardEvent)) event.preventDefault();
  };
  target.addEventListener('contextmenu', onContextMenu);
  target.addEventListener('keydown', onKeyDown);
  return () => {
    target.removeEventListener('contextmenu', onContextMenu);
    target.removeEventListener('keydown', onKeyDown);
  };
}
