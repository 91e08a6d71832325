// What the media pane's library view shows: the filtered and sorted rows, the status line, a row's
// quality text and the media-picker search.
// Contract: PaneTab, KindFilter, SortOrder, KIND_FILTERS, SORT_ORDERS, paneRows, sortPaneItems,
// SortedPaneItems, resortPaneItems, PaneSearch, PaneMatch, paneSearch, searchPane, statusLine,
// qualityText, rowTitle, pickerMatches, mediaFolderLabel, NO_MEDIA_FOLDER.
import type { AnalysisSnapshot } from './analysisQueue';
import { normalizeCatalogPath, UNKNOWN_ARTIST, type MediaItem, type MediaKind } from './mediaItem';
import { countAnalysisStates, lowerRu, queryWords } from './metadata';
import { resortList, type SortedList } from './sortedList';
import { keptPlaces } from './keptPlaces';

export type PaneTab = 'jingles' | 'computer' | 'library' | 'cloud';
export type KindFilter = 'all' | MediaKind;
export type SortOrder = 'title' | 'artist' | 'duration' | 'quality' | 'bpm';

export const NO_MEDIA_FOLDER = 'Музыкальная папка не выбрана';

export const KIND_FILTERS: readonly [KindFilter, string][] = [
  ['all', 'Все'],
  ['music', 'Музыка'],
  ['jingle', 'Джинглы'],
  ['bed', 'Подложки'],
  ['voice', 'Голос'],
];

export const SORT_ORDERS: readonly [SortOrder, string][] = [
  ['title', 'По названию'],
  ['artist', 'По артисту'],
  ['duration', 'По времени'],
  ['quality', 'По качеству'],
  ['bpm', 'По BPM'],
];

const collator = new Intl.Collator('ru');

const paneTexts = new WeakMap<MediaItem, string>();

function paneText(item: MediaItem): string {
  let text = paneTexts.get(item);
  if (text === undefined) {
    text = lowerRu(`${item.artist} ${item.title} ${item.album ?? ''}`);
    paneTexts.set(item, text);
  }
  return text;
}

const ORDER: Record<SortOrder, (a: MediaItem, b: MediaItem) => number> = {
  title: (a, b) => collator.compare(a.title, b.title),
  artist: (a, b) => collator.compare(a.artist, b.artist),
  duration: (a, b) => b.durationMs - a.durationMs,
  quality: (a, b) => (b.sourceBitrateKbps ?? 0) - (a.sourceBitrateKbps ?? 0),
  bpm: (a, b) => (b.bpm ?? 0) - (a.bpm ?? 0),
};

// Sorted once per library and order, with the search texts made ready (kept per item object, so only
// changed items cost anything); a keystroke then only filters.
export function sortPaneItems(items: readonly MediaItem[], sort: SortOrder): MediaItem[] {
  return resortPaneItems(null, items, sort).rows;
}

export type SortedPaneItems = SortedList<MediaItem, SortOrder>;

// The same rows, from the earlier order of that sort when it serves (a library change touches few items).
export function resortPaneItems(
  previous: SortedPaneItems | null,
  items: readonly MediaItem[],
  sort: SortOrder,
): SortedPaneItems {
  for (const item of items) paneText(item);
  return resortList(previous, items, sort, ORDER[sort]);
}

// The sorted rows with their search texts beside them, made once per library and order, so that a
// keystroke only runs through plain strings.
export interface PaneSearch {
  rows: readonly MediaItem[];
  texts: readonly string[];
}

export function paneSearch(sorted: readonly MediaItem[]): PaneSearch {
  return { rows: sorted, texts: sorted.map(paneText) };
}

// The pane's own search, a lower-cased substring of artist, title and album, with the kind filter. Given the last result of the same search over the same rows, a
// longer needle that contains the last one only looks through the rows that matched it.
export interface PaneMatch {
  search: PaneSearch;
  needle: string;
  kind: KindFilter;
  // Indices into search.rows, in order.
  at: number[] | null;
  rows: MediaItem[];
}

