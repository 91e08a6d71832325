// Preparation playlists as files: the draft record with its reader and writer, the recent-playlists
// list, safe file names and the extended M3U8 export.
// Contract: PreparationPlaylist, RecentPlaylist, DRAFT_STORAGE_KEY, RECENT_STORAGE_KEY,
// LIBRARY_CHANGED_EVENT, MAX_DRAFT_ENTRIES, EPOCH_ISO, isDateText, isTimeText, localDateText,
// isValidDraftEntry, reduceStoredMedia, parseDraft, serializeDraft, newDraft, readRecentPlaylists,
// recordRecentPlaylist, isDraftPath, sameDraftPath, draftFileName, writeM3u8.
import { dropNullBitrate, isValidMediaItem, type MediaItem } from '../library/mediaItem';
import { normalizeTrackCues, type PlaylistEntry } from '../library/trackCues';

export interface PreparationPlaylist {
  version: 1;
  title: string;
  plannedDate: string;
  plannedTime: string;
  savedAt: string;
  entries: PlaylistEntry[];
}

export interface RecentPlaylist {
  path: string;
  title: string;
  plannedDate: string;
  updatedAt: string;
  count: number;
}

export const DRAFT_STORAGE_KEY = 'vlvc-preparation-playlist-v1';
export const RECENT_STORAGE_KEY = 'vlvc-playlist-library-v1';
export const LIBRARY_CHANGED_EVENT = 'vlvc-playlist-library-changed';
export const MAX_DRAFT_ENTRIES = 20_000;
const MAX_RECENT = 500;
const MAX_TITLE = 160;
const MAX_MODEL_MS = 259_200_000;
export const EPOCH_ISO = new Date(0).toISOString();

type Loose = Record<string, unknown>;

export const isDateText = (v: unknown): v is string => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v);
export const isTimeText = (v: unknown): v is string => typeof v === 'string' && /^([01]\d|2[0-3]):[0-5]\d$/.test(v);

const pad2 = (n: number) => String(n).padStart(2, '0');
export function localDateText(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

const isObject = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);
const finiteAtLeast0 = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const optionalMs = (v: unknown) => v === undefined || finiteAtLeast0(v);

export function isValidDraftEntry(value: unknown): value is PlaylistEntry {
  if (!isObject(value)) return false;
  if (typeof value.id !== 'string' || value.id === '') return false;
  if (value.label !== undefined && typeof value.label !== 'string') return false;
  switch (value.kind) {
    case 'track':
      return (
        isValidMediaItem(value.media) &&
        ['cueInMs', 'cueOutMs', 'fadeInMs', 'fadeOutMs', 'overlapNextMs'].every((k) => optionalMs(value[k]))
      );
    case 'overlay': {
      if (!isValidMediaItem(value.media)) return false;
      const db = value.duckingDb;
      if (!(typeof db === 'number' && Number.isFinite(db) && db >= -90 && db <= 0)) return false;
      const start = value.start;
      if (start === undefined) return true;
      if (!isObject(start)) return false;
      const id = start.trackId;
      const offset = start.offsetMs;
      return (
        typeof id === 'string' &&
        id.length >= 1 &&
        id.length <= 160 &&
        typeof offset === 'number' &&
        Number.isFinite(offset) &&
        offset >= 0 &&
        offset <= MAX_MODEL_MS
      );
    }
    case 'loop':
      return isValidMediaItem(value.media) && optionalMs(value.maxDurationMs);
    case 'pause':
      return finiteAtLeast0(value.durationMs);
    case 'stop':
      return finiteAtLeast0(value.fadeMs);
    case 'time-marker':
      return (
        typeof value.at === 'string' &&
        /^\d{2}:\d{2}(:\d{2})?$/.test(value.at) &&
        (value.mode === 'hard' || value.mode === 'soft')
      );
    default:
      return false;
  }
}

// What a file keeps of a library item: no web source, availability, waveform or cover picture.
export function reduceStoredMedia(media: MediaItem): MediaItem {
  const copy = { ...media };
  const hadSource = copy.sourceUrl !== undefined;
  delete copy.sourceUrl;
  delete copy.availability;
  delete copy.waveformPeaks;
  delete copy.coverDataUrl;
  if (!copy.nativePath && hadSource) copy.analysisState = 'error';
  return copy;
}

function withoutNullBitrate(entry: unknown): unknown {
  if (isObject(entry) && isObject(entry.media)) return { ...entry, media: dropNullBitrate(entry.media) };
  return entry;
}

function reduceEntry(entry: PlaylistEntry): PlaylistEntry {
  if (!('media' in entry) || !entry.media) return entry;
  return { ...entry, media: reduceStoredMedia(entry.media) } as PlaylistEntry;
}

