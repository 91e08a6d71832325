import { describe, expect, it } from 'vitest';
import {
  RESTORE_MISMATCH_TEXT,
  defaultPreferences,
  defaultProcessing,
  processingFromStatus,
  readPreferences,
  readPresets,
  readProcessing,
  restoreProcessing,
} from './mixerRecords';
import { DEFAULT_BINDINGS, validateMixerBinding, type MixerBinding } from './bindings';
import { dbToGain, emptyStatus, formatDb, gainToDb } from './channels';

const stored = (value: Record<string, unknown>) => readPreferences(JSON.stringify({ version: 1, ...value }));
const binding = (over: Record<string, unknown>) => ({
  id: 'b',
  channel: 'music',
  action: 'duck',
  code: 'F13',
  ctrl: false,
  alt: false,
  shift: false,
  ...over,
});

describe('mixer preferences', () => {
  it('fall back to the defaults for another version or unreadable text', () => {
    expect(readPreferences('{"version":2,"callers":[1]}')).toEqual(defaultPreferences());
    expect(readPreferences('not json')).toEqual(defaultPreferences());
    expect(readPreferences(null).bindings.map((b) => b.id)).toEqual(['host-talk', 'music-duck']);
  });

  it('keep unique caller indexes 0..15 in their first order', () => {
    expect(stored({ callers: [3, 3, 16, 2.5, 0] }).callers).toEqual([3, 0]);
    expect(stored({ callers: 'all' }).callers).toEqual([]);
  });

  it('clean names, cut them to 40 characters and restore empty ones', () => {
    const names = stored({
      names: { 'caller:0': 'Ж'.repeat(60), 'caller:1': '   ', master: 'Выход в эфир', host: 'Гость\u0007', bogus: 'x' },
    }).names;
    expect(names['caller:0']).toBe('Ж'.repeat(40));
    expect(names['caller:1']).toBe('Звонящий 2');
    expect(names.master).toBe('Мастер');
    expect(names.host).toBe('Гость');
    expect(names.bogus).toBeUndefined();
  });

  it('read at most eight bindings and drop unknown actions, masters as background and duplicates', () => {
    const nine = Array.from({ length: 9 }, (_, i) => binding({ id: `b${i}`, code: `F${13 + i}` }));
    nine[1] = binding({ id: 'solo', action: 'solo', code: 'F14' });
    const read = stored({ bindings: nine }).bindings;
    expect(read.map((b) => b.id)).toEqual(['b0', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7']);
    const scenes = stored({
      bindings: [
        binding({ action: 'scene', channel: 'host', background: 'master' }),
        binding({ id: 'ok', code: 'F15' }),
        binding({ id: 'dup', code: 'F15' }),
      ],
    }).bindings;
    expect(scenes.map((b) => b.id)).toEqual(['ok']);
  });

  it('give ids: defaults for the old form, custom- for a taken one, clamped numbers', () => {
    const read = stored({
      bindings: [
        binding({ id: 'binding-3', channel: 'music', action: 'duck', code: 'KeyD', ctrl: true, shift: true }),
        binding({ id: 'x', code: 'F14', level: 7, attackMs: 20_000.4, releaseMs: 'slow' }),
        binding({ id: 'x', code: 'F15' }),
        binding({ id: 'bad id!', code: 'F16' }),
      ],
    }).bindings;
    expect(read.map((b) => b.id)).toEqual(['music-duck', 'x', 'custom-2', 'binding-3']);
    expect(read[1]).toMatchObject({ level: 1, attackMs: 10_000, releaseMs: 650 });
  });

  it('keep strip orders of monitor and channel ids only', () => {
    expect(stored({ order: ['monitor', 'caller:3', 'monitor', 'caller:99', 'music'] }).order).toEqual([
      'monitor',
      'caller:3',
      'music',
    ]);
  });
});

describe('binding checks', () => {
  const b = (over: Partial<MixerBinding>): MixerBinding => ({ ...DEFAULT_BINDINGS[0], id: 'new', ...over });
  it.each([
    ['Enter is left to controls', b({ code: 'Enter' }), 'Выберите букву'],
    ['Alt+F4 is reserved', b({ code: 'F4', ctrl: false, alt: true, shift: false }), 'зарезервирована'],
    ['Ctrl+Alt+Delete is reserved', b({ code: 'Delete', ctrl: true, alt: true, shift: false }), 'зарезервирована'],
    ['a studio shortcut', b({ code: 'KeyX' }), 'используется студией'],
    ['talk on the music', b({ code: 'F13', ctrl: false, shift: false, channel: 'music' }), 'ведущему и звонящим'],
    ['the same combination', b({ code: 'KeyD' }), 'назначена другому'],
    ['a free key', b({ code: 'F13', ctrl: false, shift: false }), null],
  ])('%s', (_name, candidate, expected) => {
    const studio = [{ code: 'KeyX', ctrl: true, alt: false, shift: true, enabled: true }];
    const error = validateMixerBinding(candidate, DEFAULT_BINDINGS, studio);
    if (expected === null) expect(error).toBeNull();
    else expect(error).toContain(expected);
  });
});

describe('mixer processing', () => {
  it('clamps stored numbers and falls back for another version or too much text', () => {
    const p = readProcessing(JSON.stringify({ version: 1, music: { gain: 3.5, muted: 'yes', eqBassDb: -20 } }));
    expect(p.music).toMatchObject({ gain: 2, muted: false, eqBassDb: -12 });
    expect(p.callers).toHaveLength(16);
    expect(readProcessing(JSON.stringify({ version: 2, music: { gain: 0.5 } }))).toEqual(defaultProcessing());
    expect(readProcessing(' '.repeat(65_537))).toEqual(defaultProcessing());
  });

  it('restores every channel in order and refuses a mixer that did not take them', async () => {
    const wanted = defaultProcessing();
    wanted.master.gain = 0.5;
    wanted.callers[15].compressor = true;
    const sent: string[] = [];
    const status = emptyStatus();
    const restored = await restoreProcessing(
      wanted,
      async (_n, args) => {
        sent.push(args.channel);
        if (args.channel === 'master') status.master = { ...args.patch };
        const index = args.channel.startsWith('caller:') ? Number(args.channel.slice(7)) : -1;
        if (index >= 0) status.channels[index].config.settings = { ...args.patch };
      },
      async () => status,
    );
    expect(sent.slice(0, 4)).toEqual(['music', 'host', 'master', 'caller:0']);
    expect(sent).toHaveLength(19);
    expect(restored).toEqual(processingFromStatus(status));
    const stubborn = emptyStatus();
    await expect(
      restoreProcessing(
        wanted,
        async () => undefined,
        async () => stubborn,
      ),
    ).rejects.toBe(RESTORE_MISMATCH_TEXT);
  });
});

describe('mixer presets', () => {
  it('keep only user: ids with a name, at most 32, reduced to 16 settings', () => {
    const presets = readPresets(
      JSON.stringify({
        version: 1,
        presets: [
          { id: 'user:voice', name: '  Голос  ', settings: { gain: 2, compressor: true, compressorRatio: 40 } },
          { id: 'voice', name: 'Без приставки', settings: {} },
          { id: 'user:blank', name: '   ', settings: {} },
          { id: 'user:voice', name: 'Повтор', settings: {} },
          ...Array.from({ length: 40 }, (_, i) => ({ id: `user:p${i}`, name: `P${i}`, settings: {} })),
        ],
      }),
    ).presets;
    expect(presets).toHaveLength(32);
    expect(presets[0].name).toBe('Голос');
    expect(presets[0].settings).toMatchObject({ compressor: true, compressorRatio: 12 });
    expect(Object.keys(presets[0].settings)).toHaveLength(16);
    expect(presets[0].settings).not.toHaveProperty('gain');
    expect(readPresets('{"version":1,"presets":{}}').presets).toEqual([]);
  });
});

describe('fader scale', () => {
  it.each([
    [0.0005, '−∞'],
    [2, '+6.0'],
    [1, '0.0'],
    [0.5, '−6.0'],
  ])('gain %s shows %s', (gain, text) => {
    expect(formatDb(gainToDb(gain))).toBe(text);
  });
  it('maps −60 dB and below to silence and caps at gain 2', () => {
    expect(dbToGain(-60)).toBe(0);
    expect(dbToGain(7)).toBe(2);
  });
});
