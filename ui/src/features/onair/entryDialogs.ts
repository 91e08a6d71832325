// The values of the playlist row dialogs: the track editor's start, its analysis values and summary,
// the command dialog's typed fields and the overlay's anchor inside a track; and the request that
// opens a row's dialog from anywhere in the main window (the menu's Insert, the pane's own buttons).
// Contract: trackEditorStart, trackEditorFromAnalysis, silenceText, commandPatch, loopMaxShownMs,
// timeMarkerAt, overlayAnchorState, anchorOverlay, setOverlayOffset, offsetBeyondSpan,
// requestEntryDialog, subscribeEntryDialog.
import { translate, type UiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import type { CueSet } from '../cues/cueModel';
import {
  loopMaxMsFromSeconds,
  overlayOffsetMs,
  pauseMsFromSeconds,
  secondsToMs,
  stopFadeMsFromSeconds,
} from '../cues/cueModel';
import type { MediaItem } from '../library/mediaItem';
import { playableSpanMs, type OverlayEntry, type PlaylistEntry } from './playlistLibrary';
import type { TrackEntry } from '../library/trackCues';

const DEFAULT_FADE_IN = 120;
const DEFAULT_FADE_OUT = 700;
const DEFAULT_OVERLAP = 900;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const mediaDuration = (m: MediaItem) => (finite(m.durationMs) && m.durationMs > 0 ? Math.round(m.durationMs) : 0);

// The editor starts from the row: cue-in or 0, cue-out or the duration, the usual fades and overlap.
export function trackEditorStart(row: TrackEntry): CueSet {
  return {
    cueInMs: row.cueInMs ?? 0,
    cueOutMs: row.cueOutMs ?? mediaDuration(row.media),
    fadeInMs: row.fadeInMs ?? DEFAULT_FADE_IN,
    fadeOutMs: row.fadeOutMs ?? DEFAULT_FADE_OUT,
    overlapMs: row.overlapNextMs ?? DEFAULT_OVERLAP,
  };
}

// "Взять точки из анализа": offered only when the analysis found the audible end.
export function trackEditorFromAnalysis(media: MediaItem): CueSet | null {
  if (!finite(media.audibleEndMs)) return null;
  return {
    cueInMs: media.audibleStartMs ?? 0,
    cueOutMs: media.audibleEndMs ?? mediaDuration(media),
    fadeInMs: media.suggestedFadeInMs ?? DEFAULT_FADE_IN,
    fadeOutMs: media.suggestedFadeOutMs ?? DEFAULT_FADE_OUT,
    overlapMs: media.suggestedOverlapMs ?? DEFAULT_OVERLAP,
  };
}

// A silence of the analysis in seconds with one or two decimals ("0,5 с", "1,25 с"); "—" when unknown.
export function silenceText(ms: number | undefined, language: UiLanguage): string {
  if (!finite(ms)) return '—';
  return translate(language, '{0} с', { 0: formatDecimal(ms / 1000, [1, 2], language) });
}

export type CommandField =
  | { field: 'label'; value: string }
  | { field: 'pauseSeconds'; value: number }
  | { field: 'stopFadeSeconds'; value: number }
  | { field: 'loopMaxSeconds'; value: number }
  | { field: 'media'; value: MediaItem }
  | { field: 'duckingDb'; value: number }
  | { field: 'at'; value: string }
  | { field: 'mode'; value: 'soft' | 'hard' };

// One typed change of the command dialog applied to its row (changes apply at once).
export function commandPatch(entry: PlaylistEntry, change: CommandField): PlaylistEntry {
  switch (change.field) {
    case 'label':
      return { ...entry, label: change.value };
    case 'pauseSeconds':
      return entry.kind === 'pause' ? { ...entry, durationMs: pauseMsFromSeconds(change.value) } : entry;
    case 'stopFadeSeconds':
      return entry.kind === 'stop' ? { ...entry, fadeMs: stopFadeMsFromSeconds(change.value) } : entry;
    case 'loopMaxSeconds':
      return entry.kind === 'loop' ? { ...entry, maxDurationMs: loopMaxMsFromSeconds(change.value) } : entry;
    case 'media':
      return entry.kind === 'loop' || entry.kind === 'overlay' ? { ...entry, media: change.value } : entry;
    case 'duckingDb': {
      if (entry.kind !== 'overlay') return entry;
      const db = finite(change.value) ? Math.round(Math.min(0, Math.max(-30, change.value))) : entry.duckingDb;
      return { ...entry, duckingDb: db };
    }
    case 'at': {
      if (entry.kind !== 'time-marker') return entry;
      const at = timeMarkerAt(change.value);
      return at ? { ...entry, at } : entry;
    }
    case 'mode':
      return entry.kind === 'time-marker' ? { ...entry, mode: change.value } : entry;
  }
}

// The loop's maximum as shown: the stored one, else the media duration.
export function loopMaxShownMs(entry: Extract<PlaylistEntry, { kind: 'loop' }>): number {
  return entry.maxDurationMs ?? mediaDuration(entry.media);
}

// A typed time of the marker as hours, minutes and seconds of two digits each; null when it is no time.
export function timeMarkerAt(text: string): string | null {
  const m = /^\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$/.exec(text);
  if (!m) return null;
  const [h, min, s] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)];
  if (h > 23 || min > 59 || s > 59) return null;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(h)}:${two(min)}:${two(s)}`;
}

export type AnchorState =
  { kind: 'none' } | { kind: 'missing' } | { kind: 'anchored'; track: TrackEntry; offsetMs: number; spanMs: number };

// Where the overlay starts: in its own row, inside a track of the list, or anchored to a removed track.
export function overlayAnchorState(entry: OverlayEntry, playlist: readonly PlaylistEntry[]): AnchorState {
  if (!entry.start) return { kind: 'none' };
  const track = playlist.find((e): e is TrackEntry => e.kind === 'track' && e.id === entry.start!.trackId);
  if (!track) return { kind: 'missing' };
  return { kind: 'anchored', track, offsetMs: entry.start.offsetMs, spanMs: playableSpanMs(track) };
}

// Choosing a track anchors at offset 0; no track plays the overlay in its own row.
export function anchorOverlay(entry: OverlayEntry, trackId: string | null): OverlayEntry {
  if (!trackId) {
    const rest = { ...entry };
    delete rest.start;
    return rest;
  }
  return { ...entry, start: { trackId, offsetMs: 0 } };
}

export function setOverlayOffset(entry: OverlayEntry, seconds: number | string, spanMs: number): OverlayEntry {
  if (!entry.start) return entry;
  const ms = typeof seconds === 'number' ? seconds * 1000 : secondsToMs(seconds);
  return { ...entry, start: { ...entry.start, offsetMs: overlayOffsetMs(ms, spanMs) } };
}

export function offsetBeyondSpan(offsetMs: number, spanMs: number): boolean {
  return offsetMs >= spanMs;
}

const listeners = new Set<(id: string) => void>();

// Opens the dialog of the row `id` (the track editor for a track, else the command dialog).
export function requestEntryDialog(id: string): void {
  for (const listener of [...listeners]) listener(id);
}

export function subscribeEntryDialog(listener: (id: string) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
