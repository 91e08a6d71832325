// The playlist-entry model beyond the record shapes of trackCues: durations and overlaps, the timeline,
// list operations, row texts, planned start times, the in-track overlay tracker and the crossfade planner.
// Contract: the re-exported trackCues names, playableSpanMs, entryDurationMs, entryOverlapMs,
// timelineOffsets, totalDurationMs, moveEntry, moveEntryBy, insertEntries, dropIndex, formatDuration, entryTitle,
// entryFromMediaItem, cloneEntriesWithNewIds, refreshEntryMedia, validOverlayStart, entryMedia,
// commandTemplate, rowTexts, plannedStarts, steadyPlan, samePlan, OverlayScheduler, planCrossfade, CrossfadePlan.
import type { UiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import type { MediaItem } from '../library/mediaItem';
import { normalizeCatalogPath } from '../library/mediaItem';
import {
  MAX_MODEL_MS,
  MAX_OVERLAP_MS,
  audibleCueOutMs,
  clampMs,
  normalizeTrackCues,
  type PlaylistEntry,
  type TrackEntry,
} from '../library/trackCues';

export {
  MAX_MODEL_MS,
  MAX_OVERLAP_MS,
  audibleCueOutMs,
  clampMs,
  normalizeTrackCues,
  type PlaylistEntry,
  type TrackEntry,
  type CartPad,
} from '../library/trackCues';

export type OverlayEntry = Extract<PlaylistEntry, { kind: 'overlay' }>;
export type LoopEntry = Extract<PlaylistEntry, { kind: 'loop' }>;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function entryMedia(entry: PlaylistEntry): MediaItem | undefined {
  return 'media' in entry ? entry.media : undefined;
}

export function validOverlayStart(entry: PlaylistEntry): { trackId: string; offsetMs: number } | null {
  if (entry.kind !== 'overlay') return null;
  const start = entry.start as unknown;
  if (!start || typeof start !== 'object') return null;
  const { trackId, offsetMs } = start as { trackId?: unknown; offsetMs?: unknown };
  if (typeof trackId !== 'string' || trackId.length < 1 || trackId.length > 160) return null;
  if (!finite(offsetMs) || offsetMs < 0 || offsetMs > MAX_MODEL_MS) return null;
  return { trackId, offsetMs };
}

export function playableSpanMs(track: TrackEntry): number {
  const t = normalizeTrackCues(track);
  const d = clampMs(t.media.durationMs);
  return Math.max(0, clampMs(t.cueOutMs, d, d) - clampMs(t.cueInMs, 0, d));
}

export function entryDurationMs(entry: PlaylistEntry): number | null {
  switch (entry.kind) {
    case 'track':
      return playableSpanMs(entry);
    case 'pause':
      return clampMs(entry.durationMs);
    case 'loop':
      return finite(entry.maxDurationMs) ? clampMs(entry.maxDurationMs) : null;
    default:
      return 0;
  }
}

export function entryOverlapMs(entry: PlaylistEntry, next: PlaylistEntry | undefined): number {
  if (entry.kind !== 'track' || next?.kind !== 'track') return 0;
  const overlap = Math.max(0, finite(entry.overlapNextMs) ? entry.overlapNextMs : 0);
  return Math.round(Math.min(overlap, MAX_OVERLAP_MS, playableSpanMs(entry), playableSpanMs(next)));
}

// A duration the timeline cannot go past: a loop without maximum or a track of unknown length.
function undetermined(entry: PlaylistEntry): boolean {
  if (entry.kind === 'track') return !(entry.media.durationMs > 0);
  return entryDurationMs(entry) === null;
}

export function timelineOffsets(
  list: readonly PlaylistEntry[],
): { id: string; offsetMs: number | null; durationMs: number | null }[] {
  let cursor: number | null = 0;
  const rows = list.map((entry, i) => {
    const offsetMs = cursor;
    const durationMs = entryDurationMs(entry);
    if (cursor !== null) {
      cursor = undetermined(entry) ? null : cursor + (durationMs ?? 0) - entryOverlapMs(entry, list[i + 1]);
    }
    return { id: entry.id, offsetMs, durationMs };
  });
  const byId = new Map(rows.map((r) => [r.id, r]));
  return rows.map((row, i) => {
    const start = validOverlayStart(list[i]);
    if (!start) return row;
    const anchor = byId.get(start.trackId);
    const base = anchor?.offsetMs;
    return { ...row, offsetMs: base === null || base === undefined ? null : base + start.offsetMs };
  });
}

export function totalDurationMs(list: readonly PlaylistEntry[]): number | null {
  let total = 0;
  for (let i = 0; i < list.length; i++) {
    if (undetermined(list[i])) return null;
    total += (entryDurationMs(list[i]) ?? 0) - entryOverlapMs(list[i], list[i + 1]);
  }
  return total;
}

export function moveEntry<T extends { id: string }>(list: readonly T[], id: string, toIndex: number): T[] {
  const from = list.findIndex((e) => e.id === id);
  if (from < 0) return [...list];
  const rest = list.filter((_, i) => i !== from);
  const target = Math.min(rest.length, Math.max(0, Math.round(from < toIndex ? toIndex - 1 : toIndex)));
  return [...rest.slice(0, target), list[from], ...rest.slice(target)];
}

// The row `id` swapped with its neighbour above (-1) or below (1); none when it is not in the list or
// already at that end.
export function moveEntryBy<T extends { id: string }>(list: readonly T[], id: string, delta: -1 | 1): T[] | null {
  const i = list.findIndex((e) => e.id === id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= list.length) return null;
  const next = [...list];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

export function insertEntries<T>(list: readonly T[], rows: readonly T[], index: number): T[] {
  if (rows.length === 0) return [...list];
  const at = Math.min(list.length, Math.max(0, Math.round(finite(index) ? index : list.length)));
  return [...list.slice(0, at), ...rows, ...list.slice(at)];
}

export function dropIndex(rowIndex: number, rowTop: number, rowHeight: number, pointerY: number, maxIndex: number) {
  const index = pointerY > rowTop + rowHeight / 2 ? rowIndex + 1 : rowIndex;
  return Math.min(maxIndex, Math.max(0, index));
}

export function formatDuration(ms: number | null): string {
  if (ms === null) return '∞';
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// Texts returned here are Russian keys; callers pass them through the translator.
export function entryTitle(entry: PlaylistEntry): string {
  const media = entryMedia(entry);
  if (media) return `${media.artist} — ${media.title}`;
  if (entry.label) return entry.label;
  if (entry.kind === 'pause') return 'Пауза';
  if (entry.kind === 'stop') return 'Остановить плейлист';
  if (entry.kind === 'time-marker') return `Отметка времени ${entry.at}`;
  return entry.kind;
}

// A row of a preparation playlist: always a track with the item's defaults or analysis.
export function entryFromMediaItem(media: MediaItem, id: string): TrackEntry {
  const entry: TrackEntry = {
    id,
    kind: 'track',
    media,
    fadeInMs: media.defaultFadeInMs ?? media.suggestedFadeInMs ?? 120,
    fadeOutMs: media.defaultFadeOutMs ?? media.suggestedFadeOutMs ?? 700,
    overlapNextMs: media.defaultOverlapMs ?? media.suggestedOverlapMs ?? 900,
  };
  if (media.durationMs > 0) {
    entry.cueInMs = media.defaultCueInMs ?? media.audibleStartMs ?? 0;
    entry.cueOutMs = media.defaultCueOutMs ?? audibleCueOutMs(media, entry.cueInMs);
  } else {
    if (media.defaultCueInMs !== undefined) entry.cueInMs = media.defaultCueInMs;
    if (media.defaultCueOutMs !== undefined) entry.cueOutMs = media.defaultCueOutMs;
  }
  return normalizeTrackCues(entry);
}

function copyMedia(media: MediaItem): MediaItem {
  const copy = { ...media } as MediaItem & { peaks?: unknown };
  if (Array.isArray(copy.peaks)) copy.peaks = [...copy.peaks];
  return copy;
}

export function cloneEntriesWithNewIds(list: readonly PlaylistEntry[], newId: () => string): PlaylistEntry[] {
  const ids = new Map(list.map((e) => [e.id, newId()]));
  return list.map((entry) => {
    const copy = { ...entry, id: ids.get(entry.id)! } as PlaylistEntry;
    if ('media' in copy) (copy as { media: MediaItem }).media = copyMedia(copy.media);
    if (copy.kind === 'overlay' && copy.start) {
      copy.start = { ...copy.start, trackId: ids.get(copy.start.trackId) ?? copy.start.trackId };
    }
    return copy;
  });
}

export function refreshEntryMedia(list: PlaylistEntry[], library: readonly MediaItem[]): PlaylistEntry[] {
  const byId = new Map(library.map((m) => [m.id, m]));
  const byPath = new Map(library.filter((m) => m.nativePath).map((m) => [normalizeCatalogPath(m.nativePath!), m]));
  let changed = false;
  const next = list.map((entry) => {
    const media = entryMedia(entry);
    if (!media) return entry;
    const found =
      byId.get(media.id) ?? (media.nativePath ? byPath.get(normalizeCatalogPath(media.nativePath)) : undefined);
    if (!found || found === media) return entry;
    changed = true;
    if (entry.kind !== 'track') return { ...entry, media: found } as PlaylistEntry;
    const track: TrackEntry = { ...entry, media: found };
    track.cueInMs ??= found.audibleStartMs;
    if (track.cueOutMs === undefined && found.durationMs > 0)
      track.cueOutMs = audibleCueOutMs(found, track.cueInMs ?? 0);
    track.fadeInMs ??= found.suggestedFadeInMs;
    track.fadeOutMs ??= found.suggestedFadeOutMs;
    track.overlapNextMs ??= found.suggestedOverlapMs;
    for (const k of ['cueInMs', 'cueOutMs', 'fadeInMs', 'fadeOutMs', 'overlapNextMs'] as const) {
      if (track[k] === undefined) delete track[k];
    }
    return normalizeTrackCues(track);
  });
  return changed ? next : list;
}

export function twoDigitTime(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export type CommandKind = 'pause' | 'stop' | 'loop' | 'overlay' | 'time-marker';

// A new command row; loops and overlays need a media item (else the refusal text is thrown).
export function commandTemplate(kind: CommandKind, id: string, media?: MediaItem, at = '00:00:00'): PlaylistEntry {
  switch (kind) {
    case 'pause':
      return { id, kind, durationMs: 5000, label: 'Пауза 5 секунд' };
    case 'stop':
      return { id, kind, fadeMs: 2000, label: 'Остановка с плавным выходом' };
    case 'time-marker':
      return { id, kind, at, mode: 'soft', label: 'Мягкая отметка времени' };
    case 'loop':
      if (!media) throw new Error('Выберите аудиофайл подложки в медиатеке.');
      return { id, kind, media, maxDurationMs: 180_000, label: `${media.title} · циклом` };
    case 'overlay':
      if (!media) throw new Error('Выберите аудиофайл джингла в медиатеке.');
      return { id, kind, media, duckingDb: -10, label: `${media.title} · поверх` };
  }
}

export function insertCommandAfter(list: readonly PlaylistEntry[], row: PlaylistEntry, afterId: string | null) {
  const at = list.findIndex((e) => e.id === afterId);
  return insertEntries(list, [row], at < 0 ? list.length : at + 1);
}

export interface RowTexts {
  type: string;
  title: string;
  titleValues?: Record<string, string | number>;
  subtitle: string;
  subtitleValues?: Record<string, string | number>;
  transition: string;
  transitionValues?: Record<string, string | number>;
}

function seconds(ms: number, language: UiLanguage): string {
  return formatDecimal(ms / 1000, 1, language);
}

// Keys (Russian) with their values; the pane translates them.
export function rowTexts(entry: PlaylistEntry, language: UiLanguage): RowTexts {
  switch (entry.kind) {
    case 'track': {
      const m = entry.media;
      const bitrate = m.sourceBitrateKbps ? m.sourceBitrateKbps : null;
      const khz = m.sampleRateHz ? formatDecimal(m.sampleRateHz / 1000, [0, 3], language) : null;
      const subtitle =
        bitrate !== null && khz !== null
          ? '{0} · {1} кбит/с · {2} кГц'
          : bitrate !== null
            ? '{0} · {1} кбит/с'
            : khz !== null
              ? '{0} · {2} кГц'
              : '{0}';
      const overlap = entry.overlapNextMs ?? 0;
      const fade = entry.fadeOutMs ?? 0;
      return {
        type: 'ТРЕК',
        title: `${m.artist} — ${m.title}`,
        subtitle,
        subtitleValues: { 0: m.codec, 1: bitrate ?? '', 2: khz ?? '' },
        ...(overlap > 0
          ? { transition: 'XFade {0} c', transitionValues: { 0: seconds(overlap, language) } }
          : fade > 0
            ? { transition: 'Fade {0} c', transitionValues: { 0: seconds(fade, language) } }
            : { transition: 'Авто' }),
      };
    }
    case 'overlay': {
      const start = validOverlayStart(entry);
      return {
        type: 'ПОВЕРХ',
        title: entry.label ?? entry.media.title,
        subtitle: '{0} · музыка тише на {1} dB',
        subtitleValues: { 0: entry.media.title, 1: Math.abs(entry.duckingDb) },
        transition: start ? `+${formatDuration(start.offsetMs)}` : 'По очереди',
      };
    }
    case 'loop':
      return {
        type: 'ЦИКЛ',
        title: entry.label ?? entry.media.title,
        subtitle: entry.media.title,
        transition: finite(entry.maxDurationMs) ? 'до {0}' : 'до команды',
        transitionValues: finite(entry.maxDurationMs) ? { 0: formatDuration(entry.maxDurationMs) } : undefined,
      };
    case 'pause':
      return {
        type: 'ПАУЗА',
        title: entry.label ?? 'Пауза',
        subtitle: 'Тишина заданной длительности',
        transition: formatDuration(entry.durationMs),
      };
    case 'stop':
      return {
        type: 'СТОП',
        title: entry.label ?? 'Остановить воспроизведение',
        subtitle: 'Передать управление ведущему',
        transition: `Fade ${entry.fadeMs / 1000} c`,
      };
    case 'time-marker':
      return {
        type: 'ВРЕМЯ',
        title: entry.label ?? 'Отметка {0}',
        subtitle: entry.mode === 'hard' ? 'Точный старт' : 'Мягкий старт',
        transition: entry.at,
        titleValues: entry.label ? undefined : { 0: entry.at },
      };
  }
}

export interface PlanInputs {
  now: number;
  activeId: string | null;
  positionMs: number;
  actualStarts: ReadonlyMap<string, number>;
  activeDurationMs?: number;
  paused: boolean;
  stopAfter: boolean;
  commandUntil?: number;
}

export interface PlannedTimes {
  starts: Map<string, number | null>;
  endMs: number | null;
}

export function plannedStarts(list: readonly PlaylistEntry[], input: PlanInputs): PlannedTimes {
  const starts = new Map<string, number | null>();
  const a = input.activeId === null ? -1 : list.findIndex((e) => e.id === input.activeId);
  let cursor: number | null = a >= 0 ? input.now - Math.max(0, input.positionMs) : input.now;
  for (let i = 0; i < Math.max(0, a); i++) starts.set(list[i].id, input.actualStarts.get(list[i].id) ?? null);
  for (let i = Math.max(0, a); i < list.length; i++) {
    const entry = list[i];
    if (validOverlayStart(entry)) continue;
    const active = i === a;
    const start: number | null = active ? (input.actualStarts.get(entry.id) ?? cursor) : cursor;
    starts.set(entry.id, start);
    if (cursor === null) continue;
    const knownActive = active && entry.kind === 'track' && finite(input.activeDurationMs);
    const duration = knownActive ? input.activeDurationMs! : entryDurationMs(entry);
    const blocks =
      entry.kind === 'stop' ||
      entry.kind === 'time-marker' ||
      duration === null ||
      (entry.kind === 'track' && !(knownActive ? duration > 0 : entry.media.durationMs > 0)) ||
      (active && (input.paused || input.stopAfter));
    if (blocks) {
      cursor = null;
      continue;
    }
    if (active && finite(input.commandUntil)) {
      cursor = Math.max(input.now, input.commandUntil);
    } else {
      cursor = cursor + duration - entryOverlapMs(entry, list[i + 1]);
    }
  }
  for (const entry of list) {
    const start = validOverlayStart(entry);
    if (!start) continue;
    const actual = input.actualStarts.get(entry.id);
    const anchor = starts.get(start.trackId);
    starts.set(entry.id, actual ?? (anchor === null || anchor === undefined ? null : anchor + start.offsetMs));
  }
  return { starts, endMs: cursor };
}

// Keeps the previous values that moved by at most 500 ms, so the shown times do not jitter.
// Whether two plans give every row and the end the same time.
export function samePlan(a: PlannedTimes, b: PlannedTimes): boolean {
  if (a.endMs !== b.endMs || a.starts.size !== b.starts.size) return false;
  for (const [id, value] of b.starts) if (!a.starts.has(id) || a.starts.get(id) !== value) return false;
  return true;
}

export function steadyPlan(previous: PlannedTimes | null, next: PlannedTimes, comparable: boolean): PlannedTimes {
  if (!previous || !comparable) return next;
  const keep = (a: number | null | undefined, b: number | null) =>
    a !== null && a !== undefined && b !== null && Math.abs(a - b) <= 500 ? a : b;
  const starts = new Map<string, number | null>();
  for (const [id, value] of next.starts) starts.set(id, keep(previous.starts.get(id), value));
  return { starts, endMs: keep(previous.endMs, next.endMs) };
}

// ---- in-track overlays -----------------------------------------------------------------------------

export class OverlayScheduler {
  trackId = '';
  fired = new Set<string>();

  reset(trackId: string): void {
    this.trackId = trackId;
    this.fired = new Set();
  }

  seek(list: readonly PlaylistEntry[], trackId: string, positionMs: number): void {
    if (trackId !== this.trackId) this.reset(trackId);
    for (const entry of list) {
      const start = validOverlayStart(entry);
      if (start && start.trackId === trackId && start.offsetMs <= positionMs) this.fired.add(entry.id);
    }
  }

  due(list: readonly PlaylistEntry[], trackId: string, positionMs: number, durationMs: number): OverlayEntry[] {
    if (trackId !== this.trackId) this.reset(trackId);
    if (!finite(positionMs) || !finite(durationMs) || durationMs <= 0) return [];
    const due: OverlayEntry[] = [];
    for (const entry of list) {
      const start = validOverlayStart(entry);
      if (!start || start.trackId !== trackId || this.fired.has(entry.id)) continue;
      if (start.offsetMs < durationMs && start.offsetMs <= positionMs) {
        this.fired.add(entry.id);
        due.push(entry as OverlayEntry);
      }
    }
    return due;
  }
}

// ---- crossfade planner -----------------------------------------------------------------------------

export interface CrossfadePlan {
  requestKey: string;
  nextPath: string;
  overlapMs: number;
  fadeOutMs: number;
  fadeInMs: number;
  cueInMs: number;
  cueOutMs: number;
}

export function planCrossfade(
  list: readonly PlaylistEntry[],
  currentPath: string | null | undefined,
  positionMs: number,
  durationMs: number,
  leadMs = 180,
  currentIndex?: number,
  nextIndex?: number,
): CrossfadePlan | null {
  if (!currentPath || !finite(durationMs) || durationMs <= 0 || !finite(positionMs)) return null;
  const isCurrent = (e: PlaylistEntry | undefined): e is TrackEntry =>
    e?.kind === 'track' && e.media.nativePath === currentPath;
  let ci = currentIndex !== undefined && isCurrent(list[currentIndex]) ? currentIndex : -1;
  if (ci < 0) ci = list.findIndex(isCurrent);
  if (ci < 0) return null;
  const current = list[ci] as TrackEntry;
  const overlap = clampMs(current.overlapNextMs ?? 0, 0, Math.min(MAX_OVERLAP_MS, durationMs));
  if (overlap === 0) return null;
  const next = list[nextIndex ?? ci + 1];
  if (next?.kind !== 'track' || !next.media.nativePath) return null;
  const nd = next.media.durationMs;
  if (!finite(nd) || nd <= 0) return null;
  const d = clampMs(nd);
  const cueIn = clampMs(next.cueInMs, 0, d);
  const cueOut = clampMs(next.cueOutMs, d, d);
  const span = cueOut - cueIn;
  if (span <= 0) return null;
  const p = Math.min(overlap, span);
  if (durationMs - positionMs > p + clampMs(leadMs)) return null;
  return {
    requestKey: `${current.id}:${next.id}:${currentPath}`,
    nextPath: next.media.nativePath,
    overlapMs: p,
    fadeOutMs: current.fadeOutMs === undefined ? p : clampMs(current.fadeOutMs, 0, p),
    fadeInMs: next.fadeInMs === undefined ? Math.min(1000, p) : clampMs(next.fadeInMs, 0, p),
    cueInMs: cueIn,
    cueOutMs: cueOut,
  };
}
