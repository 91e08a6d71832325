// The arithmetic of the transition editor: junction values between two tracks kept inside both spans,
// the shared middle track of three, the common timeline (0 is the end of A), gain envelopes, the view,
// the preview range and the opening window of rows.
// Contract: Junction, TransitionTracks, TransitionClip, normalizeJunction, linkJunctions, junctionFromRows,
// timelineClips, clipGain, previewRange, previewSchedule, ScheduledClip, rulerStepMs, transitionWindow,
// PREVIEW_LIMIT_MS, DEFAULT_WINDOW_MS, clampWindow, wheelZoom, viewLeftMs, panRange, MeasuredWave,
// measuredDurations.
import type { PlaylistEntry, TrackEntry } from '../library/trackCues';

export interface Junction {
  outgoingCueInMs: number;
  outgoingCueOutMs: number;
  incomingCueInMs: number;
  incomingCueOutMs: number;
  overlapMs: number;
  fadeOutMs: number;
  fadeInMs: number;
}

export const PREVIEW_LIMIT_MS = 120_000;
export const DEFAULT_WINDOW_MS = 24_000;
const MIN_SPAN = 50;
const MAX_OVERLAP = 30_000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function cues(cueIn: number, cueOut: number, duration: number): [number, number] {
  const d = Math.max(MIN_SPAN, duration);
  const i = Math.round(clamp(num(cueIn, 0), 0, d - MIN_SPAN));
  return [i, Math.round(clamp(num(cueOut, d), i + MIN_SPAN, d))];
}

export function normalizeJunction(j: Junction, durationA: number, durationB: number): Junction {
  const [aIn, aOut] = cues(j.outgoingCueInMs, j.outgoingCueOutMs, durationA);
  const [bIn, bOut] = cues(j.incomingCueInMs, j.incomingCueOutMs, durationB);
  const overlapMs = Math.round(clamp(num(j.overlapMs, 0), 0, Math.min(MAX_OVERLAP, aOut - aIn, bOut - bIn)));
  return {
    outgoingCueInMs: aIn,
    outgoingCueOutMs: aOut,
    incomingCueInMs: bIn,
    incomingCueOutMs: bOut,
    overlapMs,
    fadeOutMs: Math.round(clamp(num(j.fadeOutMs, 0), 0, overlapMs)),
    fadeInMs: Math.round(clamp(num(j.fadeInMs, 0), 0, overlapMs)),
  };
}

// With three tracks both junctions share B's cues: the edited one is normalised first, B's cues are
// copied into the other, and the second overlap fits into what the first leaves of B.
export function linkJunctions(
  edited: 0 | 1,
  junctions: [Junction, Junction],
  durations: [number, number, number],
): [Junction, Junction] {
  let first = junctions[0];
  let second = junctions[1];
  if (edited === 0) {
    first = normalizeJunction(first, durations[0], durations[1]);
    second = { ...second, outgoingCueInMs: first.incomingCueInMs, outgoingCueOutMs: first.incomingCueOutMs };
  } else {
    second = normalizeJunction(second, durations[1], durations[2]);
    first = { ...first, incomingCueInMs: second.outgoingCueInMs, incomingCueOutMs: second.outgoingCueOutMs };
    first = normalizeJunction(first, durations[0], durations[1]);
  }
  second = normalizeJunction(second, durations[1], durations[2]);
  const spanB = first.incomingCueOutMs - first.incomingCueInMs;
  const overlap2 = Math.min(second.overlapMs, Math.max(0, spanB - first.overlapMs));
  second = {
    ...second,
    overlapMs: overlap2,
    fadeOutMs: Math.min(second.fadeOutMs, overlap2),
    fadeInMs: Math.min(second.fadeInMs, overlap2),
  };
  return [first, second];
}

// Junction values from two rows: their cues (else the whole file), the overlap of A (else 900), A's
// fade-out (else 700), B's fade-in (else 120).
export function junctionFromRows(a: TrackEntry, b: TrackEntry, durationA: number, durationB: number): Junction {
  return normalizeJunction(
    {
      outgoingCueInMs: a.cueInMs ?? 0,
      outgoingCueOutMs: a.cueOutMs ?? durationA,
      incomingCueInMs: b.cueInMs ?? 0,
      incomingCueOutMs: b.cueOutMs ?? durationB,
      overlapMs: a.overlapNextMs ?? 900,
      fadeOutMs: a.fadeOutMs ?? 700,
      fadeInMs: b.fadeInMs ?? 120,
    },
    durationA,
    durationB,
  );
}