export function parseDraft(text: string): PreparationPlaylist | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value.version !== 1 || typeof value.title !== 'string') return null;
  if (!isDateText(value.plannedDate) || !Array.isArray(value.entries)) return null;
  if (value.entries.length > MAX_DRAFT_ENTRIES) return null;
  const ids = new Set<string>();
  const entries: PlaylistEntry[] = [];
  for (const raw of value.entries) {
    const entry = withoutNullBitrate(raw);
    if (!isValidDraftEntry(entry) || ids.has(entry.id)) return null;
    ids.add(entry.id);
    entries.push(normalizeTrackCues(reduceEntry(entry)));
  }
  return {
    version: 1,
    title: Array.from(value.title).slice(0, MAX_TITLE).join(''),
    plannedDate: value.plannedDate,
    plannedTime: isTimeText(value.plannedTime) ? value.plannedTime : '00:00',
    savedAt: typeof value.savedAt === 'string' ? value.savedAt : EPOCH_ISO,
    entries,
  };
}

export function serializeDraft(draft: PreparationPlaylist): string {
  return JSON.stringify({ ...draft, entries: draft.entries.map(reduceEntry) }, null, 2);
}

export function newDraft(now: Date = new Date()): PreparationPlaylist {
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 12);
  return {
    version: 1,
    title: 'Завтрашний плейлист',
    plannedDate: localDateText(tomorrow),
    plannedTime: '00:00',
    savedAt: now.toISOString(),
    entries: [],
  };
}

export const isDraftPath = (path: unknown): path is string =>
  typeof path === 'string' && path.trim() !== '' && path.toLowerCase().endsWith('.vlvcdraft');

export const sameDraftPath = (a: string, b: string) =>
  a.replace(/\//g, '\\').toLowerCase() === b.replace(/\//g, '\\').toLowerCase();

export function readRecentPlaylists(storage: Pick<Storage, 'getItem'>): RecentPlaylist[] {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(RECENT_STORAGE_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const list: RecentPlaylist[] = [];
  for (const item of value) {
    if (list.length >= MAX_RECENT) break;
    if (!isObject(item) || !isDraftPath(item.path)) continue;
    if (typeof item.title !== 'string' || typeof item.plannedDate !== 'string') continue;
    if (typeof item.updatedAt !== 'string') continue;
    const count = item.count;
    if (!Number.isInteger(count) || (count as number) < 0 || (count as number) > MAX_DRAFT_ENTRIES) continue;
    if (list.some((seen) => sameDraftPath(seen.path, item.path as string))) continue;
    list.push({
      path: item.path,
      title: item.title,
      plannedDate: item.plannedDate,
      updatedAt: item.updatedAt,
      count: count as number,
    });
  }
  return list;
}

// Throws when the list cannot be stored; the caller tells the user.
export function recordRecentPlaylist(
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  path: string,
  draft: PreparationPlaylist,
  target: Pick<EventTarget, 'dispatchEvent'> | null = typeof window === 'undefined' ? null : window,
): RecentPlaylist[] {
  const entry: RecentPlaylist = {
    path,
    title: draft.title.trim() || 'Плейлист',
    plannedDate: draft.plannedDate,
    updatedAt: draft.savedAt,
    count: draft.entries.length,
  };
  const list = [entry, ...readRecentPlaylists(storage).filter((e) => !sameDraftPath(e.path, path))].slice(
    0,
    MAX_RECENT,
  );
  storage.setItem(RECENT_STORAGE_KEY, JSON.stringify(list));
  target?.dispatchEvent(new Event(LIBRARY_CHANGED_EVENT));
  return list;
}

const RESERVED_NAME = /^(?:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\..*)?$/i;

export function draftFileName(title: string, date: string, extension = 'vlvcdraft'): string {
  let name = title
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[. ]+$/, '');
  name = Array.from(name).slice(0, 100).join('');
  if (name === '') name = 'Playlist';
  if (RESERVED_NAME.test(name)) name = `_${name}`;
  const day = date.replace(/[^0-9-]/g, '').slice(0, 10);
  return `${name} ${day}.${extension}`;
}

export function writeM3u8(entries: readonly PlaylistEntry[]): string {
  const lines = ['#EXTM3U'];
  for (const entry of entries) {
    if (entry.kind !== 'track' && entry.kind !== 'loop') continue;
    const media = entry.media;
    if (!media.nativePath) continue;
    const seconds = Math.round(Math.max(0, media.durationMs / 1000));
    const name = `${media.artist} - ${media.title}`.replace(/\r\n|\r|\n/g, ' ');
    lines.push(`#EXTINF:${seconds},${name}`, media.nativePath);
  }
  return lines.map((line) => `${line}\r\n`).join('');
}
