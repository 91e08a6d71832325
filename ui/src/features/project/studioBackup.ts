// A studio backup: the music database and every setting of the user interface in one file, checked
// field by field before anything is used, and a restore that survives a crash: a journal of the state
// before the restore, one database transaction for the commit, and a boot-time step that either
// confirms the restore (by its commit id) or rolls it back.
// Contract: StudioBackup, BackupSummary, RestoreJournal, BackupRepository, BACKUP_FORMAT,
// BACKUP_MAX_BYTES, BACKUP_MAX_TRACKS, BACKUP_PREFERENCE_KEYS, BACKUP_JOURNAL_KEY, STUDIO_BACKUP_TEXTS,
// StudioBackupSizeError, StudioBackupRecoveryError, BackupCheckError, checkStudioBackup,
// readBackupPreferences, createStudioBackup, serializeStudioBackup, parseStudioBackup,
// summarizeStudioBackup, loadPreviousStudioBackup, recoverStudioBackupJournal, restoreStudioBackup,
// indexedDbBackupRepository, backupFileName.
import { readNormalizationPreferences } from '../database/fileNormalization';
import { CATALOG_KEY, CATALOG_STORE, openCatalogDatabase, readCatalog } from '../library/catalog';
import { normalizeRoots } from '../library/catalogSettings';
import { isValidMediaItem, normalizeCatalogPath, type MediaItem } from '../library/mediaItem';
import { normalizeTags } from '../library/metadata';
import type { PlaylistEntry } from '../library/trackCues';
import { readBroadcastPreferences, readLiveSessionPreferences } from '../live/broadcastPreferences';
import { readDucking } from '../microphone/ducking';
import { readPreferences, readPresets, readProcessing } from '../mixer/mixerRecords';
import { readPlaybackOrder } from '../onair/preferences';
import { readRotationHistory } from '../onair/rotation';
import { parseDraft, readRecentPlaylists } from '../playlist/draftFiles';
import { readPrelisten } from '../prelisten/prelistenPreferences';
import { readRecordingPreferences } from '../recording/recordingPreferences';
import { readPlannedRotation } from '../schedule/plannedRotation';
import { readShortcutBindings, serializeShortcutBindings } from '../shortcuts/shortcuts';
import { SCHEDULE_ACTIONS, SCHEDULE_DAYS } from '../schedule/scheduleTasks';
import { adoptPersistentProjectRecords, indexedDbProjectRepository, type ProjectRecords } from './projectPersistence';
import { AUTOSAVE_KEY, PROJECT_KEY, SESSION_KEY } from './projectRecords';

export const BACKUP_FORMAT = 'velvicast-studio-backup';
export const BACKUP_MAX_BYTES = 16 * 1024 * 1024;
export const BACKUP_MAX_TRACKS = 50_000;
export const BACKUP_JOURNAL_KEY = 'vlvc-backup-restore-journal-v1';
const ROLLBACK_KEY = 'before-restore-v1';
const COMMIT_KEY = 'backup-restore-commit-v1';
const JOURNAL_KEY = 'backup-restore-journal-v2';

const T = {
  exportSize:
    'Копия больше 16 МБ. Экспорт не выполнен; база не изменена. Уменьшите размер пользовательских обложек или дождитесь поддержки больших архивов.',
  importSize: 'Резервная копия больше допустимых 16 МБ.',
  badJson: 'Файл повреждён: не удалось прочитать JSON резервной копии.',
  recovery:
    'Восстановление не завершено; журнал отката сохранён. Освободите место и перезапустите студию для безопасного восстановления.',
  unsupported: 'Это не поддерживаемая резервная копия Velvicast Zodudu.',
  date: 'Некорректная дата резервной копии.',
  prefsSet: 'Неполный или неподдерживаемый набор настроек резервной копии.',
  duplicates: 'Повторяющиеся треки в резервной копии.',
  track: 'Некорректный трек резервной копии.',
  pref: 'Некорректная настройка резервной копии.',
  oldProject: 'Для копирования старого проекта сначала сохраните его в текущей версии студии.',
  project: 'Повреждён проект резервной копии.',
  pad: 'Некорректные настройки джингла.',
  playlist: 'Повреждён плейлист резервной копии.',
  entry: 'Некорректный тип или параметры строки плейлиста.',
  schedule: 'Повреждено расписание резервной копии.',
  task: 'Некорректное задание расписания.',
  weekdays: 'Некорректные дни расписания.',
  hourly: 'Некорректное почасовое повторение.',
  mode: 'Некорректный режим расписания.',
  depth: 'Слишком глубокая структура резервной копии.',
  number: 'Некорректное число в резервной копии.',
  bigList: 'Слишком большой список в резервной копии.',
  reserved: 'Недопустимое служебное поле резервной копии.',
  object: 'Ожидался объект резервной копии.',
  text: 'Недопустимое текстовое поле резервной копии.',
  journalDamaged: 'Журнал восстановления повреждён. Не запускайте студию до восстановления резервной копии.',
  journalVersion: 'Неизвестная версия журнала восстановления.',
  journalBad: 'Повреждён журнал восстановления.',
  journalWrite: 'Журнал восстановления не сохранён.',
  commitAborted: 'Восстановление базы отменено.',
} as const;