export interface TransitionClip {
  startMs: number;
  spanMs: number;
  cueInMs: number;
  cueOutMs: number;
  fadeInMs: number;
  fadeOutMs: number;
}

// Clips on the timeline: A ends at 0, B starts at −overlap, C where B ends minus the second overlap.
export function timelineClips(junctions: readonly Junction[]): TransitionClip[] {
  const j1 = junctions[0];
  const j2 = junctions[1];
  const spanA = j1.outgoingCueOutMs - j1.outgoingCueInMs;
  const spanB = j1.incomingCueOutMs - j1.incomingCueInMs;
  const a: TransitionClip = {
    startMs: -spanA,
    spanMs: spanA,
    cueInMs: j1.outgoingCueInMs,
    cueOutMs: j1.outgoingCueOutMs,
    fadeInMs: 0,
    fadeOutMs: j1.fadeOutMs,
  };
  const b: TransitionClip = {
    startMs: -j1.overlapMs,
    spanMs: spanB,
    cueInMs: j1.incomingCueInMs,
    cueOutMs: j1.incomingCueOutMs,
    fadeInMs: j1.fadeInMs,
    fadeOutMs: j2 ? j2.fadeOutMs : 0,
  };
  if (!j2) return [a, b];
  const spanC = j2.incomingCueOutMs - j2.incomingCueInMs;
  const c: TransitionClip = {
    startMs: b.startMs + spanB - j2.overlapMs,
    spanMs: spanC,
    cueInMs: j2.incomingCueInMs,
    cueOutMs: j2.incomingCueOutMs,
    fadeInMs: j2.fadeInMs,
    fadeOutMs: 0,
  };
  return [a, b, c];
}

// The gain at time t within a clip; a fade of 0 counts as none.
export function clipGain(clip: Pick<TransitionClip, 'spanMs' | 'fadeInMs' | 'fadeOutMs'>, t: number): number {
  if (t < 0 || t >= clip.spanMs) return 0;
  const rise = clip.fadeInMs > 0 ? t / clip.fadeInMs : 1;
  const fall = clip.fadeOutMs > 0 ? (clip.spanMs - t) / clip.fadeOutMs : 1;
  return Math.min(1, rise, fall);
}

// What of each clip a preview plays from `range.startMs` to `range.endMs`, for a player that schedules
// the clips itself: when it starts (ms after the preview's start), where in the file, for how long, and
// its gain envelope as points (ms after the preview's start) joined by straight lines. Clips outside
// the range are left out.
export interface ScheduledClip {
  index: number;
  whenMs: number;
  offsetMs: number;
  durationMs: number;
  gain: { atMs: number; gain: number }[];
}

export function previewSchedule(
  clips: readonly TransitionClip[],
  range: { startMs: number; endMs: number },
): ScheduledClip[] {
  const out: ScheduledClip[] = [];
  clips.forEach((clip, index) => {
    const from = Math.max(range.startMs, clip.startMs);
    const to = Math.min(range.endMs, clip.startMs + clip.spanMs);
    if (to <= from) return;
    // The envelope's own shape, without the zero past the clip's end (the clip stops there anyway).
    const level = (t: number) =>
      Math.max(
        0,
        Math.min(
          1,
          clip.fadeInMs > 0 ? t / clip.fadeInMs : 1,
          clip.fadeOutMs > 0 ? (clip.spanMs - t) / clip.fadeOutMs : 1,
        ),
      );
    const t0 = from - clip.startMs;
    const t1 = to - clip.startMs;
    const corners = [clip.fadeInMs, clip.spanMs - clip.fadeOutMs].filter((t) => t > t0 && t < t1);
    const times = [t0, ...[...new Set(corners)].sort((a, b) => a - b), t1];
    out.push({
      index,
      whenMs: from - range.startMs,
      offsetMs: clip.cueInMs + t0,
      durationMs: to - from,
      gain: times.map((t) => ({ atMs: clip.startMs + t - range.startMs, gain: level(t) })),
    });
  });
  return out;
}

