import { describe, expect, it } from 'vitest';
import type { MediaItem } from './mediaItem';
import {
  analysisStatusText,
  codecFromFileName,
  countAnalysisStates,
  formatTrackDuration,
  keySourceText,
  matchesCatalogSearch,
  normalizeTags,
  parseFileNameTitle,
  parseMediaFileName,
  repairMojibake,
  repairTrackMetadata,
} from './metadata';

// The Latin-1 reading of a text's Windows-1251 bytes: the damage this repair undoes.
function damaged(text: string): string {
  return [...text]
    .map((ch) => {
      if (ch === 'Ё') return '\u00a8';
      if (ch === 'ё') return '\u00b8';
      const code = ch.codePointAt(0)!;
      return code >= 0x410 && code <= 0x44f ? String.fromCodePoint(code - 1040 + 192) : ch;
    })
    .join('');
}

const item = (over: Partial<MediaItem> = {}): MediaItem => ({
  id: 'i',
  path: '/m/x.mp3',
  title: 'x',
  artist: 'y',
  durationMs: 0,
  codec: 'MP3',
  kind: 'music',
  ...over,
});

describe('mojibake repair', () => {
  it.each<[string, string, string, string]>([
    ['a long Russian word', 'Ìóçûêà', '', 'Музыка'],
    ['a short word without the file name', 'Ðîê', 'song', 'Ðîê'],
    ['a short word the file name contains', 'Ðîê', 'Рок - Хиты', 'Рок'],
    ['a French word', 'Café', '', 'Café'],
    ['a word with a letter above Latin-1', 'Łódź', '', 'Łódź'],
    ['a word already in Cyrillic', 'Ìóçûêà Мир', '', 'Музыка Мир'],
    ['words with Ё and digits, punctuation kept', damaged('Ёлка-2024, ёжики!'), '', 'Ёлка-2024, ёжики!'],
    ['an English title', 'Hello World', '', 'Hello World'],
  ])('%s', (_name, text, hint, expected) => {
    expect(repairMojibake(text, hint)).toBe(expected);
  });

  it('repairs title, artist and album of an item, and leaves edited items alone', () => {
    const broken = item({
      title: damaged('Звезда'),
      artist: damaged('Кино'),
      album: damaged('Группа крови'),
      nativePath: '/m/Кино - Звезда.mp3',
    });
    expect(repairTrackMetadata(broken)).toMatchObject({ title: 'Звезда', artist: 'Кино', album: 'Группа крови' });
    const edited = { ...broken, metadataEdited: true };
    expect(repairTrackMetadata(edited)).toBe(edited);
    const clean = item();
    expect(repairTrackMetadata(clean)).toBe(clean);
  });

  it('takes title and artist from the file name when the tags give none', () => {
    const repaired = repairTrackMetadata(
      item({ title: '', artist: 'Не определён', nativePath: 'C:\\Music\\Artist - Song.mp3' }),
    );
    expect(repaired).toMatchObject({ title: 'Song', artist: 'Artist' });
    expect(repairTrackMetadata(item({ title: 'bad\u0001', path: '/m/Just a title.mp3' })).title).toBe('Just a title');
  });
});

describe('file names', () => {
  it.each<[string, ReturnType<typeof parseFileNameTitle>]>([
    ['/m/Artist - Song.mp3', { title: 'Song', artist: 'Artist', hint: 'Artist - Song' }],
    ['C:\\m\\A – B – C.flac', { title: 'B – C', artist: 'A', hint: 'A – B – C' }],
    ['/m/Jay-Z.mp3', { title: 'Jay-Z', hint: 'Jay-Z' }],
    ['/m/ - Song.wav', { title: '- Song', hint: '- Song' }],
  ])('%s', (path, expected) => {
    expect(parseFileNameTitle(path)).toEqual(expected);
  });

  it('names a file without a split by its stem and the unknown artist', () => {
    expect(parseMediaFileName('/m/track01.mp3')).toEqual({ title: 'track01', artist: 'Не определён' });
  });

  it.each([
    ['a.mp3', 'MP3'],
    ['a.Flac', 'FLAC'],
    ['a.m4a', 'UNKNOWN'],
    ['a.mp4', 'UNKNOWN'],
    ['noext', 'UNKNOWN'],
  ])('%s has the codec %s', (path, codec) => {
    expect(codecFromFileName(path)).toBe(codec);
  });
});

describe('tags and search', () => {
  it('normalises tags: trimmed, single blanks, first spelling wins', () => {
    expect(normalizeTags(['Хит', ' хит ', 'Ретро  70', ''])).toEqual(['Хит', 'Ретро 70']);
  });

  it('matches every query word and every required tag', () => {
    const song = item({ title: 'Большой Хит', artist: 'Группа', tags: ['Ретро'] });
    expect(matchesCatalogSearch(song, 'ретро хит')).toBe(true);
    expect(matchesCatalogSearch(song, 'ретро хит', ['Медленная'])).toBe(false);
    expect(matchesCatalogSearch(song, '', ['ретро'])).toBe(true);
    expect(matchesCatalogSearch(song, 'джаз')).toBe(false);
  });
});

describe('status texts', () => {
  it.each<[string, Partial<MediaItem>, boolean, string]>([
    ['being analysed', { availability: 'missing' }, true, 'Анализируется'],
    ['missing', { availability: 'missing', analysisState: 'ready', durationMs: 5 }, false, 'Файл не найден'],
    ['failed', { analysisState: 'error' }, false, 'Ошибка анализа'],
    ['ready without a duration', { analysisState: 'ready' }, false, 'Ожидает анализа'],
    ['ready with a tempo', { analysisState: 'ready', durationMs: 5, bpm: 100 }, false, 'Готово'],
    ['ready without a tempo', { analysisState: 'ready', durationMs: 5 }, false, 'Готово · BPM не определён'],
  ])('%s', (_name, over, analysing, text) => {
    expect(analysisStatusText(item(over), analysing)).toBe(text);
  });

  it('counts missing files as errors', () => {
    const items = [
      item({ analysisState: 'ready', durationMs: 1 }),
      item({ analysisState: 'ready', durationMs: 1, availability: 'missing' }),
      item({ analysisState: 'error' }),
      item({ analysisState: 'pending' }),
    ];
    expect(countAnalysisStates(items)).toEqual({ ready: 1, pending: 1, error: 2 });
  });

  it.each([
    [0, '—'],
    [3_725_000, '62:05'],
    [59_499, '0:59'],
  ])('%d ms reads %s', (ms, text) => {
    expect(formatTrackDuration(ms)).toBe(text);
  });

  it('shows the key score only for an estimate between 0 and 1', () => {
    expect(keySourceText(item({ musicalKey: 'Am', keyEstimated: true, keyConfidence: 0.456 })).score).toBe('0.46');
    expect(keySourceText(item({ musicalKey: 'Am', keyEstimated: true, keyConfidence: 3 })).score).toBeNull();
    expect(keySourceText(item({ musicalKey: 'Am' })).text).toBe(
      'Источник тональности не сохранён; повторите анализ для уточнения',
    );
  });
});
