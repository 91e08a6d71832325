import { describe, expect, it } from 'vitest';
import { translate, type UiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import {
  OverlayScheduler,
  entryOverlapMs,
  formatDuration,
  moveEntry,
  moveEntryBy,
  normalizeTrackCues,
  planCrossfade,
  plannedStarts,
  rowTexts,
  timelineOffsets,
  totalDurationMs,
  type PlaylistEntry,
  type TrackEntry,
} from './playlistLibrary';

const media = (id: string, durationMs: number, extra: Partial<MediaItem> = {}): MediaItem => ({
  id,
  path: `/m/${id}.mp3`,
  nativePath: `/m/${id}.mp3`,
  title: id,
  artist: 'A',
  durationMs,
  codec: 'MP3',
  kind: 'music',
  ...extra,
});
const track = (id: string, durationMs: number, extra: Partial<TrackEntry> = {}): TrackEntry => ({
  id,
  kind: 'track',
  media: media(id, durationMs),
  ...extra,
});

describe('track rows', () => {
  it('replace a cue-out that is not after the cue-in by the audible end', () => {
    const t = normalizeTrackCues({ ...track('a', 200_000), cueInMs: 0, cueOutMs: 0 });
    t.media.audibleEndMs = 195_000;
    expect(normalizeTrackCues({ ...t, cueOutMs: 0 }).cueOutMs).toBe(195_000);
  });

  it.each([
    ['a 60 s span caps at 30 s', 60_000, 30_000],
    ['a 20 s span caps at the span', 20_000, 20_000],
  ])('cap the overlap: %s', (_name, duration, expected) => {
    expect(normalizeTrackCues(track('a', duration, { overlapNextMs: 45_000 })).overlapNextMs).toBe(expected);
  });

  it('overlap only between two tracks, at most the shorter span', () => {
    const a = track('a', 60_000, { overlapNextMs: 8000 });
    expect(entryOverlapMs(a, track('b', 5000))).toBe(5000);
    expect(entryOverlapMs(a, { id: 'p', kind: 'pause', durationMs: 1000 })).toBe(0);
  });

  it('leave the timeline undetermined after a loop without maximum', () => {
    const list: PlaylistEntry[] = [
      track('a', 10_000),
      { id: 'l', kind: 'loop', media: media('l', 5000) },
      track('b', 10_000),
    ];
    expect(totalDurationMs(list)).toBeNull();
    expect(timelineOffsets(list).map((r) => r.offsetMs)).toEqual([0, 10_000, null]);
  });

  it.each([
    [3_599_499, '59:59'],
    [3_599_500, '1:00:00'],
    [null, '∞'],
  ])('format %s as %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it('move the row at index 2 to index 5 to index 4 of the result', () => {
    const list = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id }));
    expect(moveEntry(list, 'c', 5).map((r) => r.id)).toEqual(['a', 'b', 'd', 'e', 'c', 'f']);
  });

  it.each([
    ['b', -1, ['b', 'a', 'c']],
    ['b', 1, ['a', 'c', 'b']],
    ['a', -1, null],
    ['c', 1, null],
    ['x', 1, null],
  ] as const)('swap %s with its neighbour %s', (id, delta, ids) => {
    const list = ['a', 'b', 'c'].map((i) => ({ id: i }));
    expect(moveEntryBy(list, id, delta)?.map((r) => r.id) ?? null).toEqual(ids);
  });
});

describe('planned starts', () => {
  it('follow the active track and stop after a stop row', () => {
    const list: PlaylistEntry[] = [
      track('a', 20_000, { overlapNextMs: 4000 }),
      track('b', 20_000),
      { id: 's', kind: 'stop', fadeMs: 2000 },
      track('c', 20_000),
    ];
    const plan = plannedStarts(list, {
      now: 100_000,
      activeId: 'a',
      positionMs: 5000,
      actualStarts: new Map([['a', 95_000]]),
      activeDurationMs: 20_000,
      paused: false,
      stopAfter: false,
    });
    expect([...plan.starts.values()]).toEqual([95_000, 111_000, 131_000, null]);
    expect(plan.endMs).toBeNull();
  });
});

