import { describe, expect, it } from 'vitest';
import {
  DEFAULT_NORMALIZATION,
  computeFileGain,
  fileGainChanges,
  panelNumber,
  readNormalizationPreferences,
  wantedFileGains,
} from './fileNormalization';
import type { MediaItem } from '../library/mediaItem';

const track = (lufs: number | undefined, truePeakDb: number | undefined, extra: Partial<MediaItem> = {}) =>
  ({ id: 'x', path: '/m/x.mp3', nativePath: '/m/x.mp3', lufs, truePeakDb, analysisVersion: 5, ...extra }) as MediaItem;

describe('computeFileGain under the defaults', () => {
  it.each([
    ['loud track made quieter', -14, -0.5, -9, 'ready'],
    ['quiet track raised', -30, -10, 7, 'ready'],
    ['raise stopped by the peak ceiling', -35, -3, 1.5, 'peak-limited'],
    ['raise stopped by the largest boost', -40, -20, 12, 'boost-limited'],
  ])('%s', (_name, lufs, peak, db, state) => {
    const result = computeFileGain(track(lufs, peak), DEFAULT_NORMALIZATION);
    expect(result.db).toBeCloseTo(db, 6);
    expect(result.gain).toBeCloseTo(10 ** (db / 20), 6);
    expect(result.state).toBe(state);
  });

  it('answers the linear gain 0.355 for the loud track', () => {
    expect(computeFileGain(track(-14, -0.5), DEFAULT_NORMALIZATION).gain).toBeCloseTo(0.355, 3);
  });

  it.each([
    ['no loudness', track(undefined, -1)],
    ['infinite peak', track(-20, Number.NEGATIVE_INFINITY)],
    ['old analysis', track(-20, -1, { analysisVersion: 3 })],
    ['no analysis version', track(-20, -1, { analysisVersion: undefined })],
  ])('waits for a measurement: %s', (_n, item) => {
    expect(computeFileGain(item, DEFAULT_NORMALIZATION)).toEqual({ gain: 1, db: 0, state: 'pending' });
  });

  it('is off when disabled', () => {
    expect(computeFileGain(track(-14, -0.5), { ...DEFAULT_NORMALIZATION, enabled: false })).toEqual({
      gain: 1,
      db: 0,
      state: 'off',
    });
  });
});

describe('stored preferences', () => {
  const store = (text: string | null) => ({ getItem: () => text });
  it.each([
    ['absent', null, DEFAULT_NORMALIZATION],
    ['unreadable', '{oops', DEFAULT_NORMALIZATION],
    ['target far below', '{"targetLufs":-50}', { ...DEFAULT_NORMALIZATION, targetLufs: -30 }],
    ['off only when exactly false', '{"enabled":0}', DEFAULT_NORMALIZATION],
    [
      'every field clamped',
      '{"enabled":false,"targetLufs":0,"ceilingDb":-9,"maxBoostDb":40}',
      { enabled: false, targetLufs: -9, ceilingDb: -6, maxBoostDb: 12 },
    ],
  ])('%s', (_n, text, expected) => expect(readNormalizationPreferences(store(text))).toEqual(expected));

  it.each([
    ['', 'targetLufs', -30],
    ['abc', 'ceilingDb', -6],
    ['0', 'maxBoostDb', 0],
    ['-40', 'targetLufs', -30],
    ['-0.5', 'ceilingDb', -1],
    ['6.5', 'maxBoostDb', 6.5],
  ] as const)('typed %s into %s', (text, field, value) => expect(panelNumber(text, field)).toBe(value));
});

describe('gain table differences', () => {
  it('sends new and changed entries, then only what changed, and gain 1 for removed files', () => {
    const a = track(-14, -0.5, { id: 'a', nativePath: 'C:/Music/A.mp3', fileSizeBytes: 10 });
    const b = track(-30, -10, { id: 'b', nativePath: 'C:/Music/B.mp3' });
    const first = fileGainChanges(wantedFileGains([a, b], DEFAULT_NORMALIZATION), new Map());
    expect(first.values.map((v) => v.path)).toEqual(['C:/Music/A.mp3', 'C:/Music/B.mp3']);
    expect(first.values[0]).toMatchObject({ fileSize: 10, modifiedMs: null });

    const same = fileGainChanges(wantedFileGains([a, b], DEFAULT_NORMALIZATION), first.next);
    expect(same.values).toEqual([]);

    const removed = fileGainChanges(wantedFileGains([b], DEFAULT_NORMALIZATION), first.next);
    expect(removed.values).toEqual([{ path: 'c:/music/a.mp3', gain: 1, fileSize: null, modifiedMs: null }]);

    const off = fileGainChanges(wantedFileGains([a, b], { ...DEFAULT_NORMALIZATION, enabled: false }), first.next);
    expect(off.values.map((v) => v.gain)).toEqual([1, 1]);
  });
});

describe('the engine kept in step', () => {
  it('sends only differences, retries a refused call and does nothing for an unchanged library', async () => {
    const { NormalizationSync } = await import('./useFileNormalization');
    const calls: number[] = [];
    let refuse = true;
    const sync = new NormalizationSync(async (values) => {
      calls.push(values.length);
      if (refuse) throw 'Слишком много поправок громкости';
    });
    const items = [
      track(-14, -0.5, { id: 'a', nativePath: '/m/a.mp3' }),
      track(-30, -10, { id: 'b', nativePath: '/m/b.mp3' }),
    ];
    expect(await sync.pass(items, DEFAULT_NORMALIZATION)).toBe('Слишком много поправок громкости');
    refuse = false;
    expect(await sync.pass(items, DEFAULT_NORMALIZATION)).toBeNull();
    expect(await sync.pass(items, DEFAULT_NORMALIZATION)).toBeNull();
    expect(await sync.pass([items[0]], DEFAULT_NORMALIZATION)).toBeNull();
    expect(calls).toEqual([2, 2, 1]);
  });
});
