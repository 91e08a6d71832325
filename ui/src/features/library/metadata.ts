// Artist and title from file names and damaged tags, user tags, the library search and the status and
// provenance texts of the music library. Pure functions; texts are Russian keys for `translate`.
// Contract: parseFileNameTitle, parseMediaFileName, codecFromFileName, repairMojibake,
// repairTrackMetadata, normalizeTags, matchesCatalogSearch, analysisStatusText, countAnalysisStates,
// formatTrackDuration, bpmSourceText, keySourceText, defaultTagSuggestions, readTagVocabulary,
// TAG_VOCABULARY_KEY.
import { formatDecimal } from '../../i18n/numbers';
import { displayPathText } from '../../shared/pathText';
import { UNKNOWN_ARTIST, type MediaCodec, type MediaItem } from './mediaItem';

export const TAG_VOCABULARY_KEY = 'vlvc-library-tags-v1';

export const defaultTagSuggestions: readonly string[] = [
  'Быстрая',
  'Медленная',
  'Ретро',
  'Хит',
  'Русская',
  'Зарубежная',
  'Женский вокал',
  'Мужской вокал',
  'Инструментальная',
];

const SPACED_DASH = /\s+[-\u2013\u2014]\s+/;

function fileStem(path: string): string {
  const name = displayPathText(path).slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(0, dot) : name).trim();
}

export interface FileNameTitle {
  title: string;
  artist?: string;
  hint: string;
}

export function parseFileNameTitle(path: string): FileNameTitle {
  const stem = fileStem(path);
  const match = SPACED_DASH.exec(stem);
  if (match) {
    const artist = stem.slice(0, match.index).trim();
    const title = stem.slice(match.index + match[0].length).trim();
    if (artist !== '' && title !== '') return { title, artist, hint: stem };
  }
  return { title: stem, hint: stem };
}

export function parseMediaFileName(path: string): { title: string; artist: string } {
  const parsed = parseFileNameTitle(path);
  return { title: parsed.title, artist: parsed.artist ?? UNKNOWN_ARTIST };
}

const CODECS: readonly MediaCodec[] = ['MP3', 'AAC', 'FLAC', 'WAV', 'OGG'];

export function codecFromFileName(path: string): MediaCodec {
  const dot = path.lastIndexOf('.');
  const ext = dot >= 0 ? path.slice(dot + 1).toUpperCase() : '';
  return (CODECS as readonly string[]).includes(ext) ? (ext as MediaCodec) : 'UNKNOWN';
}

// Words: letters, digits and the four Latin-1 signs that stand for Ё, ё, Ч and ч in Windows-1251.
const WORD = /[\p{L}\p{N}\u00a8\u00b8\u00d7\u00f7]+/gu;
const CYRILLIC = /[А-яЁё]/;
const CYRILLIC_ALL = /[А-яЁё]/g;
const VOWEL = /[аеёиоуыэюяАЕЁИОУЫЭЮЯ]/;
const CONSONANT = /[бвгджзйклмнпрстфхцчшщБВГДЖЗЙКЛМНПРСТФХЦЧШЩ]/;
const LOWER_CYRILLIC = /[а-яё]/;

function mapWindows1251(word: string): string | null {
  let out = '';
  for (const ch of word) {
    const code = ch.codePointAt(0)!;
    if (code >= 192 && code <= 255) out += String.fromCodePoint(1040 + code - 192);
    else if (code === 168) out += 'Ё';
    else if (code === 184) out += 'ё';
    else if (code < 128) out += ch;
    else return null;
  }
  return out;
}

// A Windows-1251 text that was read as Latin-1, restored word by word where the result looks Russian.
// Only Latin-1 letters and signs can turn into Cyrillic ones; a text without them has nothing to repair.
const REPAIRABLE = /[\u00a8\u00b8\u00c0-\u00ff]/;

export function repairMojibake(text: string, hint: string): string {
  if (!REPAIRABLE.test(text)) return text;
  const hintWords = new Set((hint.match(WORD) ?? []).map((w) => w.toLowerCase()));
  return text.replace(WORD, (word) => {
    if (CYRILLIC.test(word)) return word;
    const candidate = mapWindows1251(word);
    if (candidate === null) return word;
    const letters = (candidate.match(CYRILLIC_ALL) ?? []).length;
    const length = [...word].length;
    if (letters >= 2 && hintWords.has(candidate.toLowerCase())) return candidate;
    if (
      letters >= 4 &&
      letters / length >= 0.8 &&
      VOWEL.test(candidate) &&
      CONSONANT.test(candidate) &&
      LOWER_CYRILLIC.test(candidate)
    )
      return candidate;
    return word;
  });
}

// eslint-disable-next-line no-control-regex
const BAD_TITLE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffd]/;

