import { describe, expect, it, vi } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { playlistWindowDropTarget, screenRectContains, type DraftWindowPlace } from './draftWindowDrop';

const place: DraftWindowPlace = { frame: { x: 800, y: 100, width: 600, height: 400 }, page: { x: 804, y: 128 } };

describe('the draft window as a drop target', () => {
  it.each<[string, number, number, boolean]>([
    ['inside', 1000, 300, true],
    ['at the left and top edges', 800, 100, true],
    ['just past the right edge', 1400, 300, false],
    ['just past the bottom edge', 1000, 500, false],
    ['left of it (over the main window)', 799, 300, false],
  ])('a release %s', (_, x, y, inside) => {
    expect(screenRectContains(place.frame, x, y)).toBe(inside);
  });

  it('takes nothing where no window is shown', () => {
    expect(screenRectContains(null, 1000, 300)).toBe(false);
  });

  it('is located and asked only while the window is detached, with the point on its page', async () => {
    let detached = false;
    const added: [string, string[], number][] = [];
    const where = vi.fn(async () => place);
    const indexAt = vi.fn(async () => 1);
    const target = playlistWindowDropTarget({
      detached: () => detached,
      indexAt,
      addEntries: (entries, index) => added.push(['entries', entries.map((e) => e.id), index]),
      addMedia: (items, index) => added.push(['media', items.map((m) => m.id), index]),
      place: where,
    });
    const row = { id: 'entry-1', kind: 'pause', durationMs: 1000 } as PlaylistEntry;
    const item = { id: 'm1' } as MediaItem;
    expect(await target.locate()).toBeNull();
    await target.drop(place, { x: 1000, y: 300 }, { entries: [row] });
    expect(where).not.toHaveBeenCalled();
    expect(indexAt).not.toHaveBeenCalled();
    detached = true;
    expect(await target.locate()).toEqual(place);
    await target.drop(place, { x: 1000, y: 300 }, { entries: [row] });
    await target.drop(place, { x: 1010, y: 310 }, { media: [item] });
    await target.drop(place, { x: 1000, y: 300 }, { entries: [] });
    await target.drop(place, { x: 700, y: 300 }, { media: [item] });
    expect(indexAt.mock.calls).toEqual([
      [196, 172],
      [206, 182],
    ]);
    expect(added).toEqual([
      ['entries', ['entry-1'], 1],
      ['media', ['m1'], 1],
    ]);
  });
});
