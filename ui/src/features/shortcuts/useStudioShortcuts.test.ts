// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { SHORTCUT_ROWS, defaultBindings } from './shortcuts';
import { registerStudioActions } from './studioActions';
import { useStudioShortcuts } from './useStudioShortcuts';

describe('studio keys in the main window', () => {
  const fired: string[] = [];
  const idle = Object.fromEntries(SHORTCUT_ROWS.map((r) => [r.action, () => undefined])) as unknown as Parameters<
    typeof registerStudioActions
  >[0];
  const unregister = [
    registerStudioActions({
      ...idle,
      togglePlayback: () => void fired.push('play'),
      'cart:F3': () => void fired.push('F3'),
      'cart:F13': () => void fired.push('F13'),
    }),
  ];
  afterEach(() => {
    fired.length = 0;
    document.body.innerHTML = '';
  });

  const press = (target: EventTarget, code: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  it('fires a cart by its physical key once, not on repeats, and F13 only when enabled', async () => {
    const bindings = defaultBindings();
    const { unmount } = renderHook(() => useStudioShortcuts({ bindings, disabled: false, showError: () => undefined }));
    expect(press(document.body, 'F3').defaultPrevented).toBe(true);
    expect(press(document.body, 'F3', { repeat: true }).defaultPrevented).toBe(true);
    press(document.body, 'F13');
    await Promise.resolve();
    expect(fired).toEqual(['F3']);
    unmount();
  });

  it('types a space in a search field, ignores keys under a dialog, and consumes keys while disabled', async () => {
    const bindings = defaultBindings();
    const { rerender } = renderHook(
      (p: { disabled: boolean }) => useStudioShortcuts({ bindings, disabled: p.disabled, showError: () => undefined }),
      {
        initialProps: { disabled: false },
      },
    );
    document.body.innerHTML = '<input type="search" id="s"><div role="dialog" aria-modal="true" id="d"></div>';
    expect(press(document.getElementById('s')!, 'Space').defaultPrevented).toBe(false);
    expect(press(document.body, 'Space').defaultPrevented).toBe(false);
    document.body.innerHTML = '';
    rerender({ disabled: true });
    expect(press(document.body, 'Space').defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(fired).toEqual([]);
    unregister.length = 0;
  });
});
