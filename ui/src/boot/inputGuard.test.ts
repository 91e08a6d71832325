// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installInputGuard, isGuardedKey } from './inputGuard';

type Mods = Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }>;
const key = (code: string, mods: Mods = {}) => ({
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('key guard table', () => {
  it.each([
    ['F5', {}, true],
    ['F5', { ctrlKey: true, shiftKey: true }, true],
    ['F12', { altKey: true }, true],
    ['ArrowLeft', { altKey: true }, true],
    ['ArrowLeft', { altKey: true, shiftKey: true }, true],
    ['ArrowRight', { altKey: true }, true],
    ['Home', { altKey: true }, true],
    ['ArrowLeft', {}, false],
    ['ArrowLeft', { ctrlKey: true, altKey: true }, false],
    ['ArrowLeft', { metaKey: true, altKey: true }, false],
    ['KeyR', { ctrlKey: true }, true],
    ['KeyR', { ctrlKey: true, shiftKey: true }, true],
    ['KeyP', { ctrlKey: true, shiftKey: true }, true],
    ['KeyS', { ctrlKey: true }, true],
    ['KeyO', { metaKey: true }, true],
    ['KeyU', { ctrlKey: true }, true],
    ['KeyS', { ctrlKey: true, altKey: true }, false],
    ['KeyS', {}, false],
    ['KeyI', { ctrlKey: true, shiftKey: true }, true],
    ['KeyJ', { metaKey: true, shiftKey: true }, true],
    ['KeyI', { ctrlKey: true }, false],
    ['KeyJ', { ctrlKey: true, shiftKey: true, altKey: true }, false],
    ['KeyK', { ctrlKey: true, shiftKey: true }, false],
    ['KeyA', { ctrlKey: true }, false],
    ['Space', {}, false],
  ] as const)('%s with %o -> %s', (code, mods, guarded) => {
    expect(isGuardedKey(key(code, mods))).toBe(guarded);
  });
});

describe('installed guard', () => {
  let remove: (() => void) | null = null;
  afterEach(() => remove?.());

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(event);
    return event;
  };

  it('cancels reload by physical key whatever the layout gives as key, and lets other keys pass', () => {
    remove = installInputGuard(window);
    expect(press({ code: 'KeyR', key: 'к', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press({ code: 'KeyK', key: 'k', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
  });

  it('cancels every context menu, text fields included, without stopping the event', () => {
    remove = installInputGuard(window);
    const input = document.body.appendChild(document.createElement('input'));
    let reachedWindow = false;
    const seen = () => (reachedWindow = true);
    window.addEventListener('contextmenu', seen);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    window.removeEventListener('contextmenu', seen);
    expect(event.defaultPrevented).toBe(true);
    expect(reachedWindow).toBe(true);
  });

  it('leaves a capture-phase shortcut on F5 working and stops guarding once removed', () => {
    remove = installInputGuard(window);
    let shortcut = 0;
    const studioShortcut = (event: KeyboardEvent) => {
      if (event.code === 'F5') shortcut += 1;
    };
    window.addEventListener('keydown', studioShortcut, true);
    expect(press({ code: 'F5' }).defaultPrevented).toBe(true);
    window.removeEventListener('keydown', studioShortcut, true);
    expect(shortcut).toBe(1);
    remove();
    remove = null;
    expect(press({ code: 'F5' }).defaultPrevented).toBe(false);
  });
});
