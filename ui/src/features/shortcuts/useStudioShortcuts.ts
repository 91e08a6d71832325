// The studio's keys in the main window: key presses are matched in the capture phase by physical code
// against the enabled bindings; a match is consumed, a repeat or a moment when shortcuts are disabled
// consumes it without action, and otherwise the action runs (its failure goes to the banner).
// Contract: useStudioShortcuts, useShortcutBindings, dispatchStudioKey, isStudioDialogOpen.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  SHORTCUTS_KEY,
  isShortcutIgnoredTarget,
  matchBinding,
  readShortcutBindings,
  serializeShortcutBindings,
  type KeyEventLike,
  type ShortcutBinding,
} from './shortcuts';
import { runStudioAction } from './studioActions';

export function isStudioDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('[aria-modal="true"], [data-shortcuts-editor]') !== null;
}

export function useShortcutBindings(maintenance: boolean) {
  const [bindings, setBindingsState] = useState<ShortcutBinding[]>(() =>
    readShortcutBindings(window.localStorage.getItem(SHORTCUTS_KEY)),
  );
  const setBindings = useCallback(
    (next: ShortcutBinding[]) => {
      setBindingsState(next);
      if (maintenance) return;
      try {
        window.localStorage.setItem(SHORTCUTS_KEY, serializeShortcutBindings(next));
      } catch {
        // The bindings apply for this run.
      }
    },
    [maintenance],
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
}) {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isStudioDialogOpen()) return;
      if (isShortcutIgnoredTarget(event.target, event.code)) return;
      const o = latest.current;
      if (dispatchStudioKey(event, o.bindings, o.disabled, o.showError)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
