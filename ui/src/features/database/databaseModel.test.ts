import { describe, expect, it } from 'vitest';
import {
  formatLastPlayed,
  bulkTagUpdates,
  clickSelection,
  databaseRows,
  DATABASE_SORTS,
  databaseSearch,
  filterDatabaseItems,
  searchDatabase,
  type DatabaseMatch,
  keepUnchangedItems,
  resortDatabaseItems,
  sortDatabaseItems,
  tableWindow,
  toggleAll,
  type DatabaseSort,
  type Selection,
  type StateFilter,
} from './databaseModel';
import type { MediaItem } from '../library/mediaItem';

const item = (id: string, artist: string, title: string, extra: Partial<MediaItem> = {}): MediaItem => ({
  id,
  path: `/m/${id}.mp3`,
  nativePath: `/m/${id}.mp3`,
  artist,
  title,
  durationMs: 1000,
  codec: 'MP3',
  kind: 'music',
  analysisState: 'ready',
  ...extra,
});

const library = [
  item('a', 'Ёлка', 'Прованс', { bpm: 120, durationMs: 200_000, playCount: 3, tags: ['Хит'] }),
  item('b', 'елка', 'Около тебя', { bpm: 95, durationMs: 180_000 }),
  item('c', 'Артист 10', 'Трек', { analysisState: 'pending', durationMs: 0 }),
  item('d', 'Артист 2', 'Трек', { analysisState: 'error', playCount: 7 }),
  item('e', 'Zemfira', 'Ариведерчи', { availability: 'missing', bpm: 130, tags: ['хит', 'рок'] }),
];
const ids = (rows: MediaItem[]) => rows.map((m) => m.id).join('');

describe('filters and sorts', () => {
  it.each<[string, string, string[], StateFilter, DatabaseSort, string]>([
    ['artist order: numbers numerically, ё and case ignored, Cyrillic first', '', [], 'all', 'artist', 'dcbae'],
    ['title order', '', [], 'all', 'title', 'ebacd'],
    ['tempo, none last', '', [], 'all', 'bpm', 'eabcd'],
    ['duration, longest first', '', [], 'all', 'duration', 'abdec'],
    ['play count, absent as 0', '', [], 'all', 'plays', 'dabce'],
    ['ready ones', '', [], 'ready', 'artist', 'bae'],
    ['waiting ones', '', [], 'pending', 'artist', 'c'],
    ['errors and missing files', '', [], 'error', 'artist', 'de'],
    ['search words, any case', 'ЁЛКА прованс', [], 'all', 'artist', 'a'],
    ['search in tags', 'рок', [], 'all', 'artist', 'e'],
    ['all required tags', '', ['хит', 'Рок'], 'all', 'artist', 'e'],
    ['one required tag, case ignored', '', ['ХИТ'], 'all', 'artist', 'ae'],
  ])('%s', (_n, query, tags, filter, sort, expected) => {
    expect(ids(databaseRows(library, query, tags, filter, sort))).toBe(expected);
  });

  it('searches an edited item by its new text once the library holds the edited copy', () => {
    const sorted = sortDatabaseItems(library, 'artist');
    expect(ids(filterDatabaseItems(sorted, 'прованс', [], 'all'))).toBe('a');
    const edited = library.map((m) => (m.id === 'a' ? { ...m, title: 'Новая' } : m));
    const again = sortDatabaseItems(edited, 'artist');
    expect(ids(filterDatabaseItems(again, 'прованс', [], 'all'))).toBe('');
    expect(ids(filterDatabaseItems(again, 'новая', [], 'all'))).toBe('a');
  });

  it('typed key by key, from the last result, finds what a fresh search finds', () => {
    const more = [
      ...library,
      item('f', 'Артист 1', 'Рок-н-ролл', { tags: ['Рок'] }),
      item('g', 'Артистка', 'Тебя', { analysisState: 'pending' }),
      item('h', 'Ёлка', 'Рок', { tags: ['Хит'] }),
    ];
    const search = databaseSearch(sortDatabaseItems(more, 'artist'));
    // Each step: the query, the required tags and the state filter; some steps take a key back, add a
    // second word, change the words' order or change the tags or the filter under the same query.
    const steps: [string, string[], StateFilter][] = [
      ['а', [], 'all'],
      ['ар', [], 'all'],
      ['арт', [], 'all'],
      ['арти', [], 'all'],
      ['артис', [], 'all'],
      ['артист 1', [], 'all'],
      ['артист 10', [], 'all'],
      ['артист 1', [], 'all'],
      ['артист', [], 'pending'],
      ['артист', [], 'all'],
      ['р', [], 'all'],
      ['ро', ['Хит'], 'all'],
      ['рок', ['Хит'], 'all'],
      ['рок', [], 'all'],
      ['рок ёлка', [], 'all'],
      ['ёлка рок', [], 'all'],
      ['ёлка', [], 'all'],
      ['', [], 'all'],
      ['е', [], 'error'],
      ['ел', [], 'error'],
    ];
    let last: DatabaseMatch | null = null;
    for (const [query, tags, filter] of steps) {
      const match: DatabaseMatch = searchDatabase(search, query, tags, filter, last);
      expect([query, tags, filter, ids(match.rows)]).toEqual([
        query,
        tags,
        filter,
        ids(searchDatabase(search, query, tags, filter, null).rows),
      ]);
      last = match;
    }
  });
});