export const STUDIO_BACKUP_TEXTS: readonly string[] = Object.values(T);

export class StudioBackupSizeError extends Error {
  readonly code = 'UPD-BACKUP-SIZE';
  constructor(message: string = T.importSize) {
    super(message);
    this.name = 'StudioBackupSizeError';
  }
}

export class StudioBackupRecoveryError extends Error {
  constructor() {
    super(T.recovery);
    this.name = 'StudioBackupRecoveryError';
  }
}

export class BackupCheckError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BackupCheckError';
  }
}

const fail = (message: string): never => {
  throw new BackupCheckError(message);
};

type Loose = Record<string, unknown>;
type Rule = (text: string) => string;

export interface StudioBackup {
  format: typeof BACKUP_FORMAT;
  version: 1;
  createdAt: string;
  catalog: MediaItem[];
  preferences: Record<string, string | null>;
}

export interface RestoreJournal {
  version: 2;
  commitId: string;
  preferences: Record<string, string | null>;
  session: string | null;
}

const isObject = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);
// The text's size in UTF-8, encoded a piece at a time into one small buffer: a backup's text is tens of
// megabytes, and an encoded copy of it only to learn its length costs as much memory again.
const COUNT_PIECE = 1 << 16;
let countBuffer: Uint8Array | null = null;
function utf8Length(text: string): number {
  const encoder = new TextEncoder();
  countBuffer ??= new Uint8Array(COUNT_PIECE * 3);
  let bytes = 0;
  for (let start = 0; start < text.length;) {
    let end = Math.min(start + COUNT_PIECE, text.length);
    // A pair of surrogates stays in one piece: split, it would count as two replacement characters.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
    bytes += encoder.encodeInto(text.slice(start, end), countBuffer).written;
    start = end;
  }
  return bytes;
}
// Whether a text is over the limit in UTF-8. A UTF-16 unit takes one to three bytes, so only a text between
// a third of the limit and the limit is counted.
const overLimit = (text: string, limit: number) =>
  text.length > limit || (text.length * 3 > limit && utf8Length(text) > limit);

// ---- general checks -------------------------------------------------------------------------------

const RESERVED = new Set(['__proto__', 'prototype', 'constructor']);

function generalCheck(value: unknown, depth = 0): void {
  if (depth > 24) fail(T.depth);
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) fail(T.number);
  } else if (typeof value === 'string') {
    if (value.includes('\u0000')) fail(T.text);
  } else if (Array.isArray(value)) {
    if (value.length > 100_000) fail(T.bigList);
    for (const item of value) generalCheck(item, depth + 1);
  } else if (value && typeof value === 'object') {
    // Own keys without a list of them made for every object (a backup has hundreds of thousands).
    for (const key in value) {
      if (!Object.hasOwn(value, key)) continue;
      if (RESERVED.has(key)) fail(T.reserved);
      generalCheck((value as Loose)[key], depth + 1);
    }
  }
}

const textField = (v: unknown, max = 16_384): string =>
  typeof v === 'string' && v.length <= max && !v.includes('\u0000') ? v : fail(T.text);
const objectOf = (v: unknown): Loose => (isObject(v) ? v : fail(T.object));

function parseJsonPref(text: string): unknown {
  try {
    const value = JSON.parse(text);
    generalCheck(value, 1);
    return value;
  } catch (error) {
    if (error instanceof BackupCheckError) throw error;
    return fail(T.pref);
  }
}

// ---- tracks ---------------------------------------------------------------------------------------

