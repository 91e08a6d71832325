import { describe, expect, it } from 'vitest';
import {
  formatLastPlayed,
  bulkTagUpdates,
  clickSelection,
  databaseRows,
  filterDatabaseItems,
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