describe('crossfade planner', () => {
  const list: PlaylistEntry[] = [track('a', 60_000, { overlapNextMs: 4000, fadeOutMs: 9000 }), track('b', 2500)];

  it('plans no longer than the next span, fades clamped to it', () => {
    expect(planCrossfade(list, '/m/a.mp3', 57_319, 60_000, 180, 0, 1)).toBeNull();
    const plan = planCrossfade(list, '/m/a.mp3', 57_320, 60_000, 180, 0, 1)!;
    expect(plan).toMatchObject({ requestKey: 'a:b:/m/a.mp3', overlapMs: 2500, fadeOutMs: 2500, fadeInMs: 1000 });
    expect(plan.cueOutMs).toBe(2500);
  });

  it('keeps a fade-in of 0 and waits until the overlap and the lead remain', () => {
    const withZero: PlaylistEntry[] = [list[0], track('b', 30_000, { fadeInMs: 0 })];
    expect(planCrossfade(withZero, '/m/a.mp3', 55_819, 60_000, 180, 0, 1)).toBeNull();
    expect(planCrossfade(withZero, '/m/a.mp3', 55_820, 60_000, 180, 0, 1)).toMatchObject({
      overlapMs: 4000,
      fadeInMs: 0,
    });
  });
});

describe('in-track overlays', () => {
  const list: PlaylistEntry[] = [
    track('t', 120_000),
    { id: 'o', kind: 'overlay', media: media('o', 3000), duckingDb: -10, start: { trackId: 't', offsetMs: 30_000 } },
  ];

  it('fire once when the position passes the offset', () => {
    const s = new OverlayScheduler();
    expect(s.due(list, 't', 29_900, 120_000)).toEqual([]);
    expect(s.due(list, 't', 30_100, 120_000).map((o) => o.id)).toEqual(['o']);
    expect(s.due(list, 't', 30_350, 120_000)).toEqual([]);
  });

  it('never fire after a seek past them', () => {
    const s = new OverlayScheduler();
    s.seek(list, 't', 40_000);
    expect(s.due(list, 't', 40_250, 120_000)).toEqual([]);
  });
});

describe("a track row's texts as the pane shows them", () => {
  const shown = (entry: PlaylistEntry, language: UiLanguage) => {
    const texts = rowTexts(entry, language);
    return [
      translate(language, texts.subtitle, texts.subtitleValues),
      translate(language, texts.transition, texts.transitionValues),
    ];
  };
  const full = { sourceBitrateKbps: 320, sampleRateHz: 44_100 };
  it.each([
    ['ru', full, { overlapNextMs: 1_500 }, ['MP3 · 320 кбит/с · 44,1 кГц', 'XFade 1,5 c']],
    ['en', full, { overlapNextMs: 1_500 }, ['MP3 · 320 kbps · 44.1 kHz', 'XFade 1.5 s']],
    ['ru', { sourceBitrateKbps: 128 }, { fadeOutMs: 2_000 }, ['MP3 · 128 кбит/с', 'Fade 2,0 c']],
    ['en', { sourceBitrateKbps: 128 }, { fadeOutMs: 2_000 }, ['MP3 · 128 kbps', 'Fade 2.0 s']],
    ['ru', { sampleRateHz: 22_050 }, {}, ['MP3 · 22,05 кГц', 'Авто']],
    ['en', { sampleRateHz: 22_050 }, {}, ['MP3 · 22.05 kHz', 'Auto']],
    ['en', {}, {}, ['MP3', 'Auto']],
  ] as const)('in the %s interface with %j and %j', (language, mediaExtra, rowExtra, texts) => {
    const entry = { ...track('a', 60_000, rowExtra), media: media('a', 60_000, mediaExtra) };
    expect(shown(entry, language)).toEqual(texts);
  });
});
