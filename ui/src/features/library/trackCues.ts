// The parts of the playlist-entry and cart-pad records that the library writes into: the record shapes,
// cue clamping, and the row a library item becomes on the on-air playlist.
// Contract: PlaylistEntry, TrackEntry, CartPad, MAX_MODEL_MS, MAX_OVERLAP_MS, clampMs, audibleCueOutMs,
// normalizeTrackCues, entryFromLibraryItem.
import type { MediaItem } from './mediaItem';

export const MAX_MODEL_MS = 259_200_000;
export const MAX_OVERLAP_MS = 30_000;

interface EntryBase {
  id: string;
  label?: string;
}

export interface TrackEntry extends EntryBase {
  kind: 'track';
  media: MediaItem;
  cueInMs?: number;
  cueOutMs?: number;
  fadeInMs?: number;
  fadeOutMs?: number;
  overlapNextMs?: number;
  transitionEdited?: boolean;
}

export type PlaylistEntry =
  | TrackEntry
  | (EntryBase & { kind: 'pause'; durationMs: number })
  | (EntryBase & { kind: 'loop'; media: MediaItem; maxDurationMs?: number })
  | (EntryBase & {
      kind: 'overlay';
      media: MediaItem;
      duckingDb: number;
      start?: { trackId: string; offsetMs: number };
    })
  | (EntryBase & { kind: 'stop'; fadeMs: number })
  | (EntryBase & { kind: 'time-marker'; at: string; mode: 'soft' | 'hard' });

export interface CartPad {
  id: string;
  key: string;
  name: string;
  media?: MediaItem;
  cueInMs?: number;
  cueOutMs?: number;
  duckingDb: number;
  fadeInMs: number;
  fadeOutMs: number;
  duckAttackMs: number;
  duckReleaseMs: number;
  stopOthers: boolean;
}

export function clampMs(value: unknown, fallback = 0, max = MAX_MODEL_MS): number {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return Math.round(Math.min(max, Math.max(0, v)));
}

export function audibleCueOutMs(media: MediaItem, after = 0): number {
  const duration = clampMs(media.durationMs);
  const end = media.audibleEndMs;
  if (typeof end === 'number' && Number.isFinite(end) && end > after) return clampMs(end, 0, duration);
  return duration;
}

const TRACK_TIME_FIELDS = ['cueInMs', 'cueOutMs', 'fadeInMs', 'fadeOutMs'] as const;

export function normalizeTrackCues<E extends PlaylistEntry>(entry: E): E {
  if (entry.kind !== 'track') return entry;
  const track = entry as TrackEntry;
  const duration = track.media.durationMs;
  if (!(typeof duration === 'number' && Number.isFinite(duration) && duration > 0)) {
    const next: TrackEntry = { ...track };
    let changed = false;
    for (const field of TRACK_TIME_FIELDS) {
      if (track[field] === undefined) continue;
      const v = clampMs(track[field]);
      if (v !== track[field]) changed = true;
      next[field] = v;
    }
    if (track.overlapNextMs !== undefined) {
      const v = clampMs(track.overlapNextMs, 0, MAX_OVERLAP_MS);
      if (v !== track.overlapNextMs) changed = true;
      next.overlapNextMs = v;
    }
    return (changed ? next : entry) as E;
  }
  const d = clampMs(duration);
  const cueIn = clampMs(track.cueInMs, 0, d);
  const raw =
    track.cueOutMs !== undefined && track.cueOutMs <= cueIn ? audibleCueOutMs(track.media, cueIn) : track.cueOutMs;
  const cueOut = clampMs(raw, d, d);
  const span = Math.max(0, cueOut - cueIn);
  const next: TrackEntry = { ...track, cueInMs: cueIn, cueOutMs: Math.max(cueIn, cueOut) };
  if (track.fadeInMs !== undefined) next.fadeInMs = clampMs(track.fadeInMs, 0, span);
  if (track.fadeOutMs !== undefined) next.fadeOutMs = clampMs(track.fadeOutMs, 0, span);
  if (track.overlapNextMs !== undefined)
    next.overlapNextMs = clampMs(track.overlapNextMs, 0, Math.min(span, MAX_OVERLAP_MS));
  return next as E;
}

// A library item added to the on-air playlist: a bed loops for its own length, anything else is a track
// with the item's defaults, else its analysis, else the studio's standard fades.
export function entryFromLibraryItem(media: MediaItem, id: string): PlaylistEntry {
  if (media.kind === 'bed') return { id, kind: 'loop', media, maxDurationMs: media.durationMs };
  const entry: TrackEntry = {
    id,
    kind: 'track',
    media,
    fadeInMs: media.defaultFadeInMs ?? media.suggestedFadeInMs ?? 120,
    fadeOutMs: media.defaultFadeOutMs ?? media.suggestedFadeOutMs ?? 700,
    overlapNextMs: media.defaultOverlapMs ?? media.suggestedOverlapMs ?? 900,
  };
  const cueIn = media.defaultCueInMs ?? media.audibleStartMs;
  if (cueIn !== undefined) entry.cueInMs = cueIn;
  const cueOut = media.defaultCueOutMs ?? (media.durationMs > 0 ? audibleCueOutMs(media) : undefined);
  if (cueOut !== undefined) entry.cueOutMs = cueOut;
  return normalizeTrackCues(entry);
}
