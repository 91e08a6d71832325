import { describe, expect, it } from 'vitest';
import { ENGLISH_TEXTS } from '../../i18n/englishTexts';
import type { RadioPlaylistImport } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import { ImportLineError, RADIO_IMPORT_TEXTS, entriesFromImport, withExclusions } from './radioImport';

const item: MediaItem = {
  id: 'm1',
  path: 'a.mp3',
  nativePath: 'C:/Music/a.mp3',
  title: 'A',
  artist: 'B',
  durationMs: 1000,
  codec: 'MP3',
  kind: 'music',
  defaultFadeInMs: 50,
};
const report = (entries: RadioPlaylistImport['entries']): RadioPlaylistImport => ({
  state_file_present: false,
  encoding: 'utf-8',
  entries,
  issues: [],
});
const track = (line: number, path = 'c:\\music\\A.mp3') => ({
  kind: 'track' as const,
  path,
  label: null,
  durationHintMs: null,
  line,
});

describe('radio-automation import', () => {
  it('gives one row per listed line, repeats included, with the library item and the studio fades', () => {
    const rows = entriesFromImport(
      report([
        track(1),
        track(2),
        { kind: 'stop', path: null, label: 'Стоп', durationHintMs: null, line: 3 },
        track(4),
      ]),
      [item],
      () => 'x',
    );
    expect(rows.map((r) => r.kind)).toEqual(['track', 'track', 'stop', 'track']);
    expect(rows[0]).toMatchObject({ id: 'entry-x', media: item, fadeInMs: 50, fadeOutMs: 700, overlapNextMs: 900 });
    expect(rows[2]).toEqual({ id: 'entry-x', kind: 'stop', fadeMs: 0, label: 'Стоп' });
  });

  it('fails whole, naming the line, when a file is no longer in the library', () => {
    expect(() => entriesFromImport(report([track(1), track(7, '/gone.mp3')]), [item])).toThrow(ImportLineError);
    try {
      entriesFromImport(report([track(1), track(7, '/gone.mp3')]), [item]);
    } catch (e) {
      expect((e as ImportLineError).line).toBe(7);
    }
  });

  it('turns excluded files into issues of their line', () => {
    const shown = withExclusions(report([track(1), track(2, '/x/excluded.mp3')]), (p) => p.includes('excluded'));
    expect(shown.entries).toHaveLength(1);
    expect(shown.issues).toEqual([{ line: 2, value: '/x/excluded.mp3', reason: RADIO_IMPORT_TEXTS.excluded }]);
  });

  it('hands only dictionary keys to the translator', () => {
    expect(Object.values(RADIO_IMPORT_TEXTS).filter((t) => !ENGLISH_TEXTS.has(t))).toEqual([]);
  });
});
