import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import { RotationIndex, rotationKeys, seededRandom, DEFAULT_ROTATION_RULES } from './rotation';

const item = (over: Partial<MediaItem>): MediaItem => ({
  id: 'i',
  path: 'p',
  title: 'Song',
  artist: 'Artist',
  durationMs: 1,
  codec: 'MP3',
  kind: 'music',
  ...over,
});

describe('seededRandom', () => {
  // Values worked out independently (FNV-1a over UTF-16 first units, then mulberry32).
  it.each([
    ['abc', [0.5166419988963753, 0.6596221292857081, 0.0018796597141772509]],
    ['эфир-🎵-1', [0.20829241210594773, 0.6621392918750644, 0.9900766562204808]],
    ['', [0.6112444521859288, 0.4935242917854339, 0.7740248835179955]],
  ])('seed %j gives the pinned sequence', (seed, expected) => {
    const next = seededRandom(seed);
    expect([next(), next(), next()]).toEqual(expected);
  });

  it('stays in [0, 1) and repeats for the same seed', () => {
    const a = seededRandom('x');
    const b = seededRandom('x');
    for (let i = 0; i < 1000; i++) {
      const v = a();
      expect(v).toBe(b());
      expect(v >= 0 && v < 1).toBe(true);
    }
  });
});

describe('rotationKeys', () => {
  it('treats featuring spellings, separators and case as the same artists', () => {
    const a = rotationKeys(item({ artist: 'Artist A feat. Artist B' }));
    const b = rotationKeys(item({ artist: 'artist b; ARTIST A' }));
    expect(a.artists).toEqual(['artist a', 'artist b']);
    expect(b.artists).toEqual(a.artists);
    expect(a.song).toBe(b.song);
  });

  it('drops placeholder names and builds group keys', () => {
    expect(rotationKeys(item({ artist: 'Не определён', title: 'x' }))).toEqual({ artists: [], song: '', album: '' });
    const k = rotationKeys(item({ rotationSongId: ' Hit  1 ', rotationAlbumId: 'LP', album: 'ignored' }));
    expect(k.song).toBe('group:hit 1');
    expect(k.album).toBe('group:lp');
    expect(rotationKeys(item({ album: 'Best', albumArtist: 'Various' })).album).toBe('various\u001fbest');
  });
});

describe('RotationIndex', () => {
  const keys = rotationKeys(item({}));
  const at = 1_000_000_000;
  const index = new RotationIndex([{ at, song: 'other', album: '', artists: keys.artists }]);
  const rules = { ...DEFAULT_ROTATION_RULES, songMinutes: 0 };

  it.each([
    ['29:59 after the same artist', at + 29 * 60_000 + 59_000, ['artist']],
    ['exactly 30 minutes after', at + 30 * 60_000, []],
    ['29:59 before a planned play', at - 29 * 60_000 - 59_000, ['artist']],
    ['a time that is not finite', Number.NaN, ['metadata']],
  ])('%s', (_name, t, reasons) => {
    expect(index.blocks(keys, t, rules)).toEqual(reasons);
  });

  it('refuses a song without a key under an active song rule', () => {
    expect(new RotationIndex().blocks(rotationKeys(item({ title: '' })), at, DEFAULT_ROTATION_RULES)).toEqual([
      'metadata',
    ]);
  });
});
