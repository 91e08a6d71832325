// The messages between the main window and the detached playlist window: the snapshot the main window
// sends, the actions the window sends back with their checks, and freshness of the owner.
// Contract: PlaylistSnapshot, PlaylistAction, ActionMessage, ReplyMessage, OwnerMessage, EVENTS,
// MAX_SNAPSHOT_MEDIA, MAX_SNAPSHOT_ENTRIES, FRESH_MS, MAX_SEQUENCE, isIdentifier, validatePlaylistAction,
// isValidPlaylistActionMessage, stripSnapshotMedia, buildPlaylistSnapshot, isUsableSnapshot, isFresh,
// SNAPSHOT_MEDIA_ERROR, SNAPSHOT_ENTRIES_ERROR, DropProbeMessage, DropIndexMessage, isDropProbe,
// isDropIndex.
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { isDateText, isDraftPath, isTimeText, type PreparationPlaylist, type RecentPlaylist } from './draftFiles';

export const EVENTS = {
  owner: 'studio-playlist-owner',
  ready: 'studio-playlist-ready',
  request: 'studio-playlist-request',
  action: 'studio-playlist-action',
  reply: 'studio-playlist-reply',
  // Something dragged out of the main window was released over the window: where in its draft list?
  dropProbe: 'studio-playlist-drop-probe',
  dropIndex: 'studio-playlist-drop-index',
} as const;

export const MAX_SNAPSHOT_MEDIA = 100_000;
export const MAX_SNAPSHOT_ENTRIES = 20_000;
export const FRESH_MS = 5_000;
export const MAX_SEQUENCE = 2_147_483_647;
export const SNAPSHOT_MEDIA_ERROR = 'В базе больше 100 000 файлов. Отдельное окно временно недоступно.';
export const SNAPSHOT_ENTRIES_ERROR = 'Слишком большой плейлист для отдельного окна.';

export interface PlaylistSnapshot {
  media: MediaItem[];
  document: PreparationPlaylist;
  saved: RecentPlaylist[];
  theme: string;
  disabled: boolean;
  error: string | null;
  appliedSequence: number;
  previewingId: string | null;
}

export type PlaylistAction =
  | { type: 'new' | 'clear' | 'append' | 'open' | 'save' | 'export' | 'generate' | 'previewStop' }
  | { type: 'title' | 'date' | 'time'; value: string }
  | { type: 'add'; ids: string[]; index?: number }
  | { type: 'remove' | 'preview'; id: string }
  | { type: 'move'; id: string; index: number }
  | { type: 'openSaved' | 'schedule'; path: string };

export interface ActionMessage {
  session: string;
  id: string;
  sequence: number;
  action: PlaylistAction;
}

export interface ReplyMessage {
  session: string;
  id: string;
  sequence: number;
  path?: string;
  error?: string;
}

export interface OwnerMessage {
  session: string;
  snapshot?: PlaylistSnapshot;
}

// The main window asks where a release at this point of the window's page (its CSS pixels) lands.
export interface DropProbeMessage {
  session: string;
  id: string;
  x: number;
  y: number;
}

// The window's answer: the insertion index in the draft it shows, or null outside its draft list.
export interface DropIndexMessage {
  session: string;
  id: string;
  index: number | null;
}

type Loose = Record<string, unknown>;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f]/;

export const isIdentifier = (v: unknown): v is string =>
  typeof v === 'string' && v.length >= 1 && v.length <= 512 && !CONTROL.test(v);
