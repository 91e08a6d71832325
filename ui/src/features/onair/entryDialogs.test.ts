import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import { trackEditorSave } from '../cues/cueModel';
import {
  anchorOverlay,
  commandPatch,
  offsetBeyondSpan,
  overlayAnchorState,
  setOverlayOffset,
  silenceText,
  timeMarkerAt,
  trackEditorFromAnalysis,
  trackEditorStart,
  type CommandField,
} from './entryDialogs';
import { commandTemplate, type OverlayEntry, type PlaylistEntry, type TrackEntry } from './playlistLibrary';

const media = (id: string, durationMs: number, extra: Partial<MediaItem> = {}): MediaItem => ({
  id,
  path: `/m/${id}.wav`,
  nativePath: `/m/${id}.wav`,
  title: id,
  artist: 'A',
  durationMs,
  codec: 'WAV',
  kind: 'music',
  ...extra,
});
const track = (id: string, durationMs: number, extra: Partial<TrackEntry> = {}): TrackEntry => ({
  id,
  kind: 'track',
  media: media(id, durationMs),
  ...extra,
});

describe('track editor', () => {
  it('starts from the row, with the usual fades and overlap where the row has none', () => {
    expect(trackEditorStart(track('a', 200_000))).toEqual({
      cueInMs: 0,
      cueOutMs: 200_000,
      fadeInMs: 120,
      fadeOutMs: 700,
      overlapMs: 900,
    });
    expect(trackEditorStart(track('a', 200_000, { cueInMs: 1_000, cueOutMs: 9_000, overlapNextMs: 0 }))).toMatchObject({
      cueInMs: 1_000,
      cueOutMs: 9_000,
      overlapMs: 0,
    });
  });

  it('takes the analysis points only when the audible end is known', () => {
    expect(trackEditorFromAnalysis(media('a', 10_000))).toBeNull();
    expect(trackEditorFromAnalysis(media('a', 10_000, { audibleEndMs: 9_500, suggestedFadeOutMs: 2_000 }))).toEqual({
      cueInMs: 0,
      cueOutMs: 9_500,
      fadeInMs: 120,
      fadeOutMs: 2_000,
      overlapMs: 900,
    });
  });

  it('saves the cues inside the file and fades and overlap up to 30 s, marked as set by hand', () => {
    expect(
      trackEditorSave({ cueInMs: 12_000, cueOutMs: 4_000, fadeInMs: 31_000, fadeOutMs: 0, overlapMs: 45_000 }, 10_000),
    ).toEqual({
      cueInMs: 10_000,
      cueOutMs: 10_000,
      fadeInMs: 30_000,
      fadeOutMs: 0,
      overlapNextMs: 30_000,
      transitionEdited: true,
    });
  });

  it.each([
    [undefined, 'ru', '—'],
    [500, 'ru', '0,5 с'],
    [1_250, 'ru', '1,25 с'],
    [1_257, 'ru', '1,26 с'],
    [1_257, 'en', '1.26 s'],
    [2_000, 'en', '2.0 s'],
  ] as const)('shows a silence of %s ms in %s as %s', (ms, language, text) => {
    expect(silenceText(ms, language)).toBe(text);
  });
});