export function searchPane(search: PaneSearch, text: string, kind: KindFilter, last: PaneMatch | null): PaneMatch {
  const needle = lowerRu(text.trim());
  const { rows, texts } = search;
  if (needle === '' && kind === 'all') return { search, needle, kind, at: null, rows: rows as MediaItem[] };
  const narrowing = last !== null && last.search === search && last.kind === kind && needle.includes(last.needle);
  const keep = (i: number) => (kind === 'all' || rows[i].kind === kind) && (needle === '' || texts[i].includes(needle));
  const at = keptPlaces(rows.length, narrowing ? last.at : null, keep);
  return { search, needle, kind, at, rows: at.map((i) => rows[i]) };
}

export function paneRows(items: readonly MediaItem[], search: string, kind: KindFilter, sort: SortOrder): MediaItem[] {
  return searchPane(paneSearch(sortPaneItems(items, sort)), search, kind, null).rows;
}

export interface StatusLine {
  head: { text: string; values?: Record<string, number> };
  counts: string;
  tail: { text: string; values?: Record<string, number> };
  missing: boolean;
}

export function statusLine(items: readonly MediaItem[], analysis: AnalysisSnapshot, cacheHits: number): StatusLine {
  const counts = countAnalysisStates(items);
  const head = analysis.paused
    ? { text: 'Анализ на паузе' }
    : analysis.activeKeys.length > 0
      ? { text: 'Анализ: {0} файлов', values: { 0: analysis.activeKeys.length } }
      : counts.error > 0
        ? { text: 'Есть ошибки анализа' }
        : counts.pending > 0
          ? { text: 'Ожидают анализа' }
          : { text: 'База готова' };
  const tail =
    analysis.queued > 0
      ? { text: ' · очередь {0}', values: { 0: analysis.queued } }
      : counts.error > 0
        ? { text: ' · ошибок {0}', values: { 0: counts.error } }
        : cacheHits > 0
          ? { text: ' · кэш {0}', values: { 0: cacheHits } }
          : { text: ' проанализировано' };
  return {
    head,
    counts: `${counts.ready}/${items.length}`,
    tail,
    missing: items.some((m) => m.availability === 'missing'),
  };
}

// A Russian key (translated by the row) or, for a ready item, the codec and bitrate as they are.
export function qualityText(item: MediaItem, analysing: boolean): { text: string; translate: boolean; error: boolean } {
  if (item.availability === 'missing') return { text: 'Нет файла', translate: true, error: true };
  if (analysing) return { text: 'Анализ…', translate: true, error: false };
  if (item.analysisState === 'error') return { text: 'Ошибка', translate: true, error: true };
  if (item.analysisState !== 'ready' || !(item.durationMs > 0))
    return { text: 'Ожидает', translate: true, error: false };
  const bitrate = item.sourceBitrateKbps !== undefined ? ` ${Math.round(item.sourceBitrateKbps)}k` : '';
  return { text: `${item.codec}${bitrate}`, translate: false, error: false };
}

export function rowTitle(item: MediaItem): string {
  const artist = item.artist.trim();
  return artist === '' || artist === UNKNOWN_ARTIST ? item.title : `${artist} — ${item.title}`;
}

export function pickerMatches(item: MediaItem, query: string): boolean {
  const words = queryWords(query);
  if (words.length === 0) return true;
  const text = lowerRu([item.artist, item.title, item.album ?? '', item.nativePath ?? item.path].join(' '));
  return words.every((w) => text.includes(w));
}

// The folder of the first library item with a native path (backslashes kept as the path has them).
export function mediaFolderLabel(items: readonly MediaItem[]): string | null {
  const first = items.find((m) => m.nativePath);
  if (!first?.nativePath) return null;
  const path = first.nativePath;
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

export function isSamePath(a: string, b: string): boolean {
  return normalizeCatalogPath(a) === normalizeCatalogPath(b);
}
