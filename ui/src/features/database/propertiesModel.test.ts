import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import { analysisCueDefaults, changeCueDefault, commonsQuery, exactBpmPatch, splitTagInput } from './propertiesModel';

const item = (extra: Partial<MediaItem>): MediaItem => ({
  id: 'i',
  path: '/m/a.mp3',
  title: 'Title',
  artist: 'Artist',
  durationMs: 200_000,
  codec: 'MP3',
  kind: 'music',
  ...extra,
});

describe('cue defaults', () => {
  it('a cue in of 300 s on a 200 s track with cue out 190 s becomes 189.95 s', () => {
    const d = changeCueDefault(item({ defaultCueOutMs: 190_000 }), 'defaultCueInMs', 300);
    expect(d.defaultCueInMs).toBe(189_950);
    expect(d.defaultCueOutMs).toBe(190_000);
  });

  it.each([
    ['fades limited to the span', 'defaultFadeInMs', 500, { defaultFadeInMs: 10_000 }],
    ['overlap limited to the span', 'defaultOverlapMs', 90, { defaultOverlapMs: 10_000 }],
    ['a negative value is 0', 'defaultFadeOutMs', -4, { defaultFadeOutMs: 0 }],
    ['cue out kept 50 ms after cue in', 'defaultCueOutMs', 0.01, { defaultCueOutMs: 10_050 }],
  ] as const)('%s', (_n, field, seconds, expected) => {
    const base = item({ defaultCueInMs: 10_000, defaultCueOutMs: 20_000 });
    expect(changeCueDefault(base, field, seconds)).toMatchObject(expected);
  });

  it('takes the last analysis with the audible range and suggestions', () => {
    const analysed = item({ audibleStartMs: 300, audibleEndMs: 199_000, suggestedFadeOutMs: 800 });
    expect(analysisCueDefaults(analysed)).toEqual({
      defaultCueInMs: 300,
      defaultCueOutMs: 199_000,
      defaultFadeInMs: 0,
      defaultFadeOutMs: 800,
      defaultOverlapMs: 0,
    });
  });
});

describe('editor inputs', () => {
  it.each([
    ['18', null],
    ['128.5', { bpm: 128.5, bpmSource: 'manual' }],
    ['400', { bpm: 400, bpmSource: 'manual' }],
    ['', null],
    ['abc', null],
  ])('exact BPM %s', (text, patch) => expect(exactBpmPatch(text)).toEqual(patch));

  it('splits a tag input at the separator without blanks or exact duplicates', () => {
    expect(splitTagInput(' Кино ;; Би-2; Кино ;кино', ';')).toEqual(['Кино', 'Би-2', 'кино']);
  });

  it('starts the Commons query from the artist and the album, else the title, cut to 240 characters', () => {
    expect(commonsQuery(item({ album: 'Black' }))).toBe('Artist Black');
    expect(commonsQuery(item({}))).toBe('Artist Title');
    expect([...commonsQuery(item({ artist: 'я'.repeat(300) }))].length).toBe(240);
  });
});