describe('command dialog', () => {
  const pause = commandTemplate('pause', 'p') as PlaylistEntry;
  const stop = commandTemplate('stop', 's');
  const loop = commandTemplate('loop', 'l', media('bed', 60_000));
  const marker = commandTemplate('time-marker', 'm', undefined, '10:00:00');
  const overlay = commandTemplate('overlay', 'o', media('id', 5_000));

  const cases: [string, PlaylistEntry, CommandField, Partial<Record<string, unknown>>][] = [
    ['a pause of 0.05 s is stored as 100 ms', pause, { field: 'pauseSeconds', value: 0.05 }, { durationMs: 100 }],
    ['a pause above an hour is an hour', pause, { field: 'pauseSeconds', value: 5_000 }, { durationMs: 3_600_000 }],
    ['a pause of 2.5 s', pause, { field: 'pauseSeconds', value: 2.5 }, { durationMs: 2_500 }],
    ['a stop fade above 30 s is 30 s', stop, { field: 'stopFadeSeconds', value: 45 }, { fadeMs: 30_000 }],
    ['a stop fade of 0', stop, { field: 'stopFadeSeconds', value: 0 }, { fadeMs: 0 }],
    ['a loop maximum below 1 s is 1 s', loop, { field: 'loopMaxSeconds', value: 0.2 }, { maxDurationMs: 1_000 }],
    [
      'a loop maximum above a day is a day',
      loop,
      { field: 'loopMaxSeconds', value: 1e9 },
      { maxDurationMs: 86_400_000 },
    ],
    ['ducking below −30 dB is −30', overlay, { field: 'duckingDb', value: -45 }, { duckingDb: -30 }],
    ['ducking above 0 dB is 0', overlay, { field: 'duckingDb', value: 3 }, { duckingDb: 0 }],
    ['a marker time with seconds', marker, { field: 'at', value: '07:05:09' }, { at: '07:05:09' }],
    ['a marker time without seconds gets :00', marker, { field: 'at', value: '7:05' }, { at: '07:05:00' }],
    ['a marker time that is no time keeps the old', marker, { field: 'at', value: '25:00' }, { at: '10:00:00' }],
    ['the marker mode', marker, { field: 'mode', value: 'hard' }, { mode: 'hard' }],
    ['the label', stop, { field: 'label', value: 'Новости' }, { label: 'Новости', fadeMs: 2_000 }],
    ['a pause field leaves a stop alone', stop, { field: 'pauseSeconds', value: 3 }, { fadeMs: 2_000 }],
  ];
  it.each(cases)('%s', (_name, row, change, expected) => {
    expect(commandPatch(row, change)).toMatchObject(expected);
  });

  it.each([
    ['12:30', '12:30:00'],
    ['23:59:59', '23:59:59'],
    ['24:00', null],
    ['12:60', null],
    ['noon', null],
  ])('reads the marker time %s as %s', (text, at) => {
    expect(timeMarkerAt(text)).toBe(at);
  });
});

describe('overlay timing', () => {
  const song = track('song', 200_000, { cueInMs: 10_000, cueOutMs: 70_000 });
  const overlay = commandTemplate('overlay', 'o', media('id', 5_000)) as OverlayEntry;

  it('anchors at offset 0 on a chosen track and plays in its own row without one', () => {
    const anchored = anchorOverlay(overlay, 'song');
    expect(anchored.start).toEqual({ trackId: 'song', offsetMs: 0 });
    expect(overlayAnchorState(anchored, [song, anchored])).toMatchObject({ kind: 'anchored', spanMs: 60_000 });
    expect('start' in anchorOverlay(anchored, null)).toBe(false);
    expect(overlayAnchorState(overlay, [song])).toEqual({ kind: 'none' });
  });

  it('tells a removed anchor track apart', () => {
    expect(overlayAnchorState(anchorOverlay(overlay, 'gone'), [song])).toEqual({ kind: 'missing' });
  });

  it('keeps the offset inside the song, 100 ms before its end', () => {
    const anchored = anchorOverlay(overlay, 'song');
    expect(setOverlayOffset(anchored, 12.34, 60_000).start!.offsetMs).toBe(12_340);
    expect(setOverlayOffset(anchored, 90, 60_000).start!.offsetMs).toBe(59_900);
    expect(setOverlayOffset(anchored, -3, 60_000).start!.offsetMs).toBe(0);
    expect(setOverlayOffset(overlay, 5, 60_000)).toBe(overlay);
  });

  it('warns about an offset at or beyond the span (a song shortened after the anchor was set)', () => {
    expect(offsetBeyondSpan(59_900, 60_000)).toBe(false);
    expect(offsetBeyondSpan(60_000, 60_000)).toBe(true);
  });
});
