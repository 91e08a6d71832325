import { describe, expect, it } from 'vitest';
import { DEFAULT_BINDINGS, MAX_BINDINGS, type MixerBinding } from './bindings';
import {
  addBinding,
  assignKey,
  backgroundChoices,
  changeAction,
  channelChoices,
  resetToDefaults,
} from './bindingsEditorModel';
import { defaultBindings } from '../shortcuts/shortcuts';

const studio = defaultBindings();
const defaults = () => DEFAULT_BINDINGS.map((b) => ({ ...b }));
const bindingsOf = (r: { bindings: MixerBinding[] } | { error: string }) => ('bindings' in r ? r.bindings : []);

describe('adding mixer keys', () => {
  it('puts a duck on the music on F13 and the scene on Ctrl+Shift+T, with the stated levels and fades', () => {
    const duck = bindingsOf(addBinding('duck', defaults(), studio, 'a')).at(-1);
    expect(duck).toMatchObject({ id: 'a', action: 'duck', channel: 'music', code: 'F13', ctrl: false, level: 0.25 });
    const scene = bindingsOf(addBinding('scene', defaults(), studio, 'b')).at(-1);
    expect(scene).toMatchObject({
      action: 'scene',
      channel: 'host',
      background: 'music',
      mode: 'toggle',
      voiceLevel: 1,
      code: 'KeyT',
      ctrl: true,
      shift: true,
      attackMs: 350,
      releaseMs: 650,
    });
  });

  it('skips keys the studio has switched on and stops at eight', () => {
    const withCart13 = studio.map((b) => (b.id === 'cart-13' ? { ...b, enabled: true } : b));
    expect(bindingsOf(addBinding('duck', defaults(), withCart13, 'a')).at(-1)?.code).toBe('F14');
    let list = defaults();
    for (let i = 0; list.length < MAX_BINDINGS; i += 1) list = bindingsOf(addBinding('duck', list, studio, `d${i}`));
    expect(list.map((b) => b.code).slice(2)).toEqual(['F13', 'F14', 'F15', 'F16', 'F17', 'F18']);
    expect(addBinding('duck', list, studio, 'z')).toEqual({ bindings: list });
  });

  it('says so when no combination is free', () => {
    const every = [
      ...Array.from({ length: 12 }, (_, i) => ({ code: `F${13 + i}`, ctrl: false, alt: false, shift: false })),
      ...Array.from({ length: 26 }, (_, i) => ({
        code: `Key${String.fromCharCode(65 + i)}`,
        ctrl: true,
        alt: true,
        shift: true,
      })),
    ].map((c) => ({ ...c, enabled: true }));
    expect(addBinding('duck', [], every, 'a')).toEqual({
      error: 'Свободная комбинация не найдена. Сначала освободите одну из клавиш.',
    });
  });
});

describe('editing a mixer row', () => {
  it('takes a key unless the studio or another row has it', () => {
    expect(
      bindingsOf(assignKey(defaults(), 1, { code: 'KeyJ', ctrl: true, alt: false, shift: true }, studio))[1],
    ).toMatchObject({
      code: 'KeyJ',
    });
    expect(assignKey(defaults(), 1, { code: 'KeyM', ctrl: true, alt: false, shift: false }, studio)).toEqual({
      error: 'Эта комбинация уже используется студией. Измените её во вкладке «Студия» или выберите другую.',
    });
    expect(assignKey(defaults(), 1, { code: 'KeyM', ctrl: true, alt: false, shift: true }, studio)).toEqual({
      error: 'Эта комбинация назначена другому действию.',
    });
    expect(assignKey(defaults(), 1, { code: 'Space', ctrl: false, alt: true, shift: false }, studio)).toEqual({
      error: 'Эта комбинация зарезервирована Windows.',
    });
  });

  it('moves talk on the music to the host and keeps scene fields on scenes only', () => {
    const duck = DEFAULT_BINDINGS[1];
    expect(changeAction(duck, 'talk').channel).toBe('host');
    const scene = changeAction(duck, 'scene');
    expect(scene).toMatchObject({ mode: 'toggle', voiceLevel: 1, channel: 'music' });
    expect(changeAction({ ...scene, background: 'host' }, 'mute')).not.toHaveProperty('mode');
    expect(channelChoices('talk', [2, 5], 'host')).toEqual(['host', 'caller:2', 'caller:5']);
    expect(backgroundChoices('host', [2])).toEqual(['music', 'caller:2']);
  });

  it('brings the defaults back only when the studio leaves their keys free', () => {
    expect(bindingsOf(resetToDefaults(studio)).map((b) => b.id)).toEqual(['host-talk', 'music-duck']);
    const taken = [...studio, { code: 'KeyM', ctrl: true, alt: false, shift: true, enabled: true }];
    expect(resetToDefaults(taken)).toHaveProperty('error');
  });
});
