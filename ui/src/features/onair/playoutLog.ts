// The playout log: every start that really went on air (tracks, loops, overlays, carts), newest first,
// kept in the page's storage for the station's reports; its CSV export and the report's summary.
// Contract: PlayoutLogEntry, PLAYOUT_LOG_KEY, PLAYOUT_LOG_LIMIT, readPlayoutLog, writePlayoutLog,
// playoutEntry, prependPlay, playoutCsv, playoutCsvFileName, todaySummary, PLAY_KIND_LABELS,
// exportPlayoutCsv.
import type { MediaItem } from '../library/mediaItem';
import type { PlayKind } from './playoutEngine';
import { errorText } from './studioState';

export interface PlayoutLogEntry {
  id: string;
  startedAt: string;
  kind: PlayKind;
  artist: string;
  title: string;
  durationMs: number;
  path?: string;
  source: string;
}

export const PLAYOUT_LOG_KEY = 'velvicast-studio-playout-log-v1';
export const PLAYOUT_LOG_LIMIT = 2000;

const KINDS: readonly PlayKind[] = ['track', 'loop', 'overlay', 'cart'];

export const PLAY_KIND_LABELS: Record<PlayKind, string> = {
  track: 'Трек',
  loop: 'Цикл',
  overlay: 'Вставка',
  cart: 'Джингл',
};

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// The stored log; a value that is not valid JSON (or not a list) reads as empty. Elements that are not
// entries are left out, so one damaged element does not cost the rest.
export function readPlayoutLog(stored: string | null): PlayoutLogEntry[] {
  if (!stored) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: PlayoutLogEntry[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const e = item as Record<string, unknown>;
    if (typeof e.startedAt !== 'string' || !KINDS.includes(e.kind as PlayKind)) continue;
    const entry: PlayoutLogEntry = {
      id: text(e.id) || crypto.randomUUID(),
      startedAt: e.startedAt,
      kind: e.kind as PlayKind,
      artist: text(e.artist),
      title: text(e.title),
      durationMs: typeof e.durationMs === 'number' && Number.isFinite(e.durationMs) ? e.durationMs : 0,
      source: text(e.source),
    };
    if (typeof e.path === 'string' && e.path) entry.path = e.path;
    out.push(entry);
    if (out.length === PLAYOUT_LOG_LIMIT) break;
  }
  return out;
}

// Written on every change; a failed write is ignored (the log in memory stays whole).
export function writePlayoutLog(storage: Pick<Storage, 'setItem'> | null, log: readonly PlayoutLogEntry[]): void {
  try {
    storage?.setItem(PLAYOUT_LOG_KEY, JSON.stringify(log));
  } catch {
    // storage full or unavailable
  }
}

export function playoutEntry(
  media: MediaItem,
  kind: PlayKind,
  source: string,
  at: number,
  id: string = crypto.randomUUID(),
): PlayoutLogEntry {
  const entry: PlayoutLogEntry = {
    id,
    startedAt: new Date(at).toISOString(),
    kind,
    artist: media.artist,
    title: media.title,
    durationMs: media.durationMs,
    source,
  };
  if (media.nativePath) entry.path = media.nativePath;
  return entry;
}

export function prependPlay(log: readonly PlayoutLogEntry[], entry: PlayoutLogEntry): PlayoutLogEntry[] {
  return [entry, ...log].slice(0, PLAYOUT_LOG_LIMIT);
}

export const CSV_HEADER = ['Время', 'Тип', 'Исполнитель', 'Название', 'Длительность, мс', 'Источник', 'Файл'] as const;

const cell = (value: string | number) => `"${String(value).replace(/"/g, '""')}"`;

// A byte-order mark, then CR LF separated lines of quoted cells separated by ";"; the header in the
// interface language (`translate`), the entries newest first as stored.
export function playoutCsv(log: readonly PlayoutLogEntry[], translate: (text: string) => string = (s) => s): string {
  const lines = [CSV_HEADER.map((h) => cell(translate(h))).join(';')];
  for (const e of log)
    lines.push([e.startedAt, e.kind, e.artist, e.title, e.durationMs, e.source, e.path ?? ''].map(cell).join(';'));
  return `\uFEFF${lines.join('\r\n')}`;
}

const utcDate = (now: Date) =>
  `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}-${String(now.getUTCDate()).padStart(2, '0')}`;

export function playoutCsvFileName(now: Date): string {
  return `Velvicast эфир ${utcDate(now)}.csv`;
}

export interface TodaySummary {
  count: number;
  tracks: number;
  inserts: number;
  totalMs: number;
}

// Entries whose start falls on the current local date.
export function todaySummary(log: readonly PlayoutLogEntry[], now: Date): TodaySummary {
  const sameDay = (d: Date) =>
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  const today = log.filter((e) => {
    const d = new Date(e.startedAt);
    return Number.isFinite(d.getTime()) && sameDay(d);
  });
  return {
    count: today.length,
    tracks: today.filter((e) => e.kind === 'track').length,
    inserts: today.filter((e) => e.kind === 'cart' || e.kind === 'overlay').length,
    totalMs: today.reduce((sum, e) => sum + Math.max(0, e.durationMs), 0),
  };
}

export interface CsvExportDeps {
  desktop: boolean;
  log(): readonly PlayoutLogEntry[];
  t(text: string): string;
  now(): Date;
  save(opts: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  write(path: string, contents: string): Promise<unknown>;
  showError(text: string, values?: Record<string, string>): void;
  clearError(): void;
}

// The report dialog's "Экспорт CSV".
export async function exportPlayoutCsv(deps: CsvExportDeps): Promise<void> {
  if (!deps.desktop) {
    deps.showError('Экспорт отчёта доступен в Windows EXE.');
    return;
  }
  const log = deps.log();
  if (log.length === 0) {
    deps.showError('Журнал эфира пока пуст.');
    return;
  }
  let path: string | null;
  try {
    path = await deps.save({
      defaultPath: playoutCsvFileName(deps.now()),
      filters: [{ name: deps.t('Отчёт CSV'), extensions: ['csv'] }],
    });
  } catch (e) {
    deps.showError('Не удалось экспортировать отчёт: {0}', { 0: errorText(e) });
    return;
  }
  if (!path) return;
  try {
    await deps.write(path, playoutCsv(log, deps.t));
    deps.clearError();
  } catch (e) {
    deps.showError('Не удалось экспортировать отчёт: {0}', { 0: errorText(e) });
  }
}
