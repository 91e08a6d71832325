// Playlist-row arithmetic that drafts, the generator and exports need: lengths, overlaps, totals, list
// moves, copies with new ids and rows that follow their library items.
// Contract: playableSpanMs, entryDurationMs, entryOverlapMs, totalDurationMs, moveEntry, insertEntries,
// formatDuration, entryTitle, entryMedia, entryFromMediaItem, cloneEntriesWithNewIds, refreshEntryMedia.
import type { MediaItem } from '../library/mediaItem';
import { normalizeCatalogPath } from '../library/mediaItem';
import {
  MAX_OVERLAP_MS,
  audibleCueOutMs,
  clampMs,
  normalizeTrackCues,
  type PlaylistEntry,
  type TrackEntry,
} from '../library/trackCues';

export function playableSpanMs(track: TrackEntry): number {
  const t = normalizeTrackCues(track);
  const d = clampMs(t.media.durationMs);
  return Math.max(0, clampMs(t.cueOutMs, d, d) - clampMs(t.cueInMs, 0, d));
}

// null: a row whose length is not known in advance (a loop until a command).
export function entryDurationMs(entry: PlaylistEntry): number | null {
  switch (entry.kind) {
    case 'track':
      return playableSpanMs(entry);
    case 'pause':
      return entry.durationMs;
    case 'loop':
      return entry.maxDurationMs ?? null;
    default:
      return 0;
  }
}

export function entryOverlapMs(entry: PlaylistEntry, next: PlaylistEntry | undefined): number {
  if (entry.kind !== 'track' || next?.kind !== 'track') return 0;
  const wanted = Math.max(0, entry.overlapNextMs ?? 0);
  return Math.round(Math.min(wanted, MAX_OVERLAP_MS, playableSpanMs(entry), playableSpanMs(next)));
}

export function totalDurationMs(list: readonly PlaylistEntry[]): number | null {
  let total = 0;
  for (let i = 0; i < list.length; i++) {
    const d = entryDurationMs(list[i]);
    if (d === null) return null;
    total += d - entryOverlapMs(list[i], list[i + 1]);
  }
  return total;
}

export function moveEntry<E extends { id: string }>(list: readonly E[], id: string, toIndex: number): E[] {
  const from = list.findIndex((e) => e.id === id);
  if (from < 0) return [...list];
  const rest = list.filter((_, i) => i !== from);
  const target = Math.trunc(toIndex) - (from < toIndex ? 1 : 0);
  const at = Math.min(rest.length, Math.max(0, target));
  return [...rest.slice(0, at), list[from], ...rest.slice(at)];
}

export function insertEntries<E>(list: readonly E[], rows: readonly E[], index: number): E[] {
  if (rows.length === 0) return [...list];
  const at = Math.min(list.length, Math.max(0, Math.trunc(Number.isFinite(index) ? index : list.length)));
  return [...list.slice(0, at), ...rows, ...list.slice(at)];
}

export function formatDuration(ms: number | null): string {
  if (ms === null) return '∞';
  const seconds = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function entryMedia(entry: PlaylistEntry): MediaItem | undefined {
  return 'media' in entry ? entry.media : undefined;
}

// Untranslated: callers pass the fixed words through the translator.
export function entryTitle(entry: PlaylistEntry): string {
  const media = entryMedia(entry);
  if (media) return `${media.artist} — ${media.title}`;
  if (entry.label) return entry.label;
  if (entry.kind === 'pause') return 'Пауза';
  if (entry.kind === 'stop') return 'Остановить плейлист';
  if (entry.kind === 'time-marker') return `Отметка времени ${entry.at}`;
  return '';
}

// A preparation row: always a track, cues only where the file's length or its defaults give them.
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

export function cloneEntriesWithNewIds(list: readonly PlaylistEntry[], newId: () => string): PlaylistEntry[] {
  const ids = new Map(list.map((e) => [e.id, newId()]));
  return list.map((entry) => {
    const copy = { ...entry, id: ids.get(entry.id)! } as PlaylistEntry;
    if ('media' in copy && copy.media) {
      const media = { ...copy.media };
      if (media.waveformPeaks) media.waveformPeaks = [...media.waveformPeaks];
      (copy as { media: MediaItem }).media = media;
    }
    if (copy.kind === 'overlay' && copy.start) {
      copy.start = { ...copy.start, trackId: ids.get(copy.start.trackId) ?? copy.start.trackId };
    }
    return copy;
  });
}

// Rows take the library's current item (by id, else by path key); the same list when nothing changed.
export function refreshEntryMedia(list: readonly PlaylistEntry[], library: readonly MediaItem[]): PlaylistEntry[] {
  const byId = new Map(library.map((m) => [m.id, m]));
  const byPath = new Map<string, MediaItem>();
  for (const m of library) if (m.nativePath) byPath.set(normalizeCatalogPath(m.nativePath), m);
  let changed = false;
  const next = list.map((entry) => {
    const media = entryMedia(entry);
    if (!media) return entry;
    const found =
      byId.get(media.id) ?? (media.nativePath ? byPath.get(normalizeCatalogPath(media.nativePath)) : undefined);
    if (!found || found === media) return entry;
    if (JSON.stringify(found) === JSON.stringify(media)) return entry;
    changed = true;
    if (entry.kind !== 'track') return { ...entry, media: found } as PlaylistEntry;
    const track: TrackEntry = { ...entry, media: found };
    if (found.durationMs > 0) {
      if (track.cueInMs === undefined && found.audibleStartMs !== undefined) track.cueInMs = found.audibleStartMs;
      if (track.cueOutMs === undefined) track.cueOutMs = audibleCueOutMs(found, track.cueInMs ?? 0);
    }
    if (track.fadeInMs === undefined && found.suggestedFadeInMs !== undefined) track.fadeInMs = found.suggestedFadeInMs;
    if (track.fadeOutMs === undefined && found.suggestedFadeOutMs !== undefined)
      track.fadeOutMs = found.suggestedFadeOutMs;
    if (track.overlapNextMs === undefined && found.suggestedOverlapMs !== undefined)
      track.overlapNextMs = found.suggestedOverlapMs;
    return normalizeTrackCues(track);
  });
  return changed ? next : (list as PlaylistEntry[]);
}
