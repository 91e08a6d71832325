import { describe, expect, it } from 'vitest';
import { cartDurationText, defaultCartPads, mergeCartPads, normalizeCartPad, resizeCartPads } from './cartPads';

describe('cart pads', () => {
  it('grow with pads named after their key and never drop below one', () => {
    const grown = resizeCartPads(defaultCartPads(), 14);
    expect(grown.slice(12).map((p) => [p.key, p.name, p.fadeOutMs])).toEqual([
      ['F13', 'Джингл 13', 250],
      ['F14', 'Джингл 14', 250],
    ]);
    expect(resizeCartPads(defaultCartPads(), 0)).toHaveLength(1);
  });

  it('merge an old project with the missing defaults, a layout-1 project as it is', () => {
    const saved = defaultCartPads().filter((p) => p.key === 'F2' || p.key === 'F5');
    expect(mergeCartPads(saved, false).map((p) => p.key)).toEqual([
      'F2',
      'F5',
      'F1',
      'F3',
      'F4',
      'F6',
      'F7',
      'F8',
      'F9',
      'F10',
      'F11',
      'F12',
    ]);
    expect(mergeCartPads(saved, true).map((p) => p.key)).toEqual(['F2', 'F5']);
  });

  it('lose a cue-out before the cue-in and fill the envelope defaults', () => {
    const pad = normalizeCartPad({
      ...defaultCartPads()[0],
      cueInMs: 5000,
      cueOutMs: 3000,
      fadeInMs: Number.NaN,
      duckReleaseMs: 40_000,
    });
    expect(pad).toMatchObject({ cueInMs: 5000, fadeInMs: 120, duckReleaseMs: 30_000 });
    expect(pad.cueOutMs).toBeUndefined();
  });

  it('show an unassigned pad and the span of an assigned one', () => {
    const pad = defaultCartPads()[0];
    expect(cartDurationText(pad)).toBe('НЕ НАЗНАЧЕН');
    const media = {
      id: 'j',
      path: 'j',
      title: 'j',
      artist: 'a',
      durationMs: 65_400,
      codec: 'WAV' as const,
      kind: 'jingle' as const,
    };
    expect(cartDurationText({ ...pad, media, cueInMs: 400 })).toBe('1:05');
  });
});
