import { describe, expect, it } from 'vitest';
import {
  clipGain,
  linkJunctions,
  measuredDurations,
  normalizeJunction,
  previewRange,
  previewSchedule,
  rulerStepMs,
  timelineClips,
  transitionWindow,
  wheelZoom,
  type Junction,
  type MeasuredWave,
} from './transitionModel';
import type { PlaylistEntry } from '../library/trackCues';

const j = (over: Partial<Junction> = {}): Junction => ({
  outgoingCueInMs: 0,
  outgoingCueOutMs: 20_000,
  incomingCueInMs: 0,
  incomingCueOutMs: 20_000,
  overlapMs: 4_000,
  fadeOutMs: 700,
  fadeInMs: 120,
  ...over,
});

describe('junction values', () => {
  it('limits an overlap of 40 s between spans of 20 s and 50 s to 20 s, fades to the overlap', () => {
    const n = normalizeJunction(j({ overlapMs: 40_000, incomingCueOutMs: 50_000, fadeOutMs: 25_000 }), 20_000, 50_000);
    expect(n.overlapMs).toBe(20_000);
    expect(n.fadeOutMs).toBe(20_000);
    expect(normalizeJunction(j({ overlapMs: 40_000 }), 60_000, 60_000).overlapMs).toBe(20_000);
    expect(normalizeJunction(j({ outgoingCueOutMs: 10, outgoingCueInMs: 0 }), 20_000, 20_000).outgoingCueOutMs).toBe(
      50,
    );
  });

  it('with three tracks, a longer first overlap shortens the second so both fit into B', () => {
    const first = j({ overlapMs: 12_000, outgoingCueOutMs: 30_000 });
    const second = j({ overlapMs: 9_000, outgoingCueOutMs: 20_000, incomingCueOutMs: 30_000 });
    const [a, b] = linkJunctions(0, [first, second], [30_000, 20_000, 30_000]);
    expect(a.overlapMs).toBe(12_000);
    expect(b.overlapMs).toBe(8_000);
    expect(b.outgoingCueOutMs).toBe(a.incomingCueOutMs);
    const [, b2] = linkJunctions(1, [a, { ...b, outgoingCueInMs: 5_000 }], [30_000, 20_000, 30_000]);
    expect(b2.overlapMs).toBe(3_000);
  });
});

describe('timeline and gains', () => {
  it('puts A before 0, B at minus the overlap, C where B ends minus the second overlap', () => {
    const clips = timelineClips([j(), j({ overlapMs: 2_000 })]);
    expect(clips.map((c) => c.startMs)).toEqual([-20_000, -4_000, 14_000]);
  });

  it('ramps the gain linearly inside the fades', () => {
    const clip = { spanMs: 10_000, fadeInMs: 1_000, fadeOutMs: 2_000 };
    expect([-1, 0, 500, 5_000, 9_000, 10_000].map((t) => clipGain(clip, t))).toEqual([0, 0, 0.5, 1, 0.5, 0]);
    expect(clipGain({ spanMs: 10, fadeInMs: 0, fadeOutMs: 0 }, 0)).toBe(1);
  });
});

describe('preview range', () => {
  it('plays a two-track junction with a 4 s overlap from -6 s to +2 s', () => {
    expect(previewRange([j()], null)).toEqual({ startMs: -6_000, endMs: 2_000 });
  });

  it('cuts a preview longer than two minutes at the start plus 120 s', () => {
    const long = j({ outgoingCueOutMs: 300_000, incomingCueOutMs: 300_000 });
    const three = [long, j({ outgoingCueOutMs: 300_000, incomingCueOutMs: 300_000 })];
    expect(previewRange(three, -100_000)).toEqual({ startMs: -100_000, endMs: 20_000 });
    expect(previewRange([j()], -50_000).startMs).toBe(-20_000);
  });

  it('steps the ruler and zooms around the pointer', () => {
    expect([6_000, 6_001, 18_000, 40_000, 40_001].map(rulerStepMs)).toEqual([500, 1_000, 1_000, 2_000, 5_000]);
    expect(wheelZoom(24_000, 0, 1_000, 0.65).panMs).toBeCloseTo(0);
    expect(wheelZoom(3_000, 0, -150, 0.5).windowMs).toBe(3_000);
  });
});

