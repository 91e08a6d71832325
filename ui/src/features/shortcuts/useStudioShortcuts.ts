// The studio's keys in the main window: key presses are matched in the capture phase by physical code
// against the enabled bindings; a match is consumed, a repeat or a moment when shortcuts are disabled
// consumes it without action, and otherwise the action runs (its failure goes to the banner). Keys that
// the mixer window forwards are matched by the same dispatcher.
// Contract: useStudioShortcuts, useShortcutBindings, dispatchStudioKey, isStudioDialogOpen.
import { useCallback, useEffect, useRef } from 'react';
import { isShortcutIgnoredTarget, matchBinding, type KeyEventLike, type ShortcutBinding } from './shortcuts';
import { runStudioAction } from './studioActions';
import { studioShortcuts, useShortcutStore, type ShortcutStore } from './shortcutStore';

export function isStudioDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('[aria-modal="true"], [data-shortcuts-editor]') !== null;
}

// The studio's bindings (one copy for the whole main window) and their setter, which stores them unless
// the studio is in maintenance.
export function useShortcutBindings(maintenance: boolean, store: ShortcutStore = studioShortcuts) {
  const { bindings } = useShortcutStore(store);
  const setBindings = useCallback(
    (next: ShortcutBinding[]) => store.setBindings(next, maintenance),
    [store, maintenance],
  );
  return { bindings, setBindings };
}

// One key event (from the window or forwarded by the mixer window): true when a binding consumed it.
export function dispatchStudioKey(
  event: KeyEventLike & { repeat: boolean },
  bindings: readonly ShortcutBinding[],
  disabled: boolean,
  showError: (text: string) => void,
): boolean {
  const binding = matchBinding(event, bindings);
  if (!binding) return false;
  if (!event.repeat && !disabled) {
    runStudioAction(binding.action).catch((e) => showError(e instanceof Error ? e.message : String(e)));
  }
  return true;
}

export function useStudioShortcuts(options: {
  bindings: readonly ShortcutBinding[];
  disabled: boolean;
  showError: (text: string) => void;
  store?: ShortcutStore;
}) {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const store = latest.current.store ?? studioShortcuts;
    const dispatch = (event: KeyEventLike & { repeat: boolean }) => {
      const o = latest.current;
      return dispatchStudioKey(event, o.bindings, o.disabled || store.current.mixerNotReady, o.showError);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isStudioDialogOpen()) return;
      if (isShortcutIgnoredTarget(event.target, event.code)) return;
      if (dispatch(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    const unregister = store.registerDispatcher(dispatch);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      unregister();
    };
  }, []);
}