const TRACK_FIELDS = [
  'id',
  'path',
  'nativePath',
  'title',
  'artist',
  'album',
  'year',
  'genre',
  'comment',
  'tags',
  'metadataEdited',
  'libraryUpdatedAt',
  'coverDataUrl',
  'addedAt',
  'lastPlayedAt',
  'playCount',
  'defaultCueInMs',
  'defaultCueOutMs',
  'defaultFadeInMs',
  'defaultFadeOutMs',
  'defaultOverlapMs',
  'analysisError',
  'analyzedAt',
  'musicalKey',
  'camelotKey',
  'keyConfidence',
  'keyEstimated',
  'analysisVersion',
  'durationMs',
  'codec',
  'sourceBitrateKbps',
  'sampleRateHz',
  'channels',
  'bpm',
  'bpmSource',
  'lufs',
  'truePeakDb',
  'albumArtist',
  'rotationArtists',
  'rotationSongId',
  'rotationAlbumId',
  'kind',
  'fileSizeBytes',
  'fileModifiedMs',
  'analysisState',
  'waveformPeaks',
  'leadingSilenceMs',
  'trailingSilenceMs',
  'audibleStartMs',
  'audibleEndMs',
  'suggestedFadeInMs',
  'suggestedFadeOutMs',
  'suggestedOverlapMs',
  'coverAttribution',
] as const;

const TRACK_FIELD_ORDER = new Map<string, number>(TRACK_FIELDS.map((key, i) => [key, i]));

// Whether an item's own fields are all track fields, set, and in the order the check writes them: its
// checked copy would then be the item itself, field for field, and the item is kept as it is.
function inTrackOrder(raw: Loose): boolean {
  if (Object.getPrototypeOf(raw) !== Object.prototype) return false;
  let last = -1;
  for (const key in raw) {
    const at = TRACK_FIELD_ORDER.get(key);
    if (at === undefined || at <= last || !Object.hasOwn(raw, key)) return false;
    const v = raw[key];
    if (v === undefined || v === null) return false;
    last = at;
  }
  return true;
}

function checkMedia(value: unknown, requirePath: boolean): MediaItem {
  const raw = objectOf(value);
  let item: Loose = raw;
  if (!inTrackOrder(raw)) {
    item = {};
    for (const key of TRACK_FIELDS) if (raw[key] !== undefined && raw[key] !== null) item[key] = raw[key];
  }
  if (!isValidMediaItem(item)) fail(T.track);
  for (const key of ['id', 'path', 'title', 'artist']) textField(item[key]);
  if (item.nativePath !== undefined) textField(item.nativePath, 32_768);
  if (requirePath && !item.nativePath) fail(T.track);
  return item as unknown as MediaItem;
}

function checkCatalog(list: unknown[]): MediaItem[] {
  const ids = new Set<string>();
  const keys = new Set<string>();
  return list.map((raw) => {
    const item = checkMedia(raw, true);
    const key = normalizeCatalogPath(item.nativePath!);
    if (ids.has(item.id) || keys.has(key)) fail(T.duplicates);
    ids.add(item.id);
    keys.add(key);
    return item;
  });
}

// ---- playlist, schedule, project ------------------------------------------------------------------

const ENTRY_FIELDS = [
  'id',
  'label',
  'kind',
  'cueInMs',
  'cueOutMs',
  'fadeInMs',
  'fadeOutMs',
  'overlapNextMs',
  'transitionEdited',
  'duckingDb',
  'start',
  'maxDurationMs',
  'durationMs',
  'fadeMs',
  'at',
  'mode',
] as const;

function checkPlaylist(value: unknown): PlaylistEntry[] {
  if (!Array.isArray(value) || value.length > 20_000) fail(T.playlist);
  const entries = (value as unknown[]).map((raw) => {
    const e = objectOf(raw);
    const entry: Loose = {};
    for (const key of ENTRY_FIELDS) if (e[key] !== undefined) entry[key] = e[key];
    if (e.media !== undefined && e.media !== null) entry.media = checkMedia(e.media, false);
    return entry;
  });
  const draft = parseDraft(JSON.stringify({ version: 1, title: '', plannedDate: '2000-01-01', entries }));
  if (!draft) fail(T.entry);
  return entries as unknown as PlaylistEntry[];
}

const TASK_FIELDS = [
  'id',
  'title',
  'time',
  'days',
  'action',
  'enabled',
  'targetId',
  'date',
  'weekdays',
  'playlistPath',
  'playlistTitle',
  'playlistMode',
  'playlistSource',
  'hourly',
] as const;

function checkSchedule(value: unknown): Loose[] {
  if (!Array.isArray(value) || value.length > 5_000) fail(T.schedule);
  return (value as unknown[]).map((raw) => {
    const t = objectOf(raw);
    const task: Loose = {};
    for (const key of TASK_FIELDS) if (t[key] !== undefined) task[key] = t[key];
    if (typeof task.id !== 'string' || typeof task.title !== 'string' || typeof task.time !== 'string') fail(T.task);
    if (typeof task.enabled !== 'boolean') fail(T.task);
    if (!SCHEDULE_DAYS.includes(task.days as never) || !SCHEDULE_ACTIONS.includes(task.action as never)) fail(T.task);
    for (const key of ['id', 'title', 'time', 'targetId', 'date', 'playlistPath', 'playlistTitle', 'playlistSource'])
      if (task[key] !== undefined) textField(task[key], key === 'playlistPath' ? 32_768 : 16_384);
    if (
      task.weekdays !== undefined &&
      !(Array.isArray(task.weekdays) && task.weekdays.every((d) => Number.isInteger(d) && d >= 0 && d <= 6))
    )
      fail(T.weekdays);
    if (task.hourly !== undefined && typeof task.hourly !== 'boolean') fail(T.hourly);
    if (task.playlistMode !== undefined && task.playlistMode !== 'replace' && task.playlistMode !== 'append')
      fail(T.mode);
    return task;
  });
}

