import { describe, expect, it } from 'vitest';
import { ShortcutStore } from './shortcutStore';
import { SHORTCUTS_KEY, defaultBindings } from './shortcuts';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    storage: {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    } as unknown as Storage,
  };
}

describe('the main window shortcut store', () => {
  it('reads the stored bindings once and writes every change except during maintenance', () => {
    const stored = JSON.stringify({
      version: 1,
      bindings: [{ id: 'playback', enabled: true, code: 'KeyP', ctrl: false, alt: false, shift: false }],
    });
    const m = memoryStorage({ [SHORTCUTS_KEY]: stored });
    const store = new ShortcutStore(() => m.storage);
    expect(store.current.bindings.find((b) => b.id === 'playback')?.code).toBe('KeyP');
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.current.bindings.length));
    store.setBindings(defaultBindings(), true);
    expect(m.data.get(SHORTCUTS_KEY)).toBe(stored);
    store.setBindings(defaultBindings(), false);
    expect(JSON.parse(m.data.get(SHORTCUTS_KEY)!).bindings.find((b: { id: string }) => b.id === 'playback').code).toBe(
      'Space',
    );
    expect(seen).toEqual([37, 37]);
  });

  it('hands forwarded keys to the registered dispatcher only while it is registered', () => {
    const store = new ShortcutStore(() => null);
    const key = { code: 'F1', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, repeat: false };
    expect(store.dispatch(key)).toBe(false);
    const off = store.registerDispatcher((e) => e.code === 'F1');
    expect(store.dispatch(key)).toBe(true);
    const other = store.registerDispatcher(() => false);
    off();
    expect(store.dispatch(key)).toBe(false);
    other();
    expect(store.dispatch(key)).toBe(false);
  });
});