describe('preview schedule of a player in the page', () => {
  // Each case: junctions, the range, and per clip played [when, offset in the file, length] with its
  // gain points [ms after the start, gain].
  type Want = { index: number; at: [number, number, number]; gain: [number, number][] }[];
  // The default junction's range, 6 s before the end of A to 2 s after: the end of A fading out, B fading in.
  const defaultPair: Want = [
    {
      index: 0,
      at: [0, 14_000, 6_000],
      gain: [
        [0, 1],
        [5_300, 1],
        [6_000, 0],
      ],
    },
    {
      index: 1,
      at: [2_000, 0, 6_000],
      gain: [
        [2_000, 0],
        [2_120, 1],
        [8_000, 1],
      ],
    },
  ];
  const cases: {
    name: string;
    junctions: Junction[];
    range: { startMs: number; endMs: number };
    want: Want;
  }[] = [
    {
      name: 'the default two-track range: the end of A fading out, B fading in',
      junctions: [j()],
      range: { startMs: -6_000, endMs: 2_000 },
      want: defaultPair,
    },
    {
      name: 'a start inside the fade-out begins at the gain reached there; cues count in the file',
      junctions: [j({ outgoingCueInMs: 1_000, outgoingCueOutMs: 21_000, fadeOutMs: 2_000 })],
      range: { startMs: -1_000, endMs: 1_000 },
      want: [
        {
          index: 0,
          at: [0, 20_000, 1_000],
          gain: [
            [0, 0.5],
            [1_000, 0],
          ],
        },
        {
          index: 1,
          at: [0, 3_000, 2_000],
          gain: [
            [0, 1],
            [2_000, 1],
          ],
        },
      ],
    },
    {
      name: 'three tracks: C, which starts after the range, is left out',
      junctions: [j(), j({ overlapMs: 2_000, fadeOutMs: 1_000 })],
      range: { startMs: -6_000, endMs: 2_000 },
      want: defaultPair,
    },
  ];
  it.each(cases)('$name', ({ junctions, range, want }) => {
    const got = previewSchedule(timelineClips(junctions), range);
    expect(
      got.map((c) => ({
        index: c.index,
        at: [c.whenMs, c.offsetMs, c.durationMs],
        gain: c.gain.map((p) => [p.atMs, Number(p.gain.toFixed(3))]),
      })),
    ).toEqual(want);
  });
});

describe('transitionWindow', () => {
  const media = (kind: string) => ({ id: kind, path: '', title: '', artist: '', durationMs: 1, codec: 'MP3', kind });
  const track = (id: string, kind = 'music') => ({ id, kind: 'track', media: media(kind) }) as PlaylistEntry;
  const pause = (id: string) => ({ id, kind: 'pause', durationMs: 1 }) as PlaylistEntry;

  it('opens from the row itself, else one or two before, and never across a command', () => {
    const list = [track('a'), track('b'), pause('p'), track('c'), track('d')];
    expect(transitionWindow(list, 'a', 2)?.map((r) => r.id)).toEqual(['a', 'b']);
    expect(transitionWindow(list, 'b', 2)?.map((r) => r.id)).toEqual(['a', 'b']);
    expect(transitionWindow(list, 'd', 2)?.map((r) => r.id)).toEqual(['c', 'd']);
    expect(transitionWindow(list, 'p', 2)).toBeNull();
    expect(transitionWindow(list, 'a', 3)).toBeNull();
  });

  it('centres three rows on a jingle', () => {
    const list = [track('a'), track('j', 'jingle'), track('b'), track('c')];
    expect(transitionWindow(list, 'j', 3)?.map((r) => r.id)).toEqual(['a', 'j', 'b']);
    expect(transitionWindow(list, 'b', 3)?.map((r) => r.id)).toEqual(['j', 'b', 'c']);
  });
});

describe('measuredDurations', () => {
  const wave = (durationMs: number, reading: number, over: Partial<MeasuredWave> = {}): MeasuredWave => ({
    durationMs,
    loading: false,
    error: null,
    reading,
    ...over,
  });
  const a = { id: 'a', durationMs: 26_000 };
  const b = { id: 'b', durationMs: 20_000 };
  it.each([
    // The file was analysed at 26 s; the waveform read before the analysis still says 20 s.
    ['a waveform read before the latest analysis', [wave(20_000, 0), wave(20_000, 0)], 1, [], []],
    ['the waveforms read after it, agreeing with it', [wave(26_000, 1), wave(20_000, 1)], 1, [], []],
    ['a waveform after it that finds another length', [wave(27_000, 1), wave(20_000, 1)], 1, [], [['a', 27_000]]],
    ['one still being read', [wave(20_000, 1, { loading: true }), wave(20_000, 1)], 1, [], []],
    ['one that failed', [wave(20_000, 1, { error: 'gone' }), wave(21_000, 1)], 1, [], [['b', 21_000]]],
    ['a value handed on before', [wave(27_000, 1), wave(20_000, 1)], 1, [['a', 27_000]], []],
    ['before any analysis', [wave(30_000, 0), wave(20_000, 0)], 0, [], [['a', 30_000]]],
  ] as const)('%s', (_name, waves, reading, reported, want) => {
    expect(measuredDurations(waves, [a, b], reading, new Map(reported))).toEqual(want);
  });

  it('hands one item shown twice on once', () => {
    expect(measuredDurations([wave(30_000, 0), wave(30_000, 0)], [a, a], 0, new Map())).toEqual([['a', 30_000]]);
  });
});
