// The playlist generator: fills a time span with music from the library in a repeating pattern of
// categories, keeping artists, songs and albums apart; the same template and seed always give the same
// list. Runs inside the generator's web worker; plain code so tests run it directly.
// Contract: GeneratorCategory, GeneratorTemplate, GeneratorRequest, GeneratorResult, GeneratorMessage,
// GeneratorError, GENERATOR_TEMPLATE_KEY, MAX_GENERATED_ENTRIES, defaultCategory, readGeneratorTemplate,
// storedTemplateForm, generatePlaylist, PREVIEW_ROWS, previewRows.
import { translate, type UiLanguage } from '../../i18n/language';
import { isPathUnder, type MediaItem } from '../library/mediaItem';
import { MAX_OVERLAP_MS, entryFromLibraryItem, type TrackEntry } from '../library/trackCues';
import {
  RotationIndex,
  readRotationRules,
  rotationKeys,
  seededRandom,
  type RotationEvent,
  type RotationKeys,
  type RotationReason,
  type RotationRules,
} from '../rotation/rotation';
import { isDateText, isTimeText } from './draftFiles';
import { entryDurationMs, totalDurationMs } from './entryTimeline';

export interface GeneratorCategory {
  name: string;
  tags: string[];
  excludeTags: string[];
  folder: string;
}

export interface GeneratorTemplate {
  title: string;
  date: string;
  startTime: string;
  hours: number;
  seed: string;
  rules: RotationRules;
  categories: GeneratorCategory[];
}

export interface GeneratorRequest {
  language: string;
  options: GeneratorTemplate;
  history: RotationEvent[];
  reservations: RotationEvent[];
  media: MediaItem[];
}

export interface GeneratorResult {
  entries: TrackEntry[];
  starts: number[];
  requestedMs: number;
  durationMs: number;
  complete: boolean;
  warnings: string[];
}

export type GeneratorMessage =
  { type: 'progress'; tracks: number } | { type: 'result'; result: GeneratorResult } | { type: 'error'; error: string };

export class GeneratorError extends Error {}

export const GENERATOR_TEMPLATE_KEY = 'vlvc-generator-template-v1';
export const MAX_GENERATED_ENTRIES = 20_000;
const MAX_CATEGORIES = 48;

export const SPAN_TEXT = 'Укажите дату, время и длительность от 15 минут до 48 часов.';
export const NO_DATE_TEXT = 'Такой даты нет в календаре.';
export const CATEGORIES_TEXT = 'Добавьте от 1 до 48 позиций шаблона.';
export const POSITION_TEXT =
  'Позиция {0}, «{1}»: {2}. Правила не ослаблялись. Попробуйте другой вариант или измените шаблон.';
export const EXCESS_TEXT = 'Последняя песня доиграет за пределами интервала: +{0} сек. Она не обрезана.';
export const LIMIT_TEXT = 'Достигнут предел 20 000 строк; интервал заполнен не полностью.';
export const NO_BOUNDS_TEXT = 'нет треков с допустимыми границами';
export const NO_MUSIC_TEXT = 'нет доступной музыки по фильтрам';
export const REASON_TEXTS: Record<RotationReason, string> = {
  artist: 'повтор исполнителя',
  song: 'повтор песни',
  album: 'повтор альбома',
  metadata: 'не хватает тегов для проверки',
};
const REASON_ORDER: RotationReason[] = ['artist', 'song', 'album', 'metadata'];

type Loose = Record<string, unknown>;
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

export function defaultCategory(): GeneratorCategory {
  return { name: 'Музыка', tags: [], excludeTags: [], folder: '' };
}

function readCategory(value: unknown): GeneratorCategory {
  const v = value && typeof value === 'object' ? (value as Loose) : {};
  return {
    name: typeof v.name === 'string' ? v.name : 'Музыка',
    tags: strings(v.tags),
    excludeTags: strings(v.excludeTags),
    folder: typeof v.folder === 'string' ? v.folder : '',
  };
}

