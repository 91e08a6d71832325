// The arithmetic of the cue editor and the entry dialogs: cue sets kept 50 ms apart inside the file,
// the zoomable view, handle moves, the preview range, and the typed values of the dialogs.
// Contract: CueSet, CueHandle, CueView, MIN_SPAN_MS, PREVIEW_LIMIT_MS, cueDuration, normalizeCueSet,
// cueSetFromMedia, mediaDefaultsFromCueSet, moveCueHandle, clampCueView, zoomCueView, wheelZoomFactor,
// cueViewAround, cuePreview, secondsToMs, trackEditorSave, pauseMsFromSeconds, stopFadeMsFromSeconds,
// loopMaxMsFromSeconds, overlayOffsetMs.
import type { MediaItem } from '../library/mediaItem';
import type { PreviewClip } from '../../platform/commands.generated';

export interface CueSet {
  cueInMs: number;
  cueOutMs: number;
  fadeInMs: number;
  fadeOutMs: number;
  overlapMs: number;
}

export type CueHandle = 'in' | 'out' | 'fade-in' | 'fade-out';

export const MIN_SPAN_MS = 50;
export const PREVIEW_LIMIT_MS = 120_000;
const MAX_DURATION_MS = 259_200_000;
const MAX_OVERLAP_MS = 30_000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
// A value that is not a number takes the lower bound.
const bounded = (v: unknown, lo: number, hi: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.round(clamp(v, lo, hi)) : lo;

// The editor's duration: the waveform's, else the item's, at least 50 ms.
export function cueDuration(waveformMs: number | null | undefined, mediaMs: number | null | undefined): number {
  const d = waveformMs && waveformMs > 0 ? waveformMs : (mediaMs ?? 0);
  return Math.max(MIN_SPAN_MS, Number.isFinite(d) ? d : 0);
}

export function normalizeCueSet(set: Partial<CueSet>, duration: number, maxFadeMs = Infinity): CueSet {
  const d = Math.round(clamp(Number.isFinite(duration) ? duration : MIN_SPAN_MS, MIN_SPAN_MS, MAX_DURATION_MS));
  const cueInMs = bounded(set.cueInMs, 0, d - MIN_SPAN_MS);
  const cueOutMs = bounded(set.cueOutMs, cueInMs + MIN_SPAN_MS, d);
  const span = cueOutMs - cueInMs;
  const fadeMax = Math.min(span, maxFadeMs);
  return {
    cueInMs,
    cueOutMs,
    fadeInMs: bounded(set.fadeInMs, 0, fadeMax),
    fadeOutMs: bounded(set.fadeOutMs, 0, fadeMax),
    overlapMs: bounded(set.overlapMs, 0, Math.min(MAX_OVERLAP_MS, span)),
  };
}

const first = (...values: (number | undefined)[]) => values.find((v) => typeof v === 'number' && Number.isFinite(v));

type AnalysisFields = {
  suggestedFadeInMs?: number;
  suggestedFadeOutMs?: number;
  suggestedOverlapMs?: number;
  audibleStartMs?: number;
  audibleEndMs?: number;
};

export function cueSetFromMedia(media: MediaItem, duration: number, maxFadeMs = Infinity): CueSet {
  const m = media as MediaItem & AnalysisFields;
  return normalizeCueSet(
    {
      cueInMs: first(m.defaultCueInMs, m.audibleStartMs) ?? 0,
      cueOutMs: first(m.defaultCueOutMs, m.audibleEndMs) ?? duration,
      fadeInMs: first(m.defaultFadeInMs, m.suggestedFadeInMs) ?? 0,
      fadeOutMs: first(m.defaultFadeOutMs, m.suggestedFadeOutMs) ?? 0,
      overlapMs: first(m.defaultOverlapMs, m.suggestedOverlapMs) ?? 0,
    },
    duration,
    maxFadeMs,
  );
}

export function mediaDefaultsFromCueSet(set: CueSet) {
  return {
    defaultCueInMs: set.cueInMs,
    defaultCueOutMs: set.cueOutMs,
    defaultFadeInMs: set.fadeInMs,
    defaultFadeOutMs: set.fadeOutMs,
    defaultOverlapMs: set.overlapMs,
  };
}

// A handle dragged or moved to `value` (file time in ms).
export function moveCueHandle(
  set: CueSet,
  handle: CueHandle,
  value: number,
  duration: number,
  maxFadeMs = Infinity,
): CueSet {
  const next = { ...set };
  if (handle === 'in') next.cueInMs = Math.min(value, set.cueOutMs - MIN_SPAN_MS);
  else if (handle === 'out') next.cueOutMs = Math.max(value, set.cueInMs + MIN_SPAN_MS);
  else if (handle === 'fade-in') next.fadeInMs = value - set.cueInMs;
  else next.fadeOutMs = set.cueOutMs - value;
  return normalizeCueSet(next, duration, maxFadeMs);
}

export interface CueView {
  startMs: number;
  lengthMs: number;
}

export function clampCueView(view: CueView, duration: number): CueView {
  const lengthMs = clamp(view.lengthMs, Math.min(500, duration), duration);
  return { lengthMs, startMs: clamp(view.startMs, 0, duration - lengthMs) };
}

// Zooming by `factor` (below 1 zooms in) keeps the time under `anchorMs` in place.
export function zoomCueView(view: CueView, factor: number, anchorMs: number, duration: number): CueView {
  const lengthMs = clamp(view.lengthMs * factor, Math.min(500, duration), duration);
  const fraction = view.lengthMs > 0 ? (anchorMs - view.startMs) / view.lengthMs : 0.5;
  return clampCueView({ lengthMs, startMs: anchorMs - fraction * lengthMs }, duration);
}

// Wheel deltas in lines (mode 1) and pages (mode 2) count as 16 and 400 pixels.
export function wheelZoomFactor(deltaY: number, deltaMode: number): number {
  const k = deltaMode === 1 ? 16 : deltaMode === 2 ? 400 : 1;
  return Math.exp(clamp(deltaY * k, -400, 400) * 0.002);
}

// 15 s centred on a time ("К началу", "К концу").
export function cueViewAround(centerMs: number, duration: number): CueView {
  return clampCueView({ lengthMs: 15_000, startMs: centerMs - 7_500 }, duration);
}

export function cuePreview(
  path: string,
  set: CueSet,
  fromMs: number,
): { clips: PreviewClip[]; startMs: number; endMs: number } {
  const startMs = Math.max(set.cueInMs, Math.min(fromMs, set.cueOutMs - 1));
  return {
    clips: [
      {
        path,
        startMs: set.cueInMs,
        cueInMs: set.cueInMs,
        cueOutMs: set.cueOutMs,
        fadeInMs: set.fadeInMs,
        fadeOutMs: set.fadeOutMs,
        gain: 1,
      },
    ],
    startMs,
    endMs: Math.min(set.cueOutMs, startMs + PREVIEW_LIMIT_MS),
  };
}

// Seconds typed in a dialog field: clamped to a day, 0 when not a number.
export function secondsToMs(text: string | number): number {
  const s = typeof text === 'number' ? text : Number(String(text).replace(',', '.'));
  return Number.isFinite(s) ? Math.round(clamp(s, 0, 86_400) * 1000) : 0;
}

export function trackEditorSave(values: CueSet, durationMs: number) {
  const d = Math.max(0, durationMs);
  const cueInMs = clamp(values.cueInMs, 0, d);
  return {
    cueInMs,
    cueOutMs: clamp(values.cueOutMs, cueInMs, d),
    fadeInMs: clamp(values.fadeInMs, 0, MAX_OVERLAP_MS),
    fadeOutMs: clamp(values.fadeOutMs, 0, MAX_OVERLAP_MS),
    overlapNextMs: clamp(values.overlapMs, 0, MAX_OVERLAP_MS),
    transitionEdited: true as const,
  };
}

const fromSeconds = (seconds: number, lo: number, hi: number) =>
  Math.round(clamp(Number.isFinite(seconds) ? seconds * 1000 : lo, lo, hi));

export const pauseMsFromSeconds = (s: number) => fromSeconds(s, 100, 3_600_000);
export const stopFadeMsFromSeconds = (s: number) => fromSeconds(s, 0, 30_000);
export const loopMaxMsFromSeconds = (s: number) => fromSeconds(s, 1_000, 86_400_000);

export function overlayOffsetMs(value: number, spanMs: number): number {
  return clamp(Math.round(Number.isFinite(value) ? value : 0), 0, Math.max(0, spanMs - 100));
}
