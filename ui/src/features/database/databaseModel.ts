// The music database table as plain data: the state filter and sorts, the drawn window of rows, the
// click selection rules, the bulk tag and the header texts.
// Contract: StateFilter, DatabaseSort, STATE_FILTERS, DATABASE_SORTS, databaseRows, sortDatabaseItems,
// SortedItems, resortDatabaseItems, warmSearchTexts, keepUnchangedItems, filterDatabaseItems, DatabaseSearch,
// databaseSearch, DatabaseMatch, searchDatabase, compareRussian,
// tableWindow, clickSelection, toggleAll, allShownSelected, bulkTagUpdates, mergeTags, analysisBarText,
// retryTargets, ROW_HEIGHT, HEADER_HEIGHT, OVERSCAN.
import type { AnalysisSnapshot } from '../library/analysisQueue';
import { uiLocale } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import { catalogSearchText, lowerRu, normalizeTags, queryWords } from '../library/metadata';
import { resortList, type SortedList } from '../library/sortedList';
import { keptPlaces } from '../library/keptPlaces';

export type StateFilter = 'all' | 'ready' | 'pending' | 'error';
export type DatabaseSort = 'artist' | 'title' | 'bpm' | 'duration' | 'plays';

export const STATE_FILTERS: readonly [StateFilter, string][] = [
  ['all', 'Все файлы'],
  ['ready', 'Проанализированы'],
  ['pending', 'Ожидают анализа'],
  ['error', 'Ошибки'],
];

export const DATABASE_SORTS: readonly [DatabaseSort, string][] = [
  ['artist', 'По исполнителю'],
  ['title', 'По названию'],
  ['bpm', 'По BPM'],
  ['duration', 'По длительности'],
  ['plays', 'По числу проигрываний'],
];

export const ROW_HEIGHT = 30;
export const HEADER_HEIGHT = 32;
export const OVERSCAN = 8;
export const DEFAULT_VISIBLE_HEIGHT = 450;

// Case and accents ignored, numbers in their numeric order ("Трек 2" before "Трек 10").
const russian = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });
export const compareRussian = (a: string, b: string): number => russian.compare(a, b);

function keepsState(item: MediaItem, filter: StateFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'ready') return item.analysisState === 'ready';
  if (filter === 'error') return item.analysisState === 'error' || item.availability === 'missing';
  return item.analysisState !== 'ready' && item.analysisState !== 'error';
}

// One key per item for the artist sort, so the collator is not asked to join strings n·log n times.
const artistKeys = new WeakMap<MediaItem, string>();
function artistKey(m: MediaItem): string {
  let key = artistKeys.get(m);
  if (key === undefined) {
    key = `${m.artist} ${m.title}`;
    artistKeys.set(m, key);
  }
  return key;
}

function comparerOf(sort: DatabaseSort): (a: MediaItem, b: MediaItem) => number {
  switch (sort) {
    case 'bpm':
      return (a, b) => (b.bpm ?? -1) - (a.bpm ?? -1);
    case 'duration':
      return (a, b) => b.durationMs - a.durationMs;
    case 'plays':
      return (a, b) => (b.playCount ?? 0) - (a.playCount ?? 0);
    case 'title':
      return (a, b) => russian.compare(a.title, b.title);
    default:
      return (a, b) => russian.compare(artistKey(a), artistKey(b));
  }
}

// Each item's key for a sort, taken once per item for a whole sort instead of twice per comparison.
function textKeyOf(sort: DatabaseSort): ((m: MediaItem) => string) | null {
  if (sort === 'title') return (m) => m.title;
  if (sort === 'artist') return artistKey;
  return null;
}

function numberKeyOf(sort: DatabaseSort): (m: MediaItem) => number {
  if (sort === 'bpm') return (m) => -(m.bpm ?? -1);
  if (sort === 'duration') return (m) => -m.durationMs;
  return (m) => -(m.playCount ?? 0);
}

// Equal items keep their library order (the sort is stable): one sort of the items' places by their keys,
// ties broken by the place.
export function sortDatabaseItems(items: readonly MediaItem[], sort: DatabaseSort): MediaItem[] {
  const order = Array.from({ length: items.length }, (_, i) => i);
  const textKey = textKeyOf(sort);
  if (textKey) {
    const keys = items.map(textKey);
    order.sort((a, b) => russian.compare(keys[a], keys[b]) || a - b);
  } else {
    const keys = Float64Array.from(items, numberKeyOf(sort));
    order.sort((a, b) => keys[a] - keys[b] || a - b);
  }
  return order.map((i) => items[i]);
}

// A library in one sort's order, kept so that the next snapshot's library is put in order from it.
export type SortedItems = SortedList<MediaItem, DatabaseSort>;