const PAD_NUMBERS = ['duckingDb', 'fadeInMs', 'fadeOutMs', 'duckAttackMs', 'duckReleaseMs'] as const;

function checkProject(text: string): string {
  const p = objectOf(parseJsonPref(text));
  if (p.version !== 2) fail(T.oldProject);
  const pads = p.cartPads ?? [];
  const library = p.mediaLibrary ?? [];
  if (!Array.isArray(pads) || pads.length > 128 || !Array.isArray(library) || library.length > 50_000) fail(T.project);
  if (p.cartLayoutVersion !== undefined && p.cartLayoutVersion !== 1) fail(T.project);
  const savedAt = textField(p.savedAt, 80);
  const stationName = textField(p.stationName);
  const cartPads = (pads as unknown[]).map((raw) => {
    const pad = objectOf(raw);
    const out: Loose = {};
    for (const key of ['id', 'key', 'name']) {
      if (typeof pad[key] !== 'string') fail(T.pad);
      out[key] = textField(pad[key]);
    }
    for (const key of PAD_NUMBERS) {
      if (typeof pad[key] !== 'number' || !Number.isFinite(pad[key])) fail(T.pad);
      out[key] = pad[key];
    }
    if (typeof pad.stopOthers !== 'boolean') fail(T.pad);
    out.stopOthers = pad.stopOthers;
    for (const key of ['cueInMs', 'cueOutMs']) if (typeof pad[key] === 'number') out[key] = pad[key];
    if (pad.media !== undefined && pad.media !== null) out.media = checkMedia(pad.media, false);
    return out;
  });
  const result: Loose = {
    version: 2,
    ...(p.cartLayoutVersion === 1 ? { cartLayoutVersion: 1 } : {}),
    savedAt,
    stationName,
    playlist: checkPlaylist(p.playlist ?? []),
    schedule: checkSchedule(p.schedule ?? []),
    cartPads,
    mediaLibrary: (library as unknown[]).map((m) => checkMedia(m, false)),
  };
  return JSON.stringify(result);
}

// ---- preference keys ------------------------------------------------------------------------------

const oneOf =
  (...values: string[]): Rule =>
  (text) =>
    values.includes(text) ? text : fail(T.pref);
const bool = oneOf('true', 'false');
const anyText: Rule = (text) => textField(text);
const numberIn =
  (min: number, max: number): Rule =>
  (text) => {
    const n = Number(text);
    return text.trim() !== '' && Number.isFinite(n) && n >= min && n <= max ? text : fail(T.pref);
  };
// An object re-read by its owner's reader and stored as the owner writes it, so that the owner's
// defaults and limits apply to what a backup brings.
const reRead =
  (read: (text: string) => unknown, write: (value: never) => string = JSON.stringify): Rule =>
  (text) => {
    objectOf(parseJsonPref(text));
    return write(read(text) as never);
  };
const fromStorage = (text: string) => ({ getItem: () => text });

const COLUMN_KEYS = ['number', 'start', 'type', 'title', 'quality', 'bpm', 'duration', 'transition'];

