import { describe, expect, it } from 'vitest';
import {
  cuePreview,
  cueSetFromMedia,
  moveCueHandle,
  normalizeCueSet,
  overlayOffsetMs,
  pauseMsFromSeconds,
  secondsToMs,
  trackEditorSave,
  wheelZoomFactor,
  zoomCueView,
  clampCueView,
} from './cueModel';
import type { MediaItem } from '../library/mediaItem';

const set = { cueInMs: 1_000, cueOutMs: 9_000, fadeInMs: 200, fadeOutMs: 500, overlapMs: 900 };

describe('cue sets', () => {
  it('keeps cues 50 ms apart inside the file and fades inside the span', () => {
    expect(
      normalizeCueSet({ cueInMs: 9_990, cueOutMs: 3, fadeInMs: 99_999, fadeOutMs: NaN, overlapMs: 50_000 }, 10_000),
    ).toEqual({
      cueInMs: 9_950,
      cueOutMs: 10_000,
      fadeInMs: 50,
      fadeOutMs: 0,
      overlapMs: 50,
    });
    expect(normalizeCueSet({ ...set, cueOutMs: 200_000, overlapMs: 45_000 }, 100_000).overlapMs).toBe(30_000);
    expect(normalizeCueSet({ cueInMs: 0, cueOutMs: 10, fadeInMs: 0, fadeOutMs: 0, overlapMs: 0 }, 10).cueOutMs).toBe(
      50,
    );
    expect(normalizeCueSet({ ...set, fadeInMs: 40_000, cueOutMs: 100_000 }, 100_000, 30_000).fadeInMs).toBe(30_000);
  });

  it('drags OUT before IN to 50 ms after IN, and IN past OUT to 50 ms before it', () => {
    expect(moveCueHandle(set, 'out', 200, 10_000).cueOutMs).toBe(1_050);
    expect(moveCueHandle(set, 'in', 9_500, 10_000).cueInMs).toBe(8_950);
    expect(moveCueHandle(set, 'fade-in', 1_700, 10_000).fadeInMs).toBe(700);
    expect(moveCueHandle(set, 'fade-out', 7_000, 10_000).fadeOutMs).toBe(2_000);
  });

  it('starts from the media defaults, else the analysis, else the whole file', () => {
    const media = {
      id: 'm',
      durationMs: 60_000,
      audibleStartMs: 300,
      suggestedFadeOutMs: 800,
      defaultFadeInMs: 100,
    } as unknown as MediaItem;
    expect(cueSetFromMedia(media, 60_000)).toEqual({
      cueInMs: 300,
      cueOutMs: 60_000,
      fadeInMs: 100,
      fadeOutMs: 800,
      overlapMs: 0,
    });
  });
});

describe('view and preview', () => {
  it('zooms around the pointer and keeps the view inside the file', () => {
    const v = zoomCueView({ startMs: 0, lengthMs: 60_000 }, 0.5, 30_000, 60_000);
    expect(v).toEqual({ startMs: 15_000, lengthMs: 30_000 });
    expect(clampCueView({ startMs: -5, lengthMs: 100 }, 60_000)).toEqual({ startMs: 0, lengthMs: 500 });
    expect(clampCueView({ startMs: 59_000, lengthMs: 5_000 }, 60_000)).toEqual({ startMs: 55_000, lengthMs: 5_000 });
    expect(wheelZoomFactor(100, 0)).toBeCloseTo(Math.exp(0.2));
    expect(wheelZoomFactor(3, 1)).toBeCloseTo(Math.exp(0.096));
    expect(wheelZoomFactor(1, 2)).toBeCloseTo(Math.exp(0.8));
  });

  it('plays from the cursor inside the cues, at most two minutes', () => {
    const long = { ...set, cueOutMs: 300_000 };
    expect(cuePreview('/a.wav', long, 0)).toMatchObject({ startMs: 1_000, endMs: 121_000 });
    expect(cuePreview('/a.wav', set, 20_000)).toMatchObject({ startMs: 8_999, endMs: 9_000 });
    expect(cuePreview('/a.wav', set, 5_000).clips).toEqual([
      { path: '/a.wav', startMs: 1_000, cueInMs: 1_000, cueOutMs: 9_000, fadeInMs: 200, fadeOutMs: 500, gain: 1 },
    ]);
  });
});

describe('dialog values', () => {
  it.each([
    ['1.5', 1_500],
    ['2,25', 2_250],
    ['abc', 0],
    ['-3', 0],
    ['100000', 86_400_000],
  ])('%s s is %d ms', (text, ms) => {
    expect(secondsToMs(text)).toBe(ms);
  });

  it('stores a 0.05 s pause as 100 ms and clamps the track editor', () => {
    expect(pauseMsFromSeconds(0.05)).toBe(100);
    expect(pauseMsFromSeconds(5_000)).toBe(3_600_000);
    expect(
      trackEditorSave({ cueInMs: 9_000, cueOutMs: 100, fadeInMs: 40_000, fadeOutMs: 1, overlapMs: -1 }, 5_000),
    ).toEqual({
      cueInMs: 5_000,
      cueOutMs: 5_000,
      fadeInMs: 30_000,
      fadeOutMs: 1,
      overlapNextMs: 0,
      transitionEdited: true,
    });
    expect(overlayOffsetMs(9_999.6, 10_000)).toBe(9_900);
    expect(overlayOffsetMs(5, 50)).toBe(0);
  });
});