// The stored template with the limits applied; the date and seed are never taken from storage.
export function readGeneratorTemplate(stored: string | null, date: string, seed: string): GeneratorTemplate {
  const template: GeneratorTemplate = {
    title: 'Завтрашний плейлист',
    date,
    startTime: '00:00',
    hours: 24,
    seed,
    rules: readRotationRules(undefined),
    categories: [defaultCategory()],
  };
  let v: Loose;
  try {
    const parsed = JSON.parse(stored ?? 'null');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return template;
    v = parsed as Loose;
  } catch {
    return template;
  }
  if (!Array.isArray(v.categories) || v.categories.length < 1 || v.categories.length > MAX_CATEGORIES) return template;
  if (typeof v.title === 'string') template.title = v.title;
  if (isTimeText(v.startTime)) template.startTime = v.startTime;
  if (typeof v.hours === 'number' && Number.isFinite(v.hours)) template.hours = Math.min(48, Math.max(0.25, v.hours));
  template.rules = readRotationRules(v.rules);
  template.categories = v.categories.map(readCategory);
  return template;
}

export function storedTemplateForm(
  t: GeneratorTemplate,
): Pick<GeneratorTemplate, 'title' | 'startTime' | 'hours' | 'rules' | 'categories'> {
  return { title: t.title, startTime: t.startTime, hours: t.hours, rules: t.rules, categories: t.categories };
}

const normalTag = (tag: string) => tag.trim().replace(/\s+/g, ' ').toLowerCase();

interface Candidate {
  entry: TrackEntry;
  lengthMs: number;
  keys: RotationKeys;
}

function localStart(date: string, time: string): number | null {
  const [y, m, d] = date.split('-').map(Number);
  const [hh, mm] = time.split(':').map(Number);
  const at = new Date(y, m - 1, d, hh, mm);
  if (at.getFullYear() !== y || at.getMonth() !== m - 1 || at.getDate() !== d) return null;
  return at.getTime();
}

function candidateOf(media: MediaItem): Candidate {
  const entry = entryFromLibraryItem(media, '') as TrackEntry;
  return { entry, lengthMs: entryDurationMs(entry) ?? 0, keys: rotationKeys(media) };
}