const RULES: [string, Rule, boolean][] = [
  [
    'vlvc-catalog-roots-v1',
    (text) => {
      const v = parseJsonPref(text);
      if (!Array.isArray(v) || v.length > 5_000 || !v.every((r) => isObject(r) && typeof r.path === 'string'))
        fail(T.pref);
      return JSON.stringify(normalizeRoots(v));
    },
    false,
  ],
  [
    'vlvc-catalog-exclusions-v1',
    (text) => {
      const v = objectOf(parseJsonPref(text));
      const list = (x: unknown) =>
        Array.isArray(x) && x.every((s) => typeof s === 'string') ? (x as string[]) : fail(T.pref);
      return JSON.stringify({ files: list(v.files), roots: list(v.roots) });
    },
    false,
  ],
  ['vlvc-catalog-auto-scan-v1', bool, false],
  [
    'vlvc-library-tags-v1',
    (text) => {
      const v = parseJsonPref(text);
      if (!Array.isArray(v) || !v.every((s) => typeof s === 'string')) fail(T.pref);
      return JSON.stringify(normalizeTags(v as string[]));
    },
    false,
  ],
  [PROJECT_KEY, checkProject, false],
  [AUTOSAVE_KEY, checkProject, false],
  [
    'vlvc-preparation-playlist-v1',
    (text) => {
      const v = objectOf(parseJsonPref(text));
      checkPlaylist(v.entries);
      return parseDraft(text) ? text : fail(T.pref);
    },
    false,
  ],
  ['velvicast-studio-broadcast-preferences-v1', reRead((text) => readBroadcastPreferences(text, null)), false],
  ['velvicast-studio-recording-preferences-v1', reRead(readRecordingPreferences), false],
  ['velvicast-microphone-ducking-v1', reRead((text) => readDucking(fromStorage(text))), false],
  ['velvicast-prelisten-v1', reRead((text) => readPrelisten(fromStorage(text))), false],
  ['velvicast-studio-live-session-preferences-v1', reRead(readLiveSessionPreferences), false],
  ['velvicast-studio-station-login-v1', anyText, false],
  ['velvicast-studio-theme', oneOf('dark', 'light', 'warm'), false],
  ['vlvc-text-size', oneOf('normal', 'large'), false],
  ['vlvc-workspace', anyText, false],
  ['vlvc-carts-visible', bool, false],
  ['vlvc-carts-in-mixer', bool, false],
  ['vlvc-media-width', numberIn(0, 5_000), false],
  ['vlvc-monitor-volume', numberIn(0, 5_000), false],
  ['vlvc-microphone-volume', numberIn(0, 5_000), false],
  ['velvicast-studio-input-device', anyText, false],
  [
    'velvicast-studio-playlist-columns-v1',
    (text) => {
      const v = objectOf(parseJsonPref(text));
      for (const key of COLUMN_KEYS) {
        const w = v[key];
        if (w !== undefined && !(typeof w === 'number' && Number.isFinite(w) && w >= 20 && w <= 5_000)) fail(T.pref);
      }
      return JSON.stringify(v);
    },
    false,
  ],
  ['vlvc-autofit-columns', bool, false],
  ['vlvc-analysis-paused-v1', bool, false],
  ['velvicast-mixer-preferences-v021', reRead(readPreferences), false],
  [
    'velvicast-mixer-window-geometry-v1',
    (text) => {
      const v = objectOf(parseJsonPref(text));
      for (const key of ['x', 'y', 'width', 'height'])
        if (typeof v[key] !== 'number' || !Number.isFinite(v[key])) fail(T.pref);
      return JSON.stringify({ x: v.x, y: v.y, width: v.width, height: v.height });
    },
    false,
  ],
  ['velvicast-mixer-processing-v021', reRead(readProcessing), false],
  ['vlvc-studio-shortcuts-v022', reRead(readShortcutBindings, serializeShortcutBindings), true],
  ['velvicast-mixer-presets-v022', reRead(readPresets), true],
  ['vlvc-mixer-view', oneOf('full', 'working'), true],
  ['vlvc-file-normalization-v1', reRead((text) => readNormalizationPreferences(fromStorage(text))), true],
  ['vlvc-playback-order-v1', reRead(readPlaybackOrder), true],
  [
    'vlvc-rotation-history-v1',
    (text) => {
      if (!Array.isArray(parseJsonPref(text))) fail(T.pref);
      return JSON.stringify(readRotationHistory(text));
    },
    true,
  ],
  [
    'vlvc-planned-rotation-v1',
    (text) => {
      if (!Array.isArray(parseJsonPref(text))) fail(T.pref);
      return JSON.stringify(readPlannedRotation(text));
    },
    true,
  ],
  [
    'vlvc-generator-template-v1',
    (text) => {
      const v = objectOf(parseJsonPref(text));
      if (!Array.isArray(v.categories) || v.categories.length < 1 || v.categories.length > 48) fail(T.pref);
      const kept: Loose = {};
      for (const key of ['title', 'startTime', 'hours', 'rules', 'categories']) if (key in v) kept[key] = v[key];
      return JSON.stringify(kept);
    },
    true,
  ],
  [
    'vlvc-playlist-library-v1',
    (text) => {
      parseJsonPref(text);
      return JSON.stringify(readRecentPlaylists({ getItem: () => text }));
    },
    true,
  ],
  ['vlvc-ui-language', oneOf('ru', 'en'), true],
];

export const BACKUP_PREFERENCE_KEYS: readonly string[] = RULES.map(([key]) => key);
const OPTIONAL_KEYS = new Set(RULES.filter(([, , optional]) => optional).map(([key]) => key));
const PROJECT_KEYS = new Set([PROJECT_KEY, AUTOSAVE_KEY]);

