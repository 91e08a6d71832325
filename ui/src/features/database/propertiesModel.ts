// The media properties editor's rules as plain data: cue defaults with their clamping, the exact tempo,
// the tag input, the Commons query and the applied patch stamp.
// Contract: CueDefaults, cueDefaultsOf, clampCueDefaults, changeCueDefault, analysisCueDefaults,
// exactBpmPatch, splitTagInput, commonsQuery, stampPatch, applyDefaultsToEntries.
import type { MediaItem } from '../library/mediaItem';
import { normalizeTrackCues, type PlaylistEntry } from '../library/trackCues';

export const MIN_CUE_SPAN_MS = 50;
const MAX_DURATION_MS = 259_200_000;
const MAX_OVERLAP_MS = 30_000;

export interface CueDefaults {
  defaultCueInMs: number;
  defaultCueOutMs: number;
  defaultFadeInMs: number;
  defaultFadeOutMs: number;
  defaultOverlapMs: number;
}

export type CueField = keyof CueDefaults;

export function cueDefaultsOf(item: MediaItem): CueDefaults {
  return {
    defaultCueInMs: item.defaultCueInMs ?? item.audibleStartMs ?? 0,
    defaultCueOutMs: item.defaultCueOutMs ?? item.audibleEndMs ?? item.durationMs,
    defaultFadeInMs: item.defaultFadeInMs ?? item.suggestedFadeInMs ?? 0,
    defaultFadeOutMs: item.defaultFadeOutMs ?? item.suggestedFadeOutMs ?? 0,
    defaultOverlapMs: item.defaultOverlapMs ?? item.suggestedOverlapMs ?? 0,
  };
}

const within = (v: number, lo: number, hi: number) => Math.round(Math.min(hi, Math.max(lo, v)));

export function clampCueDefaults(values: CueDefaults, durationMs: number): CueDefaults {
  const d = Math.min(MAX_DURATION_MS, Math.max(MIN_CUE_SPAN_MS, Number.isFinite(durationMs) ? durationMs : 0));
  const cueIn = within(values.defaultCueInMs, 0, d - MIN_CUE_SPAN_MS);
  const cueOut = within(values.defaultCueOutMs, cueIn + MIN_CUE_SPAN_MS, d);
  const span = cueOut - cueIn;
  return {
    defaultCueInMs: cueIn,
    defaultCueOutMs: cueOut,
    defaultFadeInMs: within(values.defaultFadeInMs, 0, span),
    defaultFadeOutMs: within(values.defaultFadeOutMs, 0, span),
    defaultOverlapMs: within(values.defaultOverlapMs, 0, Math.min(MAX_OVERLAP_MS, span)),
  };
}

// One field typed in seconds; a new cue in stays 50 ms before the cue out.
export function changeCueDefault(item: MediaItem, field: CueField, seconds: number): CueDefaults {
  const current = cueDefaultsOf(item);
  let ms = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 1000);
  if (field === 'defaultCueInMs') ms = Math.min(ms, current.defaultCueOutMs - MIN_CUE_SPAN_MS);
  return clampCueDefaults({ ...current, [field]: ms }, item.durationMs);
}

export function analysisCueDefaults(item: MediaItem): CueDefaults {
  return clampCueDefaults(
    {
      defaultCueInMs: item.audibleStartMs ?? 0,
      defaultCueOutMs: item.audibleEndMs ?? item.durationMs,
      defaultFadeInMs: item.suggestedFadeInMs ?? 0,
      defaultFadeOutMs: item.suggestedFadeOutMs ?? 0,
      defaultOverlapMs: item.suggestedOverlapMs ?? 0,
    },
    item.durationMs,
  );
}

export function exactBpmPatch(text: string): Partial<MediaItem> | null {
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || value < 20 || value > 400) return null;
  return { bpm: value, bpmSource: 'manual' };
}

// The tag input: split at the separator, trimmed, empty parts and exact duplicates dropped.
export function splitTagInput(text: string, separator: string): string[] {
  const out: string[] = [];
  for (const part of text.split(separator)) {
    const v = part.trim();
    if (v !== '' && !out.includes(v)) out.push(v);
  }
  return out;
}

export const COMMONS_QUERY_CHARS = 240;

export function commonsQuery(item: MediaItem): string {
  return [...`${item.artist} ${item.album || item.title}`.trim()].slice(0, COMMONS_QUERY_CHARS).join('');
}

export function stampPatch(patch: Partial<MediaItem>, now: Date): Partial<MediaItem> {
  return { ...patch, libraryUpdatedAt: now.toISOString() };
}

// Every on-air track of the same item (by id or path key) takes the item's defaults.
export function applyDefaultsToEntries(
  playlist: readonly PlaylistEntry[],
  item: MediaItem,
  sameItem: (m: MediaItem) => boolean,
): PlaylistEntry[] {
  const d = cueDefaultsOf(item);
  return playlist.map((entry) => {
    if (entry.kind !== 'track' || !sameItem(entry.media)) return entry;
    return normalizeTrackCues({
      ...entry,
      cueInMs: d.defaultCueInMs,
      cueOutMs: d.defaultCueOutMs,
      fadeInMs: d.defaultFadeInMs,
      fadeOutMs: d.defaultFadeOutMs,
      overlapNextMs: d.defaultOverlapMs,
    });
  });
}