describe('a new snapshot put in order from the last one', () => {
  // A library with many ties in every sort (tempo, length, plays and names repeat).
  const big = Array.from({ length: 600 }, (_, i) =>
    item(`i${i}`, `Артист ${i % 37}`, `Трек ${i % 91}`, {
      bpm: i % 7 ? 90 + (i % 23) : undefined,
      durationMs: 1000 * (i % 17),
      playCount: i % 5,
    }),
  );
  const changes: [string, (lib: MediaItem[]) => MediaItem[]][] = [
    [
      'one item changed',
      (lib) => lib.map((m, i) => (i === 300 ? { ...m, artist: 'Артист 3', bpm: 101, playCount: 9 } : m)),
    ],
    [
      'items added at the top and the end',
      (lib) => [item('new1', 'Артист 5', 'Трек 5', { bpm: 95 }), ...lib, item('new2', 'Артист 0', 'Трек 0')],
    ],
    ['items removed', (lib) => lib.filter((_, i) => i % 50 !== 0)],
    ['a changed copy of every tenth item', (lib) => lib.map((m, i) => (i % 10 ? m : { ...m, durationMs: 5000 }))],
    ['the library in another order', (lib) => [...lib.slice(300), ...lib.slice(0, 300)]],
    ['half of the library new', (lib) => lib.map((m, i) => (i % 2 ? m : { ...m }))],
  ];
  it.each(DATABASE_SORTS.flatMap(([sort]) => changes.map(([name, change]) => [sort, name, change] as const)))(
    '%s: %s gives the order of a fresh sort',
    (sort, _name, change) => {
      const first = resortDatabaseItems(null, big, sort);
      const next = change(big);
      expect(ids(resortDatabaseItems(first, next, sort).rows)).toBe(ids(sortDatabaseItems(next, sort)));
    },
  );

  it('sorts only the changed item, not the whole library again', () => {
    let reads = 0;
    const counted = (m: MediaItem): MediaItem => {
      const plays = m.playCount;
      const copy = { ...m };
      delete copy.playCount;
      return Object.defineProperty(copy, 'playCount', { get: () => (reads++, plays), enumerable: true });
    };
    const lib = big.map(counted);
    const first = resortDatabaseItems(null, lib, 'plays');
    const whole = reads;
    reads = 0;
    const next = lib.map((m, i) => (i === 10 ? counted({ ...big[10], playCount: 4 }) : m));
    const again = resortDatabaseItems(first, next, 'plays');
    const changed = reads;
    expect(ids(again.rows)).toBe(ids(sortDatabaseItems(next, 'plays')));
    expect(whole).toBeGreaterThanOrEqual(big.length);
    expect(changed).toBeLessThan(50);
  });

  it.each<[string, Partial<MediaItem> | null, boolean]>([
    ['an equal item, tags included', {}, true],
    ['a changed field', { playCount: 8 }, false],
    ['a changed tag', { tags: ['Хит', 'Рок'] }, false],
    ['a field gone', { tags: undefined }, false],
    ['a new id', null, false],
  ])('keeps the earlier object for %s', (_n, patch, kept) => {
    const earlier = [item('x', 'A', 'B', { tags: ['Хит'], playCount: 3 })];
    const fresh =
      patch === null ? item('y', 'A', 'B') : (JSON.parse(JSON.stringify({ ...earlier[0], ...patch })) as MediaItem);
    const [out] = keepUnchangedItems(earlier, [fresh]);
    expect(out === earlier[0]).toBe(kept);
    expect(out).toEqual(fresh);
  });
});