function checkPreferenceValue(rule: Rule, value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') fail(T.pref);
  if (overLimit(value as string, BACKUP_MAX_BYTES)) throw new StudioBackupSizeError();
  return rule(value as string);
}

function checkPreferences(value: unknown): Record<string, string | null> {
  const prefs = objectOf(value);
  for (const key of Object.keys(prefs)) if (!BACKUP_PREFERENCE_KEYS.includes(key)) fail(T.prefsSet);
  for (const key of BACKUP_PREFERENCE_KEYS) if (!(key in prefs) && !OPTIONAL_KEYS.has(key)) fail(T.prefsSet);
  const out: Record<string, string | null> = {};
  for (const [key, rule] of RULES) out[key] = checkPreferenceValue(rule, prefs[key]);
  return out;
}

// The backups this module has checked and built itself (nothing here changes one afterwards): written out
// as they are, not checked a second time.
const checkedBackups = new WeakSet<StudioBackup>();

export function checkStudioBackup(value: unknown): StudioBackup {
  generalCheck(value);
  const b = objectOf(value);
  if (
    b.format !== BACKUP_FORMAT ||
    b.version !== 1 ||
    !Array.isArray(b.catalog) ||
    b.catalog.length > BACKUP_MAX_TRACKS
  )
    fail(T.unsupported);
  const createdAt = typeof b.createdAt === 'string' && b.createdAt.length <= 80 ? b.createdAt : fail(T.date);
  if (!Number.isFinite(Date.parse(createdAt))) fail(T.date);
  const preferences = checkPreferences(b.preferences);
  const checked: StudioBackup = {
    format: BACKUP_FORMAT,
    version: 1,
    createdAt,
    catalog: checkCatalog(b.catalog as unknown[]),
    preferences,
  };
  checkedBackups.add(checked);
  return checked;
}

// ---- files ----------------------------------------------------------------------------------------

export function serializeStudioBackup(backup: StudioBackup): string {
  const text = JSON.stringify(checkedBackups.has(backup) ? backup : checkStudioBackup(backup));
  if (overLimit(text, BACKUP_MAX_BYTES)) throw new StudioBackupSizeError(T.exportSize);
  return text;
}

export function parseStudioBackup(text: string): StudioBackup {
  if (overLimit(text, BACKUP_MAX_BYTES)) throw new StudioBackupSizeError();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new BackupCheckError(T.badJson);
  }
  return checkStudioBackup(value);
}

export function backupFileName(now: Date = new Date()): string {
  return `Velvicast-backup-${now.toISOString().slice(0, 10)}.vlvcbackup`;
}

export interface BackupSummary {
  tracks: number;
  folders: number;
  tags: number;
  covers: number;
  playlist: number;
  schedule: number;
  preferences: number;
}

export function summarizeStudioBackup(backup: StudioBackup): BackupSummary {
  const prefs = backup.preferences;
  const project = (() => {
    for (const key of [AUTOSAVE_KEY, PROJECT_KEY]) {
      const text = prefs[key];
      if (text) return JSON.parse(text) as { playlist: unknown[]; schedule: unknown[] };
    }
    return null;
  })();
  const folders = prefs['vlvc-catalog-roots-v1'] ? (JSON.parse(prefs['vlvc-catalog-roots-v1']) as unknown[]).length : 0;
  const tags = new Set(backup.catalog.flatMap((m) => m.tags ?? []).map((t) => t.toLowerCase()));
  return {
    tracks: backup.catalog.length,
    folders,
    tags: tags.size,
    covers: backup.catalog.filter((m) => !!m.coverDataUrl).length,
    playlist: project?.playlist.length ?? 0,
    schedule: project?.schedule.length ?? 0,
    preferences: Object.values(prefs).filter((v) => v !== null).length,
  };
}

// ---- repository -----------------------------------------------------------------------------------

export interface CommitRequest {
  catalog: MediaItem[];
  rollback: StudioBackup;
  commitId: string;
  projectRecords: ProjectRecords;
  // Applies the browser-storage values; runs inside the transaction, which is aborted when it throws.
  apply: () => void;
}

export interface BackupRepository {
  readMedia(): Promise<MediaItem[]>;
  readRollback(): Promise<unknown>;
  readCommit(): Promise<unknown>;
  readProjectRecords(): Promise<Partial<Record<string, unknown>>>;
  writeProjectRecords(records: ProjectRecords): Promise<void>;
  readJournal(): Promise<unknown>;
  writeJournal(journal: RestoreJournal): Promise<void>;
  clearJournal(): Promise<void>;
  commit(request: CommitRequest): Promise<void>;
}

function failure(error: unknown, fallback: string): Error {
  if (error instanceof Error && error.message) return error;
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message)
    return new Error(error.message);
  return new Error(fallback);
}