export function generatePlaylist(
  request: GeneratorRequest,
  progress: (tracks: number) => void = () => {},
): GeneratorResult {
  const lang: UiLanguage = request.language === 'en' ? 'en' : 'ru';
  const tr = (text: string, values?: Record<string, unknown>) => translate(lang, text, values);
  const o = request.options;
  if (
    !isDateText(o.date) ||
    !isTimeText(o.startTime) ||
    !(typeof o.hours === 'number' && o.hours >= 0.25 && o.hours <= 48)
  ) {
    throw new GeneratorError(tr(SPAN_TEXT));
  }
  const start = localStart(o.date, o.startTime);
  if (start === null) throw new GeneratorError(tr(NO_DATE_TEXT));
  const requestedMs = o.hours * 3_600_000;
  const end = start + requestedMs;
  const rules = readRotationRules(o.rules);
  const categories = o.categories;
  if (
    !Array.isArray(categories) ||
    categories.length < 1 ||
    categories.length > MAX_CATEGORIES ||
    !categories.every((c) => c && Array.isArray(c.tags) && Array.isArray(c.excludeTags))
  ) {
    throw new GeneratorError(tr(CATEGORIES_TEXT));
  }
  const index = new RotationIndex([...(request.history ?? []), ...(request.reservations ?? [])]);
  const pool = request.media.filter(
    (m) =>
      m.kind === 'music' &&
      !!m.nativePath &&
      m.availability !== 'missing' &&
      m.analysisState !== 'error' &&
      m.durationMs >= 1000,
  );
  // Each item's row and keys are worked out once; every position only does arithmetic and look-ups.
  const built = new Map<MediaItem, Candidate>();
  const candidateLists = categories.map((category) => {
    const required = category.tags.map(normalTag);
    const excluded = new Set(category.excludeTags.map(normalTag));
    const folder = typeof category.folder === 'string' ? category.folder : '';
    return pool
      .filter((m) => {
        if (folder && !isPathUnder(m.nativePath!, folder)) return false;
        const own = new Set((m.tags ?? []).map(normalTag));
        return required.every((t) => own.has(t)) && ![...own].some((t) => excluded.has(t));
      })
      .map((m) => {
        let c = built.get(m);
        if (!c) built.set(m, (c = candidateOf(m)));
        return c;
      });
  });

  const random = seededRandom(o.seed);
  const idPrefix = `generated-${Array.from(o.seed).slice(0, 48).join('')}-`;
  const entries: TrackEntry[] = [];
  const starts: number[] = [];
  const warnings: string[] = [];
  let prev: { entry: TrackEntry; start: number; length: number } | null = null;
  let filled = 0;
  let prevOverlap = 0;
  for (let f = 0; f < MAX_GENERATED_ENTRIES && start + filled < end; f++) {
    const category = categories[f % categories.length];
    const candidates = candidateLists[f % categories.length];
    const reasons = new Map<RotationReason, number>();
    let counted = 0;
    let admissible = 0;
    let taken: Candidate | null = null;
    let takenStart = 0;
    for (const c of candidates) {
      if (c.lengthMs < 1000) continue;
      counted++;
      let j = start;
      if (prev) {
        // The overlap rule between two tracks, on the spans worked out once per item.
        const overlap = Math.round(Math.min(prevOverlap, MAX_OVERLAP_MS, prev.length, c.lengthMs));
        j = prev.start + prev.length - Math.min(overlap, Math.max(0, prev.length - 1000));
      }
      const blocked = index.blocks(c.keys, j, rules);
      if (blocked.length > 0) {
        for (const r of blocked) reasons.set(r, (reasons.get(r) ?? 0) + 1);
        continue;
      }
      admissible++;
      if (random() < 1 / admissible) {
        taken = c;
        takenStart = j;
      }
    }
    if (!taken) {
      let why: string;
      if (reasons.size > 0) {
        why = REASON_ORDER.filter((r) => reasons.has(r))
          .map((r) => `${tr(REASON_TEXTS[r])}: ${reasons.get(r)}`)
          .join('; ');
      } else why = tr(counted === 0 && candidates.length > 0 ? NO_BOUNDS_TEXT : NO_MUSIC_TEXT);
      warnings.push(tr(POSITION_TEXT, { 0: f + 1, 1: category.name, 2: why }));
      break;
    }
    if (prev) prev.entry.overlapNextMs = prev.start + prev.length - takenStart;
    const id = `${idPrefix}${f + 1}`;
    const entry: TrackEntry = { ...taken.entry, id };
    entries.push(entry);
    starts.push(takenStart);
    index.add({ at: takenStart, ...taken.keys, entryId: id });
    prev = { entry, start: takenStart, length: taken.lengthMs };
    prevOverlap = Math.max(0, entry.overlapNextMs ?? 0);
    filled = takenStart - start + taken.lengthMs;
    if (f % 25 === 0) progress(f + 1);
  }
  const durationMs = totalDurationMs(entries) ?? 0;
  const complete = durationMs >= requestedMs;
  if (complete && durationMs > requestedMs) {
    warnings.push(tr(EXCESS_TEXT, { 0: Math.ceil((durationMs - requestedMs) / 1000) }));
  } else if (!complete && warnings.length === 0) warnings.push(tr(LIMIT_TEXT));
  return { entries, starts, requestedMs, durationMs, complete, warnings };
}

// The dialog's preview: the first rows of a result with their planned start (local hours and minutes)
// and artist — title; `more` when the result is longer.
export const PREVIEW_ROWS = 150;

export function previewRows(result: GeneratorResult): {
  rows: { id: string; start: string; label: string }[];
  more: boolean;
} {
  const two = (n: number) => String(n).padStart(2, '0');
  const rows = result.entries.slice(0, PREVIEW_ROWS).map((entry, i) => {
    const at = new Date(result.starts[i]);
    return {
      id: entry.id,
      start: Number.isFinite(at.getTime()) ? `${two(at.getHours())}:${two(at.getMinutes())}` : '—',
      label: `${entry.media.artist} — ${entry.media.title}`,
    };
  });
  return { rows, more: result.entries.length > PREVIEW_ROWS };
}