describe('table window', () => {
  it('draws only the visible rows and 8 on each side of 10,000', () => {
    const w = tableWindow(10_000, 32 + 30 * 1000, 450);
    expect(w.first).toBe(992);
    expect(w.end).toBe(1000 + 15 + 8);
    expect(w.before).toBe(992 * 30);
    expect(w.after).toBe((10_000 - w.end) * 30);
  });

  it.each([
    ['top of 1,000 rows', 1000, 0, 0, 23],
    ['empty table', 0, 0, 0, 0],
    ['scrolled past the end of 100 rows', 100, 1_000_000, 99, 100],
  ])('%s', (_n, count, scroll, first, end) => {
    const w = tableWindow(count, scroll, 450);
    expect([w.first, w.end]).toEqual([first, end]);
  });
});

describe('selection', () => {
  const rows = Array.from({ length: 10 }, (_, i) => item(`r${i}`, 'A', `T${i}`));
  const sel = (idsIn: string[], anchor: string | null): Selection => ({ ids: new Set(idsIn), anchor });

  it('shift-click from row 3 to row 7 adds rows 3 to 7 to an existing selection', () => {
    const next = clickSelection(sel(['r0', 'r3'], 'r3'), rows, 'r7', { shift: true, toggle: false });
    expect([...next.ids].sort()).toEqual(['r0', 'r3', 'r4', 'r5', 'r6', 'r7']);
    expect(next.anchor).toBe('r7');
  });

  it.each([
    ['plain click selects the row alone', ['r1', 'r2'], 'r1', 'r5', false, false, ['r5']],
    ['ctrl adds a row', ['r1'], 'r1', 'r5', false, true, ['r1', 'r5']],
    ['ctrl removes a selected row', ['r1', 'r5'], 'r1', 'r5', false, true, ['r1']],
    ['shift without an anchor selects the row alone', ['r1'], null, 'r4', true, false, ['r4']],
    ['shift upwards', [], 'r6', 'r4', true, false, ['r4', 'r5', 'r6']],
  ])('%s', (_n, before, anchor, clicked, shift, toggle, after) => {
    const next = clickSelection(sel(before, anchor), rows, clicked, { shift, toggle });
    expect([...next.ids].sort()).toEqual(after);
  });

  it('the header box after filtering selects only the shown rows, then clears', () => {
    const shown = databaseRows(library, '', [], 'ready', 'artist');
    const all = toggleAll(sel(['c'], null), shown);
    expect([...all.ids].sort()).toEqual(['a', 'b', 'e']);
    expect(toggleAll(all, shown).ids.size).toBe(0);
  });
});

describe('bulk tag', () => {
  it('adding "хит" to an item tagged "Хит" leaves one tag "Хит"', () => {
    const updates = bulkTagUpdates(library, new Set(['a', 'b']), '  хит ');
    expect(updates).toEqual([
      { id: 'a', patch: { tags: ['Хит'] } },
      { id: 'b', patch: { tags: ['хит'] } },
    ]);
  });

  it('a blank text changes nothing', () => {
    expect(bulkTagUpdates(library, new Set(['a']), '   ')).toBeNull();
  });
});

describe('last play', () => {
  it('is the short date and time of the interface, not the stored ISO text', () => {
    const shown = formatLastPlayed('2026-12-14T18:05:09.000Z', 'ru-RU');
    expect(shown).not.toContain('T');
    expect(shown).toMatch(/^\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}$/);
    for (const absent of [undefined, '', 'вчера']) expect(formatLastPlayed(absent, 'ru-RU')).toBe('—');
  });
});