export function indexedDbBackupRepository(factory?: IDBFactory): BackupRepository {
  const projects = indexedDbProjectRepository(factory);
  const run = async <R>(mode: IDBTransactionMode, fallback: string, body: (s: IDBObjectStore) => () => R) => {
    const db = await openCatalogDatabase(factory);
    try {
      return await new Promise<R>((resolve, reject) => {
        const tx = db.transaction(CATALOG_STORE, mode);
        const result = body(tx.objectStore(CATALOG_STORE));
        tx.oncomplete = () => resolve(result());
        tx.onerror = () => reject(failure(tx.error, fallback));
        tx.onabort = () => reject(failure(tx.error, fallback));
      });
    } finally {
      db.close();
    }
  };
  const get = (key: string) =>
    run<unknown>('readonly', 'Не удалось прочитать каталог', (s) => {
      const r = s.get(key);
      return () => r.result;
    });
  return {
    readMedia: () => readCatalog(factory),
    readRollback: () => get(ROLLBACK_KEY),
    readCommit: () => get(COMMIT_KEY),
    readProjectRecords: () => projects.read(),
    writeProjectRecords: (records) => projects.write(records),
    readJournal: () => get(JOURNAL_KEY),
    writeJournal: (journal) =>
      run('readwrite', T.journalWrite, (s) => {
        s.put(journal, JOURNAL_KEY);
        return () => undefined;
      }),
    clearJournal: () =>
      run('readwrite', T.journalWrite, (s) => {
        s.delete(JOURNAL_KEY);
        return () => undefined;
      }),
    commit: (request) =>
      run('readwrite', T.commitAborted, (s) => {
        s.put({ version: 1, savedAt: new Date().toISOString(), media: request.catalog }, CATALOG_KEY);
        s.put(request.rollback, ROLLBACK_KEY);
        s.put(request.commitId, COMMIT_KEY);
        for (const [key, value] of Object.entries(request.projectRecords)) s.put(value ?? null, `project-state:${key}`);
        try {
          request.apply();
        } catch (error) {
          s.transaction.abort();
          throw error;
        }
        return () => undefined;
      }),
  };
}

// ---- backup and restore ---------------------------------------------------------------------------

export function readBackupPreferences(
  storage: Pick<Storage, 'getItem'>,
  projectRecords: Partial<Record<string, unknown>> = {},
): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const [key, rule] of RULES) {
    const raw = PROJECT_KEYS.has(key) ? projectRecords[key] : storage.getItem(key);
    out[key] = checkPreferenceValue(rule, raw ?? null);
  }
  return out;
}

export async function createStudioBackup(
  storage: Storage,
  repository: BackupRepository = indexedDbBackupRepository(),
): Promise<StudioBackup> {
  const catalog = await repository.readMedia();
  const records = await repository.readProjectRecords();
  const preferences: Record<string, string | null> = {};
  for (const key of BACKUP_PREFERENCE_KEYS) {
    const raw = PROJECT_KEYS.has(key) ? records[key] : storage.getItem(key);
    preferences[key] = typeof raw === 'string' ? raw : null;
  }
  return checkStudioBackup({
    format: BACKUP_FORMAT,
    version: 1,
    createdAt: new Date().toISOString(),
    catalog,
    preferences,
  });
}

export async function loadPreviousStudioBackup(
  repository: BackupRepository = indexedDbBackupRepository(),
): Promise<StudioBackup | null> {
  const value = await repository.readRollback();
  if (value === undefined || value === null) return null;
  try {
    return checkStudioBackup(value);
  } catch {
    return null;
  }
}

function applyToStorage(storage: Storage, values: Record<string, string | null>, session: string | null): void {
  for (const key of BACKUP_PREFERENCE_KEYS) storage.removeItem(key);
  storage.removeItem(SESSION_KEY);
  for (const key of BACKUP_PREFERENCE_KEYS) {
    const value = values[key];
    if (!PROJECT_KEYS.has(key) && value !== null && value !== undefined) storage.setItem(key, value);
  }
  void session;
}

function readJournalValue(value: unknown, storage: Storage): RestoreJournal {
  const j = isObject(value) ? value : fail(T.journalBad);
  if (j.version !== 1 && j.version !== 2) throw new BackupCheckError(T.journalVersion);
  if (typeof j.commitId !== 'string' || j.commitId.length > 100) fail(T.journalBad);
  const prefs = isObject(j.preferences) ? j.preferences : fail(T.journalBad);
  const preferences: Record<string, string | null> = {};
  for (const key of BACKUP_PREFERENCE_KEYS) {
    if (!(key in prefs) && OPTIONAL_KEYS.has(key)) {
      preferences[key] = PROJECT_KEYS.has(key) ? null : storage.getItem(key);
      continue;
    }
    const v = prefs[key];
    if (v !== null && v !== undefined && typeof v !== 'string') fail(T.journalBad);
    preferences[key] = (v as string | null | undefined) ?? null;
  }
  const session = typeof j.session === 'string' ? j.session : null;
  return { version: 2, commitId: j.commitId as string, preferences, session };
}

