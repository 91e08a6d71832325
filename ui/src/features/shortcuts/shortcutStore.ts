// The main window's one copy of the studio's shortcut bindings, read from storage once and written on
// every change (not during maintenance), with the shortcuts dialog's open state and the studio's key
// dispatcher, so that the studio keys, the mixer dock and the dialog all work on the same bindings.
// Contract: ShortcutStore, ShortcutStoreState, studioShortcuts, useShortcutStore, studioShortcutLabel,
// cartHotkeyLabel.
import { useSyncExternalStore } from 'react';
import {
  SHORTCUTS_KEY,
  readShortcutBindings,
  serializeShortcutBindings,
  shortcutLabel,
  type StudioAction,
  type KeyEventLike,
  type ShortcutBinding,
} from './shortcuts';

export interface ShortcutStoreState {
  bindings: ShortcutBinding[];
  // The shortcuts dialog is open; the tab it opened on.
  dialog: { tab: 'studio' | 'mixer' | 'controls' } | null;
  // The call mixer's stored processing is not back in the native mixer yet: the shortcuts wait.
  mixerNotReady: boolean;
}

// A key as the studio's dispatcher takes it (a window key event or one forwarded by the mixer window).
export type StudioKeyEvent = KeyEventLike & { repeat: boolean };

export class ShortcutStore {
  private state: ShortcutStoreState | null = null;
  private readonly listeners = new Set<() => void>();
  private dispatcher: ((event: StudioKeyEvent) => boolean) | null = null;

  constructor(private readonly storage: () => Storage | null) {}

  get current(): ShortcutStoreState {
    if (!this.state) {
      let text: string | null = null;
      try {
        text = this.storage()?.getItem(SHORTCUTS_KEY) ?? null;
      } catch {
        text = null;
      }
      this.state = { bindings: readShortcutBindings(text), dialog: null, mixerNotReady: false };
    }
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<ShortcutStoreState>): void {
    this.state = { ...this.current, ...patch };
    for (const l of [...this.listeners]) l();
  }

  setBindings(next: ShortcutBinding[], maintenance: boolean): void {
    this.set({ bindings: next });
    if (maintenance) return;
    try {
      this.storage()?.setItem(SHORTCUTS_KEY, serializeShortcutBindings(next));
    } catch {
      // The bindings apply for this run.
    }
  }

  openDialog(tab: 'studio' | 'mixer' | 'controls' = 'studio'): void {
    this.set({ dialog: { tab } });
  }

  closeDialog(): void {
    if (this.current.dialog) this.set({ dialog: null });
  }

  setMixerNotReady(on: boolean): void {
    if (this.current.mixerNotReady !== on) this.set({ mixerNotReady: on });
  }

  // The studio keys register the dispatcher; a forwarded key goes through it (false when nobody listens).
  registerDispatcher(dispatch: (event: StudioKeyEvent) => boolean): () => void {
    this.dispatcher = dispatch;
    return () => {
      if (this.dispatcher === dispatch) this.dispatcher = null;
    };
  }

  dispatch(event: StudioKeyEvent): boolean {
    return this.dispatcher ? this.dispatcher(event) : false;
  }
}

export const studioShortcuts = new ShortcutStore(() => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
});

export function useShortcutStore(store: ShortcutStore = studioShortcuts): ShortcutStoreState {
  return useSyncExternalStore(
    (l) => store.subscribe(l),
    () => store.current,
  );
}

// The label of an action's key in the main window's bindings ("Не назначено" translated when none).
export function studioShortcutLabel(action: StudioAction, tr: (text: string) => string): string {
  return shortcutLabel(action, studioShortcuts.current.bindings, tr);
}

// A cart pad's key label when its shortcut is on, else null.
export function cartHotkeyLabel(key: string, tr: (text: string) => string): string | null {
  const action = `cart:${key}` as StudioAction;
  return studioShortcuts.current.bindings.some((b) => b.action === action && b.enabled)
    ? shortcutLabel(action, studioShortcuts.current.bindings, tr)
    : null;
}
