import { describe, expect, it } from 'vitest';
import { defaultBindings, type ShortcutBinding } from './shortcuts';
import {
  assignCombo,
  captureKey,
  filterRows,
  resetAllKeys,
  resetRow,
  setEnabled,
  validateAll,
  type CaptureEvent,
} from './shortcutsDialogModel';
import { DEFAULT_BINDINGS, type MixerBinding } from '../mixer/bindings';
import { translate } from '../../i18n/language';

const ev = (code: string, key: string, mods: Partial<CaptureEvent> = {}): CaptureEvent => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});
const combo = (code: string, ctrl = false, alt = false, shift = false) => ({ code, ctrl, alt, shift });
const mixerKey = (id: string, code: string, mods: Partial<MixerBinding> = {}): MixerBinding => ({
  ...DEFAULT_BINDINGS[1],
  id,
  ctrl: false,
  shift: false,
  code,
  ...mods,
});

describe('a key pressed while a row waits', () => {
  it.each([
    ['Escape cancels', ev('Escape', 'Escape'), { kind: 'cancel' }],
    ['a lone Shift is ignored', ev('ShiftLeft', 'Shift', { shiftKey: true }), { kind: 'ignore' }],
    ['a lone Ctrl is ignored', ev('ControlRight', 'Control', { ctrlKey: true }), { kind: 'ignore' }],
    ['the Windows key is refused', ev('MetaLeft', 'Meta', { metaKey: true }), { kind: 'windows' }],
    ['Windows with a letter is refused', ev('KeyE', 'e', { metaKey: true }), { kind: 'windows' }],
    ['Ctrl+Shift+K by code', ev('KeyK', 'Л', { ctrlKey: true, shiftKey: true }), combo('KeyK', true, false, true)],
    ['F13 named only by its key under X11', ev('Unidentified', 'F13'), combo('F13')],
    ['F21 unnamed under X11', ev('Unidentified', 'Unidentified'), combo('Unidentified')],
  ])('%s', (_name, event, expected) => {
    const got = captureKey(event);
    expect(got.kind === 'combo' ? got.combo : got).toEqual(expected);
  });
});

describe('editing the studio rows', () => {
  const studio = defaultBindings();
  const mixer = DEFAULT_BINDINGS.map((b) => ({ ...b }));
  const row = (list: ShortcutBinding[] | undefined, id: string) => list?.find((b) => b.id === id);

  it('takes a free combination and keeps the old one on every refusal', () => {
    const moved = assignCombo(studio, 'microphone', combo('KeyK', true), mixer);
    expect('bindings' in moved && row(moved.bindings, 'microphone')).toMatchObject({ code: 'KeyK', ctrl: true });
    expect(assignCombo(studio, 'microphone', combo('F4', false, true), mixer)).toEqual({
      error: { text: 'Эта комбинация зарезервирована Windows.' },
    });
    expect(assignCombo(studio, 'microphone', combo('F4', true, true), mixer)).toHaveProperty('bindings');
    expect(assignCombo(studio, 'microphone', combo('Enter'), mixer)).toMatchObject({
      error: { text: expect.stringContaining('Enter, Tab и Esc') },
    });
    expect(assignCombo(studio, 'cart-1', combo('Unidentified'), mixer)).toMatchObject({
      error: { text: expect.stringContaining('F1–F24') },
    });
    expect(assignCombo(studio, 'microphone', combo('KeyS', true), mixer)).toEqual({
      error: { text: 'Эта комбинация уже назначена: {0}.', values: { 0: 'Сохранить проект' } },
    });
    expect(assignCombo(studio, 'microphone', combo('KeyD', true, false, true), mixer)).toEqual({
      error: { text: 'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.' },
    });
  });

  it('checks a row that is switched on, never one switched off', () => {
    const withF13 = [...mixer, mixerKey('duck-f13', 'F13')];
    expect(setEnabled(studio, 'cart-13', true, withF13)).toHaveProperty('error');
    expect(setEnabled(studio, 'cart-13', true, mixer)).toHaveProperty('bindings');
    const onF1 = studio.map((b) => (b.id === 'cart-13' ? { ...b, code: 'F1' } : b));
    expect(setEnabled(onF1, 'cart-13', true, mixer)).toMatchObject({ error: { values: { 0: 'Джингл 1' } } });
    expect(setEnabled(studio, 'playback', false, mixer)).toHaveProperty('bindings');
  });

  it('resets one row and everything', () => {
    const moved = studio.map((b) => (b.id === 'undo' ? { ...b, code: 'KeyU' } : b));
    const back = resetRow(moved, 'undo', mixer);
    expect('bindings' in back && row(back.bindings, 'undo')).toMatchObject({ code: 'KeyZ', ctrl: true });
    const all = resetAllKeys();
    expect(all.studio).toEqual(defaultBindings());
    expect(all.mixer.map((b) => b.id)).toEqual(['host-talk', 'music-duck']);
  });

  it('finds rows by title, group or key label in either language', () => {
    const ru = (s: string) => s;
    const en = (s: string) => translate('en', s);
    expect(filterRows(studio, 'ctrl+m', ru).map((r) => r.row.id)).toEqual(['microphone']);
    expect(filterRows(studio, 'ДЖИНГЛ 2', ru).map((r) => r.row.id)).toEqual([
      'cart-2',
      ...[20, 21, 22, 23, 24].map((n) => `cart-${n}`),
    ]);
    expect(filterRows(studio, 'project', en).length).toBe(4);
    expect(filterRows(studio, '  ', ru).length).toBe(studio.length);
  });
});

describe('saving both lists', () => {
  const studio = defaultBindings();

  it('is refused while a studio key and a mixer key meet, whichever side changed', () => {
    const mixerOnF13 = [...DEFAULT_BINDINGS, mixerKey('duck-f13', 'F13')];
    expect(validateAll(studio, mixerOnF13)).toBeNull();
    const cart13On = studio.map((b) => (b.id === 'cart-13' ? { ...b, enabled: true } : b));
    expect(validateAll(cart13On, mixerOnF13)?.text).toBe(
      'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.',
    );
    const mixerOnSpace = [...DEFAULT_BINDINGS, mixerKey('duck-space', 'Space')];
    expect(validateAll(studio, mixerOnSpace)?.text).toBe(
      'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.',
    );
    const spaceOff = studio.map((b) => (b.id === 'playback' ? { ...b, enabled: false } : b));
    expect(validateAll(spaceOff, mixerOnSpace)).toBeNull();
  });

  it('is refused for two mixer keys on one combination or a talk key on the music', () => {
    expect(validateAll(studio, [...DEFAULT_BINDINGS, mixerKey('x', 'KeyD', { ctrl: true, shift: true })])?.text).toBe(
      'Эта комбинация назначена другому действию.',
    );
    expect(validateAll(studio, [mixerKey('t', 'F14', { action: 'talk', channel: 'music' })])?.text).toBe(
      'Режим разговора доступен ведущему и звонящим.',
    );
  });
});