export function repairTrackMetadata<T extends MediaItem>(item: T): T {
  if (item.metadataEdited) return item;
  const fromName = parseFileNameTitle(item.nativePath ?? item.path);
  let title = repairMojibake(item.title, fromName.hint);
  let artist = repairMojibake(item.artist, fromName.hint);
  const album = item.album === undefined ? undefined : repairMojibake(item.album, fromName.hint);
  if ((title.trim() === '' || BAD_TITLE.test(title)) && fromName.title !== '' && !BAD_TITLE.test(fromName.title))
    title = fromName.title;
  if ((artist.trim() === '' || artist === UNKNOWN_ARTIST) && fromName.artist !== undefined) artist = fromName.artist;
  if (title === item.title && artist === item.artist && album === item.album) return item;
  const repaired = { ...item, title, artist };
  if (album !== undefined) repaired.album = album;
  return repaired;
}

// Russian lower-casing has no rules beyond the root mapping, which is much faster than a locale lookup.
export const lowerRu = (text: string) => text.toLowerCase();

export function normalizeTags(tags: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of tags) {
    if (typeof raw !== 'string') continue;
    const tag = raw.trim().replace(/\s+/g, ' ');
    if (tag === '') continue;
    const key = lowerRu(tag);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(tag);
  }
  return out;
}

export function catalogSearchText(item: MediaItem): string {
  return lowerRu(
    [
      item.artist,
      item.title,
      item.album ?? '',
      item.genre ?? '',
      item.year ?? '',
      item.comment ?? '',
      item.nativePath ?? item.path,
      ...(item.tags ?? []),
    ].join(' '),
  );
}

export function queryWords(query: string): string[] {
  const trimmed = lowerRu(query.trim());
  return trimmed === '' ? [] : trimmed.split(/\s+/);
}

export function matchesCatalogSearch(item: MediaItem, query: string, requiredTags: readonly string[] = []): boolean {
  const text = catalogSearchText(item);
  if (!queryWords(query).every((word) => text.includes(word))) return false;
  const own = new Set((item.tags ?? []).map(lowerRu));
  return requiredTags.every((tag) => own.has(lowerRu(tag)));
}

export function analysisStatusText(item: MediaItem, analysingNow: boolean): string {
  if (analysingNow) return 'Анализируется';
  if (item.availability === 'missing') return 'Файл не найден';
  if (item.analysisState === 'error') return 'Ошибка анализа';
  if (item.analysisState !== 'ready' || !(item.durationMs > 0)) return 'Ожидает анализа';
  if (item.bpm !== undefined) return 'Готово';
  return 'Готово · BPM не определён';
}

export function countAnalysisStates(items: readonly MediaItem[]): { ready: number; pending: number; error: number } {
  const counts = { ready: 0, pending: 0, error: 0 };
  for (const item of items) {
    if (item.analysisState === 'error' || item.availability === 'missing') counts.error++;
    else if (item.analysisState === 'ready' && item.durationMs > 0) counts.ready++;
    else counts.pending++;
  }
  return counts;
}

export function formatTrackDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return '—';
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function bpmSourceText(item: MediaItem): string {
  if (item.bpm !== undefined) {
    if (item.bpmSource === 'manual') return 'Поправка пользователя; автоанализ её не заменяет';
    if (item.bpmSource === 'tag') return 'BPM из тегов исходного файла; значение не проверено на слух';
    if (item.bpmSource === 'analysis') return 'Приблизительная оценка BPM; возможен двойной или половинный темп';
    return 'Источник BPM не сохранён; повторите анализ для уточнения';
  }
  if (item.analysisState === 'ready') return 'Темп не определён; это не ошибка воспроизведения';
  return 'BPM появится после анализа, если темп удастся определить';
}

// The key provenance as a Russian key with the algorithm's score (two decimals) for estimated keys;
// the score goes into KEY_SCORE_TEXT and that into the key text's {0}.
export const KEY_SCORE_TEXT = ' · оценка алгоритма {0} (не вероятность точности)';

export function keySourceText(item: MediaItem): { text: string; score: string | null } {
  if (item.musicalKey === undefined)
    return { text: 'Тональность не определена; для речи и сложных записей результата может не быть', score: null };
  if (item.keyEstimated === false) return { text: 'Тональность из тегов исходного файла', score: null };
  if (item.keyEstimated === true) {
    const c = item.keyConfidence;
    const score = typeof c === 'number' && c >= 0 && c <= 1 ? formatDecimal(c, 2) : null;
    return { text: 'Приблизительная оценка тональности{0}', score };
  }
  return { text: 'Источник тональности не сохранён; повторите анализ для уточнения', score: null };
}

export function readTagVocabulary(storage: Pick<Storage, 'getItem'>): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(TAG_VOCABULARY_KEY) ?? '[]');
    return Array.isArray(parsed) ? normalizeTags(parsed.filter((t): t is string => typeof t === 'string')) : [];
  } catch {
    return [];
  }
}
