import { describe, expect, it } from 'vitest';
import {
  CoverCache,
  coverCacheKey,
  prepareCustomCover,
  readEmbeddedCover,
  scaledCoverSize,
  type CoverImaging,
  type DecodedImage,
} from './coverImage';

// A stand-in for the canvas: the encoded length follows the pixel count and the quality.
function fakeImaging(size: { width: number; height: number }, bytesPerPixel: (q: number) => number) {
  const calls: { width: number; height: number; quality: number }[] = [];
  const imaging: CoverImaging = {
    decode: async () => ({ ...size, source: null }),
    encodeJpeg: (_img: DecodedImage, width, height, quality) => {
      calls.push({ width, height, quality });
      const chars = Math.round(width * height * bytesPerPixel(quality));
      return `data:image/jpeg;base64,${'A'.repeat(chars)}`;
    },
    readFile: async (file) => `data:${file.type};base64,${'A'.repeat(Math.ceil((file.size * 4) / 3 / 4) * 4)}`,
  };
  return { imaging, calls };
}

const blob = (type: string, bytes: number) => new Blob([new Uint8Array(bytes)], { type });

describe('cover sizing', () => {
  it.each([
    [3000, 2000, 240, 240, 160],
    [100, 50, 240, 100, 50],
    [5000, 1, 512, 512, 1],
    [400, 400, 512, 400, 400],
  ])('%dx%d into %d', (w, h, max, ew, eh) => expect(scaledCoverSize(w, h, max)).toEqual({ width: ew, height: eh }));

  it('a 3,000 × 2,000 PNG of 1.5 MB becomes a JPEG of 240 × 160 within 32,768 characters', async () => {
    const { imaging, calls } = fakeImaging({ width: 3000, height: 2000 }, (q) => q * 1.0);
    const url = await prepareCustomCover(blob('image/png', 1_500_000), imaging);
    expect(url.length).toBeLessThanOrEqual(32_768);
    expect(calls.map((c) => [c.width, c.height, c.quality])).toEqual([[240, 160, 0.8]]);
  });

  it('steps the quality down until the cover fits, then gives up', async () => {
    const { imaging, calls } = fakeImaging({ width: 240, height: 240 }, (q) => (q > 0.5 ? 1 : 0.5));
    await expect(prepareCustomCover(blob('image/jpeg', 10_000), imaging)).resolves.toMatch(/^data:image\/jpeg/);
    expect(calls.map((c) => c.quality)).toEqual([0.8, 0.65, 0.5]);
    const big = fakeImaging({ width: 240, height: 240 }, () => 1);
    await expect(prepareCustomCover(blob('image/jpeg', 10_000), big.imaging)).rejects.toThrow(
      'Не удалось уменьшить обложку',
    );
    expect(big.calls.map((c) => c.quality)).toEqual([0.8, 0.65, 0.5, 0.35]);
  });

  it.each([
    ['a 5,000 × 100 picture', blob('image/png', 1000), { width: 5000, height: 100 }, 'не больше 4096 × 4096'],
    ['a GIF', blob('image/gif', 1000), { width: 10, height: 10 }, 'Выберите PNG, JPG или WebP'],
    ['a file above 2 MB', blob('image/png', 2_000_001), { width: 10, height: 10 }, 'Выберите PNG, JPG или WebP'],
  ])('refuses %s', async (_n, file, size, text) => {
    await expect(prepareCustomCover(file, fakeImaging(size, () => 0.1).imaging)).rejects.toThrow(text);
  });

  it('re-encodes a 400 × 400 embedded PNG of 300 KiB and keeps a small one unchanged', async () => {
    const big = `data:image/png;base64,${'A'.repeat(300 * 1024)}`;
    const { imaging, calls } = fakeImaging({ width: 400, height: 400 }, () => 0.5);
    const url = await readEmbeddedCover(big, imaging);
    expect(url).toMatch(/^data:image\/jpeg;base64,/);
    expect(calls[0]).toEqual({ width: 400, height: 400, quality: 0.85 });
    const small = `data:image/png;base64,${'A'.repeat(1000)}`;
    await expect(readEmbeddedCover(small, imaging)).resolves.toBe(small);
    await expect(readEmbeddedCover(null, imaging)).resolves.toBeNull();
    await expect(readEmbeddedCover('data:image/gif;base64,AA', imaging)).rejects.toThrow('слишком большая');
  });
});

describe('cover cache', () => {
  it('keys change with the file size and the analysis time', () => {
    expect(coverCacheKey({ nativePath: 'C:/A.mp3', fileSizeBytes: 5, analyzedAt: 't1' })).toBe(
      'c:/a.mp3\u00005\u0000t1',
    );
    expect(coverCacheKey({ nativePath: 'C:/A.mp3' })).toBe('c:/a.mp3\u00000\u0000');
    expect(coverCacheKey({})).toBeNull();
  });

  it('runs two reads at a time, drops the least recent entry and answers no cover for an unstarted one', async () => {
    const pending: ((v: string | null) => void)[] = [];
    const started: string[] = [];
    const cache = new CoverCache((path) => {
      started.push(path);
      return new Promise((res) => pending.push(res));
    }, 2);
    const a = cache.load('a', '/a');
    cache.load('b', '/b');
    const c = cache.load('c', '/c');
    cache.load('d', '/d');
    expect(started).toEqual(['/a', '/b']);
    cache.load('e', '/e');
    await expect(c).resolves.toBeNull();
    pending[0]('data:image/png;base64,AAAA');
    await expect(a).resolves.toBe('data:image/png;base64,AAAA');
    await Promise.resolve();
    expect(started).toEqual(['/a', '/b', '/d']);
    expect(cache.peek('a')).toBeNull();
  });

  it('forgets a failed read so the next load tries again', async () => {
    let fail = true;
    const cache = new CoverCache(async () => {
      if (fail) throw new Error('no');
      return 'data:image/jpeg;base64,AA==';
    });
    await expect(cache.load('k', '/k')).rejects.toThrow('no');
    fail = false;
    await expect(cache.load('k', '/k')).resolves.toBe('data:image/jpeg;base64,AA==');
    cache.markInvalid('k');
    expect(cache.peek('k')).toBeNull();
  });

  it('clamps its size to 1..24', () => {
    expect(new CoverCache(async () => null, 100).capacity).toBe(24);
    expect(new CoverCache(async () => null, 0.5).capacity).toBe(1);
  });
});