// The same rows as sortDatabaseItems(items, sort), from the earlier order of that sort when it serves.
export function resortDatabaseItems(
  previous: SortedItems | null,
  items: readonly MediaItem[],
  sort: DatabaseSort,
): SortedItems {
  return resortList(previous, items, sort, comparerOf(sort), (all) => sortDatabaseItems(all, sort));
}

// Items are replaced, never changed in place, so an item's search text is made once and kept with it.
const searchTexts = new WeakMap<MediaItem, string>();
function searchTextOf(item: MediaItem): string {
  let text = searchTexts.get(item);
  if (text === undefined) {
    text = catalogSearchText(item);
    searchTexts.set(item, text);
  }
  return text;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka)
    if (!sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  return true;
}

// The next snapshot's library with every item equal to one of the earlier library (same id, same
// fields) replaced by that earlier object, so that what the table made from it (its search text, its
// place in a sorted order) holds on.
export function keepUnchangedItems(earlier: readonly MediaItem[], next: readonly MediaItem[]): MediaItem[] {
  const byId = new Map<string, MediaItem>();
  for (const m of earlier) byId.set(m.id, m);
  return next.map((m) => {
    const old = byId.get(m.id);
    return old !== undefined && sameValue(old, m) ? old : m;
  });
}

// Makes the search texts of the items ahead of the first key, a few milliseconds at a time between the
// page's other work; stops when `cancelled` says so.
export async function warmSearchTexts(
  items: readonly MediaItem[],
  cancelled: () => boolean,
  pause: () => Promise<void> = () => new Promise((r) => setTimeout(r, 0)),
  sliceMs = 8,
): Promise<void> {
  let start = performance.now();
  for (const m of items) {
    if (cancelled()) return;
    searchTextOf(m);
    if (performance.now() - start >= sliceMs) {
      await pause();
      start = performance.now();
    }
  }
}

// The rows of one order with their search texts beside them, made once per library and sort by the first
// search that needs them (the page makes the items' texts ahead, see warmSearchTexts), so that a keystroke
// only runs through plain strings.
export interface DatabaseSearch {
  rows: readonly MediaItem[];
  texts: readonly string[] | null;
}

export function databaseSearch(sorted: readonly MediaItem[]): DatabaseSearch {
  return { rows: sorted, texts: null };
}

function textsOf(search: DatabaseSearch): readonly string[] {
  if (search.texts === null) search.texts = search.rows.map(searchTextOf);
  return search.texts;
}

// One search's result, kept so that the next keystroke can start from it.
export interface DatabaseMatch {
  search: DatabaseSearch;
  words: string[];
  tags: string[];
  filter: StateFilter;
  // Indices into search.rows, in order; null when every row is shown.
  at: number[] | null;
  rows: MediaItem[];
}

const sameTexts = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

// The search (every word of the query in the item's search text, every required tag among its tags) and
// the state filter over rows already in their order: filtering keeps the order, so a keystroke never sorts
// again. Given the last result over the same rows with the same tags and filter, a query each of whose
// earlier words lies within one of its words (a longer search) only looks through the rows that matched.
export function searchDatabase(
  search: DatabaseSearch,
  query: string,
  requiredTags: readonly string[],
  filter: StateFilter,
  last: DatabaseMatch | null,
): DatabaseMatch {
  const words = queryWords(query);
  const tags = requiredTags.map(lowerRu);
  const { rows } = search;
  if (words.length === 0 && tags.length === 0 && filter === 'all')
    return { search, words, tags, filter, at: null, rows: rows.slice() };
  const texts = words.length > 0 ? textsOf(search) : [];
  const narrowing =
    last !== null &&
    last.at !== null &&
    last.search === search &&
    last.filter === filter &&
    sameTexts(last.tags, tags) &&
    last.words.every((old) => words.some((w) => w.includes(old)));
  const keep = (i: number) => {
    const m = rows[i];
    if (!keepsState(m, filter)) return false;
    if (words.length > 0) {
      const text = texts[i];
      if (!words.every((w) => text.includes(w))) return false;
    }
    if (tags.length === 0) return true;
    const own = (m.tags ?? []).map(lowerRu);
    return tags.every((tag) => own.includes(tag));
  };
  const at = keptPlaces(rows.length, narrowing ? last.at : null, keep);
  return { search, words, tags, filter, at, rows: at.map((i) => rows[i]) };
}

export function filterDatabaseItems(
  sorted: readonly MediaItem[],
  query: string,
  requiredTags: readonly string[],
  filter: StateFilter,
): MediaItem[] {
  return searchDatabase(databaseSearch(sorted), query, requiredTags, filter, null).rows;
}