export async function recoverStudioBackupJournal(
  storage: Storage,
  repository: BackupRepository = indexedDbBackupRepository(),
): Promise<'none' | 'confirmed' | 'rolled-back'> {
  const stored = await repository.readJournal();
  const legacyText = storage.getItem(BACKUP_JOURNAL_KEY);
  const hasStored = stored !== undefined && stored !== null;
  if (!hasStored && legacyText === null) return 'none';
  if ((hasStored && legacyText !== null) || (legacyText !== null && overLimit(legacyText, BACKUP_MAX_BYTES)))
    throw new BackupCheckError(T.journalDamaged);
  let raw: unknown = stored;
  if (!hasStored) {
    try {
      raw = JSON.parse(legacyText!);
    } catch {
      throw new BackupCheckError(T.journalBad);
    }
  }
  const journal = readJournalValue(raw, storage);
  const commit = await repository.readCommit();
  let outcome: 'confirmed' | 'rolled-back';
  if (commit === journal.commitId) {
    const records = { [SESSION_KEY]: 'closed' };
    await repository.writeProjectRecords(records);
    adoptPersistentProjectRecords(records);
    outcome = 'confirmed';
  } else {
    const records: ProjectRecords = {
      [PROJECT_KEY]: journal.preferences[PROJECT_KEY] ?? null,
      [AUTOSAVE_KEY]: journal.preferences[AUTOSAVE_KEY] ?? null,
      [SESSION_KEY]: journal.session ?? 'closed',
    };
    await repository.writeProjectRecords(records);
    adoptPersistentProjectRecords(records);
    applyToStorage(storage, journal.preferences, journal.session);
    outcome = 'rolled-back';
  }
  await repository.clearJournal();
  storage.removeItem(BACKUP_JOURNAL_KEY);
  return outcome;
}

function withTasksOff(text: string | null): string | null {
  if (text === null) return null;
  const project = JSON.parse(text) as { schedule?: Loose[] };
  project.schedule = (project.schedule ?? []).map((t) => ({ ...t, enabled: false }));
  return JSON.stringify(project);
}

export async function restoreStudioBackup(
  input: StudioBackup,
  storage: Storage,
  repository: BackupRepository = indexedDbBackupRepository(),
  newId: () => string = () => crypto.randomUUID(),
  // Runs once the journal is stored and before the commit (a test setting pauses there).
  afterJournal: () => Promise<void> = async () => undefined,
): Promise<void> {
  const backup = checkStudioBackup(input);
  await recoverStudioBackupJournal(storage, repository);
  const rollback = await createStudioBackup(storage, repository);
  const records = await repository.readProjectRecords();
  const before: Record<string, string | null> = {};
  for (const key of BACKUP_PREFERENCE_KEYS) {
    const raw = PROJECT_KEYS.has(key) ? records[key] : storage.getItem(key);
    before[key] = typeof raw === 'string' ? raw : null;
  }
  const session = typeof records[SESSION_KEY] === 'string' ? (records[SESSION_KEY] as string) : null;
  const commitId = newId();
  await repository.writeJournal({ version: 2, commitId, preferences: before, session });
  await afterJournal();

  const values = {
    ...backup.preferences,
    'vlvc-catalog-auto-scan-v1': 'false',
    'vlvc-analysis-paused-v1': 'true',
    [PROJECT_KEY]: withTasksOff(backup.preferences[PROJECT_KEY]),
    [AUTOSAVE_KEY]: withTasksOff(backup.preferences[AUTOSAVE_KEY]),
  };
  const projectRecords: ProjectRecords = {
    [PROJECT_KEY]: values[PROJECT_KEY],
    [AUTOSAVE_KEY]: values[AUTOSAVE_KEY],
    [SESSION_KEY]: 'closed',
  };
  try {
    await repository.commit({
      catalog: backup.catalog,
      rollback,
      commitId,
      projectRecords,
      apply: () => applyToStorage(storage, values, 'closed'),
    });
  } catch (error) {
    try {
      applyToStorage(storage, before, session);
      await repository.clearJournal();
    } catch {
      throw new StudioBackupRecoveryError();
    }
    throw error;
  }
  adoptPersistentProjectRecords(projectRecords);
  await repository.clearJournal().catch(() => undefined);
}
