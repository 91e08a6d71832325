// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  defaultBindings,
  isShortcutIgnoredTarget,
  keyLabel,
  matchBinding,
  mixerBindingsWithoutConflicts,
  readShortcutBindings,
  resetBinding,
  serializeShortcutBindings,
  shortcutLabel,
  validateBinding,
  validateCombo,
  type ShortcutBinding,
} from './shortcuts';

const combo = (code: string, ctrl = false, alt = false, shift = false) => ({ code, ctrl, alt, shift });

describe('validateCombo', () => {
  it.each([
    ['KeyM', combo('KeyM', true), null],
    ['F24', combo('F24'), null],
    ['Numpad5', combo('Numpad5', false, false, true), null],
    ['Enter', combo('Enter'), 'invalid'],
    ['Tab', combo('Tab'), 'invalid'],
    ['a text flag', { code: 'KeyA', ctrl: 'yes', alt: false, shift: false }, 'invalid'],
    ['F25', combo('F25'), 'invalid'],
    ['Alt+F4', combo('F4', false, true), 'reserved'],
    ['Alt+Shift+Space', combo('Space', false, true, true), 'reserved'],
    ['Ctrl+Alt+F4', combo('F4', true, true), null],
    ['Ctrl+Alt+Delete', combo('Delete', true, true), 'reserved'],
  ])('%s', (_name, c, expected) => {
    const error = validateCombo(c);
    expect(error === null ? null : error.includes('Windows') ? 'reserved' : 'invalid').toBe(expected);
  });
});

describe('stored bindings', () => {
  const stored = (bindings: unknown[]) => JSON.stringify({ version: 1, bindings });

  it('gives the defaults with carts 13 to 24 off', () => {
    const d = readShortcutBindings(null);
    expect(d.find((b) => b.id === 'cart-12')).toMatchObject({ code: 'F12', enabled: true });
    expect(d.find((b) => b.id === 'cart-13')).toMatchObject({ code: 'F13', enabled: false });
    expect(readShortcutBindings(stored([]).replace('1', '2'))).toEqual(d);
  });

  it('keeps the first of two rows on Ctrl+M and disables the second', () => {
    const b = readShortcutBindings(
      stored([
        { id: 'microphone', enabled: true, ...combo('KeyM', true) },
        { id: 'live-settings', enabled: true, ...combo('KeyM', true) },
      ]),
    );
    expect(b.find((x) => x.id === 'microphone')?.enabled).toBe(true);
    expect(b.find((x) => x.id === 'live-settings')).toMatchObject({ code: 'KeyM', enabled: false });
  });

  it('takes the first element per id, only enabled when stored true, the default disabled for a bad key', () => {
    const b = readShortcutBindings(
      stored([
        { id: 'playback', enabled: true, ...combo('KeyP') },
        { id: 'playback', enabled: true, ...combo('KeyQ') },
        { id: 'undo', enabled: 1, ...combo('KeyU', true) },
        { id: 'redo', enabled: true, ...combo('Enter') },
      ]),
    );
    expect(b.find((x) => x.id === 'playback')).toMatchObject({ code: 'KeyP', enabled: true });
    expect(b.find((x) => x.id === 'undo')).toMatchObject({ code: 'KeyU', enabled: false });
    expect(b.find((x) => x.id === 'redo')).toMatchObject({ code: 'KeyY', ctrl: true, enabled: false });
    expect(readShortcutBindings(serializeShortcutBindings(b))).toEqual(b);
  });
});

describe('validateBinding and reset', () => {
  const bindings = defaultBindings();
  const mic = bindings.find((b) => b.id === 'microphone') as ShortcutBinding;

  it('refuses a combination taken by another studio row or by the mixer', () => {
    expect(validateBinding({ ...mic, ...combo('KeyL', true) }, bindings, [])).toEqual({
      text: 'Эта комбинация уже назначена: {0}.',
      values: { 0: 'Настройки эфира' },
    });
    expect(validateBinding({ ...mic, ...combo('KeyT', true) }, bindings, [combo('KeyT', true)])?.text).toContain(
      'в микшере',
    );
    expect(validateBinding({ ...mic, enabled: false, ...combo('KeyL', true) }, bindings, [])).toBeNull();
    expect(validateBinding({ ...mic, action: 'undo' }, bindings, [])?.text).toBe('Неизвестное действие студии.');
  });

  it('resets a row to its default and filters the mixer keys', () => {
    expect(resetBinding('nope', bindings, [])).toEqual({ error: { text: 'Неизвестное действие.' } });
    const moved = bindings.map((b) => (b.id === 'microphone' ? { ...b, code: 'KeyK' } : b));
    expect(resetBinding('microphone', moved, [])).toMatchObject({ binding: { code: 'KeyM', ctrl: true } });
    expect(mixerBindingsWithoutConflicts([combo('KeyM', true), combo('KeyT')], bindings)).toEqual([combo('KeyT')]);
  });
});

describe('labels and matching', () => {
  it('labels keys', () => {
    expect(keyLabel(combo('KeyR', true, false, true))).toBe('Ctrl+Shift+R');
    expect(keyLabel(combo('Space'), () => 'Space')).toBe('Space');
    expect(keyLabel(combo('Numpad3', false, true))).toBe('Alt+Num 3');
    expect(keyLabel(combo('ArrowRight', true))).toBe('Ctrl+→');
    expect(keyLabel(combo('Digit7'))).toBe('7');
    expect(shortcutLabel('cart:F13', defaultBindings())).toBe('Не назначено');
  });

  it('matches by physical code and modifiers, never with meta', () => {
    const b = defaultBindings();
    const ev = (code: string, over = {}) => ({
      code,
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      ...over,
    });
    expect(matchBinding(ev('F3'), b)?.action).toBe('cart:F3');
    expect(matchBinding(ev('F13'), b)).toBeNull();
    const enabled = b.map((x) => (x.id === 'cart-13' ? { ...x, enabled: true } : x));
    expect(matchBinding(ev('F13'), enabled)?.action).toBe('cart:F13');
    expect(matchBinding(ev('KeyM', { ctrlKey: true }), b)?.action).toBe('toggleMicrophone');
    expect(matchBinding(ev('KeyM', { ctrlKey: true, metaKey: true }), b)).toBeNull();
    expect(matchBinding(ev('KeyM', { ctrlKey: true, shiftKey: true }), b)).toBeNull();
  });

  it('leaves keys to text fields, sliders and buttons', () => {
    document.body.innerHTML =
      '<input id="i"><div role="slider" id="s"></div><button id="b">x</button><div data-prelisten-panel><span id="p"></span></div><div id="d"></div>';
    const el = (id: string) => document.getElementById(id);
    expect(isShortcutIgnoredTarget(el('i'), 'Space')).toBe(true);
    expect(isShortcutIgnoredTarget(el('s'), 'F1')).toBe(true);
    expect(isShortcutIgnoredTarget(el('b'), 'Space')).toBe(true);
    expect(isShortcutIgnoredTarget(el('b'), 'F1')).toBe(false);
    expect(isShortcutIgnoredTarget(el('p'), 'F1')).toBe(true);
    expect(isShortcutIgnoredTarget(el('d'), 'Space')).toBe(false);
  });
});