export function previewRange(
  junctions: readonly Junction[],
  cursorMs: number | null,
): { startMs: number; endMs: number } {
  const clips = timelineClips(junctions);
  const lastEnd = Math.max(...clips.map((c) => c.startMs + c.spanMs));
  const first = junctions[0];
  const spanA = clips[0].spanMs;
  const lead = Math.min(2_000, spanA - first.overlapMs);
  const wanted = cursorMs ?? -first.overlapMs - lead;
  const startMs = clamp(wanted, clips[0].startMs, lastEnd - 1);
  const junctionEnd = junctions.length > 1 ? clips[1].startMs + clips[1].spanMs : 0;
  const endMs = Math.min(
    lastEnd,
    Math.max(Math.min(lastEnd, junctionEnd + 2_000), startMs + 2_000),
    startMs + PREVIEW_LIMIT_MS,
  );
  return { startMs, endMs };
}

export function rulerStepMs(windowMs: number): number {
  if (windowMs <= 6_000) return 500;
  if (windowMs <= 18_000) return 1_000;
  if (windowMs <= 40_000) return 2_000;
  return 5_000;
}

export function clampWindow(ms: number): number {
  return clamp(ms, 3_000, 96_000);
}

export const viewLeftMs = (windowMs: number, panMs: number) => -0.65 * windowMs + panMs;

// The wheel zooms around the pointer: the pan follows so that the time under it stays.
export function wheelZoom(
  windowMs: number,
  panMs: number,
  deltaY: number,
  pointerFraction: number,
): { windowMs: number; panMs: number } {
  const next = clampWindow(windowMs * Math.exp(clamp(deltaY, -150, 150) * 0.003));
  return { windowMs: next, panMs: panMs + (pointerFraction - 0.65) * (windowMs - next) };
}

export function panRange(clips: readonly TransitionClip[]): { min: number; max: number } {
  const b = clips[1];
  return { min: Math.min(-30_000, clips[0].startMs), max: Math.max(30_000, b.startMs + b.spanMs + 30_000) };
}

const isTrack = (e: PlaylistEntry | undefined): e is TrackEntry => e?.kind === 'track';

// `count` consecutive track rows around the row `id`: tried from the row itself, one before and two
// before; for three rows around a jingle, one before first.
export function transitionWindow(list: readonly PlaylistEntry[], id: string, count: 2 | 3): TrackEntry[] | null {
  const index = list.findIndex((e) => e.id === id);
  if (index < 0) return null;
  const row = list[index];
  const jingle = row.kind === 'track' && row.media.kind === 'jingle';
  const starts = count === 3 && jingle ? [index - 1, index, index - 2] : [index, index - 1, index - 2];
  for (const start of starts) {
    if (start < 0 || start + count > list.length || index < start || index >= start + count) continue;
    const rows = list.slice(start, start + count);
    if (rows.every(isTrack)) return rows as TrackEntry[];
  }
  return null;
}

// What the editor knows of one track's waveform: its measured duration, whether it is still being read
// or failed, and the reading it answers (the editor reads again after each analysis).
export interface MeasuredWave {
  durationMs: number;
  loading: boolean;
  error: string | null;
  reading: number;
}

// The durations that the waveforms measured and the library is to take, as [media id, duration]: from a
// finished waveform of the current reading (one read before the latest analysis speaks for the file as
// it was then, and the analysis has written the file's duration since) that differs from the media
// item's duration and has not been handed on before with that value.
export function measuredDurations(
  waves: readonly MeasuredWave[],
  media: readonly ({ id: string; durationMs: number } | undefined)[],
  reading: number,
  reported: ReadonlyMap<string, number>,
): [string, number][] {
  const out: [string, number][] = [];
  waves.forEach((w, i) => {
    const m = media[i];
    if (!m || w.reading !== reading || w.loading || w.error || !(w.durationMs > 0)) return;
    if (w.durationMs === m.durationMs || reported.get(m.id) === w.durationMs) return;
    if (out.some(([id]) => id === m.id)) return;
    out.push([m.id, w.durationMs]);
  });
  return out;
}