export function databaseRows(
  items: readonly MediaItem[],
  query: string,
  requiredTags: readonly string[],
  filter: StateFilter,
  sort: DatabaseSort,
): MediaItem[] {
  return filterDatabaseItems(sortDatabaseItems(items, sort), query, requiredTags, filter);
}

export interface TableWindow {
  first: number;
  end: number;
  before: number;
  after: number;
}

export function tableWindow(count: number, scrollTop: number, visibleHeight: number): TableWindow {
  const h = Math.max(1, visibleHeight);
  const o = Math.max(0, scrollTop - HEADER_HEIGHT);
  const first = Math.min(Math.max(0, count - 1), Math.max(0, Math.floor(o / ROW_HEIGHT) - OVERSCAN));
  const end = Math.min(count, Math.max(first, Math.ceil((o + h) / ROW_HEIGHT) + OVERSCAN));
  return { first, end, before: first * ROW_HEIGHT, after: (count - end) * ROW_HEIGHT };
}

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export interface ClickKeys {
  shift: boolean;
  toggle: boolean;
}

// Shift with a known anchor adds the shown range, Ctrl/Command toggles, a plain click selects one row.
export function clickSelection(
  selection: Selection,
  rows: readonly MediaItem[],
  clickedId: string,
  keys: ClickKeys,
): Selection {
  const ids = new Set(selection.ids);
  const anchorAt = selection.anchor === null ? -1 : rows.findIndex((m) => m.id === selection.anchor);
  const clickedAt = rows.findIndex((m) => m.id === clickedId);
  if (keys.shift && anchorAt >= 0 && clickedAt >= 0) {
    const [lo, hi] = anchorAt < clickedAt ? [anchorAt, clickedAt] : [clickedAt, anchorAt];
    for (let i = lo; i <= hi; i++) ids.add(rows[i].id);
  } else if (keys.toggle) {
    if (ids.has(clickedId)) ids.delete(clickedId);
    else ids.add(clickedId);
  } else {
    return { ids: new Set([clickedId]), anchor: clickedId };
  }
  return { ids, anchor: clickedId };
}

export function toggleOne(selection: Selection, id: string): Selection {
  const ids = new Set(selection.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: id };
}

export function allShownSelected(selection: ReadonlySet<string>, rows: readonly MediaItem[]): boolean {
  return rows.length > 0 && rows.every((m) => selection.has(m.id));
}

// The header check box: every shown row, or nothing when they are all selected already.
export function toggleAll(selection: Selection, rows: readonly MediaItem[]): Selection {
  if (allShownSelected(selection.ids, rows)) return { ids: new Set(), anchor: selection.anchor };
  return { ids: new Set(rows.map((m) => m.id)), anchor: selection.anchor };
}

export function mergeTags(own: readonly string[] | undefined, added: readonly string[]): string[] {
  return normalizeTags([...(own ?? []), ...added]);
}

// The bulk tag as one update of every selected item; null when the text holds no tag.
export function bulkTagUpdates(
  items: readonly MediaItem[],
  selected: ReadonlySet<string>,
  text: string,
): { id: string; patch: { tags: string[] } }[] | null {
  const [tag] = normalizeTags([text]);
  if (tag === undefined) return null;
  return items.filter((m) => selected.has(m.id)).map((m) => ({ id: m.id, patch: { tags: mergeTags(m.tags, [tag]) } }));
}

export function analysisBarText(analysis: AnalysisSnapshot): { text: string; values?: Record<string, string> }[] {
  const parts: { text: string; values?: Record<string, string> }[] = [];
  if (analysis.paused) parts.push({ text: 'Анализ на паузе' });
  else if (analysis.activeKeys.length > 0)
    parts.push({ text: 'Анализируется: {0}', values: { 0: String(analysis.activeKeys.length) } });
  else parts.push({ text: 'Анализ не выполняется' });
  parts.push({ text: ' · в очереди ' }, { text: String(analysis.queued) });
  if (analysis.failed > 0) parts.push({ text: ' · ошибок {0}', values: { 0: String(analysis.failed) } });
  return parts;
}

// "Повторить незавершённые": every item not analysed to the end.
export function retryTargets(items: readonly MediaItem[]): MediaItem[] {
  return items.filter((m) => m.analysisState !== 'ready' || !(m.durationMs > 0));
}

export function suggestedTags(vocabulary: readonly string[], items: readonly MediaItem[], builtIn: readonly string[]) {
  const own: string[] = [];
  for (const m of items) if (m.tags) own.push(...m.tags);
  return normalizeTags([...vocabulary, ...own, ...builtIn]);
}

// A last play in the interface's short date and time form; "—" when absent or unreadable.
export function formatLastPlayed(iso: string | undefined, locale = uiLocale()): string {
  if (!iso) return '—';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '—';
  return d.toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}
