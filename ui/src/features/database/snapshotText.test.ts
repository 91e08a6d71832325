import { describe, expect, it } from 'vitest';
import type { DatabaseSnapshot } from './catalogDraft';
import type { MediaItem } from '../library/mediaItem';
import { SnapshotWriter } from './snapshotText';

const rest = {
  analysis: { paused: false, activeKeys: ['/a'], queued: 2, completed: 1, failed: 0, failures: {} },
  theme: 'warm',
  disabled: false,
  manager: { roots: [{ path: '/m', addedAt: 'x' }], autoScan: true, error: null },
};
const snapshotOf = (media: MediaItem[]) => ({ media, ...rest }) as unknown as DatabaseSnapshot;
const item = (id: string, extra: Partial<MediaItem> = {}) =>
  ({ id, path: `/m/${id}.mp3`, title: 'Трек "1"', artist: 'Исполнитель\\', durationMs: 1, ...extra }) as MediaItem;

describe('the owner text of a snapshot', () => {
  it.each([
    ['an empty library', []],
    ['plain items', [item('a'), item('b', { tags: ['Хит'] })]],
    [
      'peaks, covers and object URLs left out',
      [item('c', { waveformPeaks: [1, 2], coverDataUrl: 'data:x', sourceUrl: 'blob:y' })],
    ],
    [
      'names that are not UTF-8 and line breaks',
      [item('d', { nativePath: '/m/\uef80\uefff.mp3', comment: 'a\nb\u2028' })],
    ],
  ])('reads back as the snapshot with %s', async (_name, media) => {
    const text = await new SnapshotWriter().ownerText('s-1', snapshotOf(media as MediaItem[]));
    const stripped = (media as MediaItem[]).map(({ waveformPeaks: _p, coverDataUrl: _c, sourceUrl: _s, ...m }) => m);
    expect(JSON.parse(text)).toEqual({ session: 's-1', snapshot: { media: stripped, ...rest } });
  });

  it('leaves the library out when asked, and writes it again when asked again', async () => {
    const writer = new SnapshotWriter();
    const snapshot = snapshotOf([item('a')]);
    expect(JSON.parse(await writer.ownerText('s', snapshot, false))).toEqual({ session: 's', snapshot: rest });
    expect(JSON.parse(await writer.ownerText('s', snapshot)).snapshot.media).toHaveLength(1);
  });

  it('writes again only the items that changed, and nothing for the same snapshot', async () => {
    const written: string[] = [];
    const counted = (id: string) => {
      const m = item(id);
      return Object.assign(m, { toJSON: () => (written.push(id), { id }) });
    };
    const a = counted('a');
    const b = counted('b');
    const writer = new SnapshotWriter();
    const first = snapshotOf([a, b]);
    await writer.ownerText('s', first);
    expect(written).toEqual(['a', 'b']);
    expect(await writer.ownerText('s', first)).toBe(await writer.ownerText('s', first));
    expect(written).toEqual(['a', 'b']);
    const c = counted('c');
    const text = await writer.ownerText('s', snapshotOf([c, a]));
    expect(written).toEqual(['a', 'b', 'c']);
    expect(JSON.parse(text).snapshot.media).toEqual([{ id: 'c' }, { id: 'a' }]);
  });

  it('gives the page back between slices of a long library', async () => {
    let clock = 0;
    let pauses = 0;
    const writer = new SnapshotWriter({
      sliceMs: 8,
      now: () => (clock += 3),
      pause: async () => {
        pauses += 1;
      },
    });
    const media = Array.from({ length: 100 }, (_, i) => item(`i${i}`));
    const text = await writer.ownerText('s', snapshotOf(media));
    expect(JSON.parse(text).snapshot.media).toHaveLength(100);
    // Every third item takes the slice past 8 ms.
    expect(pauses).toBeGreaterThanOrEqual(30);
  });
});