const isIndex = (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 20_000;

export function validatePlaylistAction(value: unknown): value is PlaylistAction {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const a = value as Loose;
  switch (a.type) {
    case 'new':
    case 'clear':
    case 'append':
    case 'open':
    case 'save':
    case 'export':
    case 'generate':
    case 'previewStop':
      return true;
    case 'title':
      return typeof a.value === 'string' && Array.from(a.value).length <= 160;
    case 'date':
      return isDateText(a.value);
    case 'time':
      return isTimeText(a.value);
    case 'add':
      return (
        Array.isArray(a.ids) &&
        a.ids.length <= 20_000 &&
        a.ids.every(isIdentifier) &&
        (a.index === undefined || isIndex(a.index))
      );
    case 'remove':
    case 'preview':
      return isIdentifier(a.id);
    case 'move':
      return isIdentifier(a.id) && isIndex(a.index);
    case 'openSaved':
    case 'schedule':
      return typeof a.path === 'string' && a.path.length <= 32_768 && !CONTROL.test(a.path) && isDraftPath(a.path);
    default:
      return false;
  }
}

export function isValidPlaylistActionMessage(
  value: unknown,
  session: string,
  lastSequence: number,
): value is ActionMessage {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const m = value as Loose;
  return (
    m.session === session &&
    isIdentifier(m.id) &&
    Number.isSafeInteger(m.sequence) &&
    (m.sequence as number) > lastSequence &&
    (m.sequence as number) <= MAX_SEQUENCE &&
    validatePlaylistAction(m.action)
  );
}

export function isDropProbe(value: unknown, session: string | null): value is DropProbeMessage {
  if (!value || typeof value !== 'object' || session === null) return false;
  const m = value as Loose;
  return m.session === session && isIdentifier(m.id) && Number.isFinite(m.x) && Number.isFinite(m.y);
}

export function isDropIndex(value: unknown, session: string, id: string): value is DropIndexMessage {
  if (!value || typeof value !== 'object') return false;
  const m = value as Loose;
  return m.session === session && m.id === id && (m.index === null || isIndex(m.index));
}

export function stripSnapshotMedia(media: MediaItem): MediaItem {
  if (media.waveformPeaks === undefined && media.coverDataUrl === undefined && media.sourceUrl === undefined)
    return media;
  const copy = { ...media };
  delete copy.waveformPeaks;
  delete copy.coverDataUrl;
  delete copy.sourceUrl;
  return copy;
}

const stripEntry = (e: PlaylistEntry): PlaylistEntry =>
  'media' in e && e.media ? ({ ...e, media: stripSnapshotMedia(e.media) } as PlaylistEntry) : e;

export function buildPlaylistSnapshot(input: {
  library: readonly MediaItem[];
  document: PreparationPlaylist;
  saved: RecentPlaylist[];
  theme: string;
  disabled: boolean;
  appliedSequence: number;
  previewingId: string | null;
}): PlaylistSnapshot {
  let error: string | null = null;
  let media: MediaItem[] = [];
  let entries: PlaylistEntry[] = [];
  if (input.library.length > MAX_SNAPSHOT_MEDIA) error = SNAPSHOT_MEDIA_ERROR;
  else media = input.library.map(stripSnapshotMedia);
  if (input.document.entries.length > MAX_SNAPSHOT_ENTRIES) error = error ?? SNAPSHOT_ENTRIES_ERROR;
  else entries = input.document.entries.map(stripEntry);
  if (error) {
    media = [];
    entries = [];
  }
  return {
    media,
    document: { ...input.document, entries },
    saved: input.saved,
    theme: input.theme,
    disabled: input.disabled || error !== null,
    error,
    appliedSequence: input.appliedSequence,
    previewingId: input.previewingId,
  };
}

export function isUsableSnapshot(value: unknown): value is PlaylistSnapshot {
  if (!value || typeof value !== 'object') return false;
  const s = value as Loose;
  const doc = s.document as Loose | undefined;
  return (
    Array.isArray(s.media) &&
    s.media.length <= MAX_SNAPSHOT_MEDIA &&
    !!doc &&
    Array.isArray(doc.entries) &&
    doc.entries.length <= MAX_SNAPSHOT_ENTRIES
  );
}

export const isFresh = (lastOwnerAt: number | null, now: number) =>
  lastOwnerAt !== null && now - lastOwnerAt < FRESH_MS;
