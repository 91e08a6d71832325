// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DRAFT_EDGE,
  EDGE_SCROLL_MS,
  EdgeScroller,
  MUSIC_EDGE,
  draftDropIndex,
  dragStarted,
  edgeScrollStep,
  rowDropIndex,
} from './workspaceDrag';

describe('pointer drags of the preparation screen', () => {
  it.each<[number, number, boolean]>([
    [4, 0, false],
    [3, 3, false],
    [5, 0, true],
    [0, -6, true],
  ])('a move of (%i, %i) pixels starts a drag: %s', (dx, dy, started) =>
    expect(dragStarted({ x: 100, y: 100 }, { x: 100 + dx, y: 100 + dy })).toBe(started),
  );

  it('drops before a row over its upper half and after it over its lower half', () => {
    expect(rowDropIndex(117, 100, 36, 3)).toBe(3);
    expect(rowDropIndex(119, 100, 36, 3)).toBe(4);
  });

  it.each<[number, number, number]>([
    [105, -16, -15],
    [131, -16, -15],
    [150, 0, 0],
    [470, 16, 15],
    [99, 0, 0],
    [501, 0, 0],
  ])('a pointer at y %i scrolls the draft by %i and the music by %i', (y, draft, music) => {
    expect(edgeScrollStep(y, 100, 500, DRAFT_EDGE)).toBe(draft);
    expect(edgeScrollStep(y, 100, 500, MUSIC_EDGE)).toBe(music);
  });
});

describe('edge scrolling of a held drag', () => {
  afterEach(() => vi.useRealTimers());

  // A draft list of 400 pixels at y 100..500 holding 2,000 pixels of rows.
  function setup() {
    vi.useFakeTimers();
    const list = { scrollTop: 500 };
    const scrolledAt: number[] = [];
    const scroller = new EdgeScroller({
      setInterval: (run, ms) => window.setInterval(run, ms),
      clearInterval: (id) => window.clearInterval(id),
      scroll: ({ y }) => {
        const before = list.scrollTop;
        list.scrollTop = Math.min(1_600, Math.max(0, list.scrollTop + edgeScrollStep(y, 100, 500, DRAFT_EDGE)));
        return list.scrollTop !== before;
      },
      onScrolled: () => scrolledAt.push(list.scrollTop),
    });
    return { list, scrolledAt, scroller };
  }

  it('keeps scrolling while the pointer rests in an edge zone, and stops with the drag', () => {
    const { list, scrolledAt, scroller } = setup();
    scroller.hold({ x: 10, y: 490 });
    vi.advanceTimersByTime(EDGE_SCROLL_MS * 5);
    expect(list.scrollTop).toBe(500 + 5 * 16);
    expect(scrolledAt).toHaveLength(5);
    scroller.hold({ x: 10, y: 300 });
    vi.advanceTimersByTime(EDGE_SCROLL_MS * 5);
    expect(list.scrollTop).toBe(580);
    scroller.hold({ x: 10, y: 110 });
    vi.advanceTimersByTime(EDGE_SCROLL_MS * 2);
    expect(list.scrollTop).toBe(548);
    scroller.stop();
    vi.advanceTimersByTime(EDGE_SCROLL_MS * 10);
    expect(list.scrollTop).toBe(548);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('tells nothing once the list has reached its end', () => {
    const { list, scrolledAt, scroller } = setup();
    list.scrollTop = 20;
    scroller.hold({ x: 10, y: 101 });
    vi.advanceTimersByTime(EDGE_SCROLL_MS * 4);
    expect(list.scrollTop).toBe(0);
    expect(scrolledAt).toEqual([4, 0]);
    scroller.stop();
  });
});

describe('the draft list under a release', () => {
  // A list of two rows of 36 pixels from y 100, and its end zone.
  function list() {
    const root = document.createElement('div');
    const rows = [0, 1].map((i) => {
      const row = document.createElement('div');
      row.dataset.entryIndex = String(i);
      row.append(document.createElement('span'));
      row.getBoundingClientRect = () => ({ top: 100 + i * 36, height: 36 }) as DOMRect;
      root.append(row);
      return row;
    });
    const end = document.createElement('div');
    root.append(end);
    return { root, rows, end };
  }

  it.each<[string, (l: ReturnType<typeof list>) => Element | null, number, number, number | null]>([
    ['the upper half of the first row (over its title)', (l) => l.rows[0].firstElementChild, 117, 2, 0],
    ['the lower half of the first row', (l) => l.rows[0], 119, 2, 1],
    ['the lower half of the last row', (l) => l.rows[1], 160, 2, 2],
    ['the end zone', (l) => l.end, 200, 2, 2],
    ['a row the shown draft no longer holds', (l) => l.rows[1], 160, 1, 1],
    ['outside the list', () => document.createElement('div'), 117, 2, null],
    ['nothing at all', () => null, 117, 2, null],
  ])('%s', (_, under, y, count, index) => {
    const l = list();
    expect(draftDropIndex(under(l), l.root, y, count)).toBe(index);
  });
});
