// What the main window and the database window share: the event names, the snapshot, the actions with
// their limits and checks, the freshness rule and the stored window geometry.
// Contract: DATABASE_EVENTS, DatabaseSnapshot, DatabaseManagerSnapshot, WindowAction,
// validateDatabaseAction, isOwnerFresh, clampDatabaseWindowGeometry, stripSnapshotItem, stripSnapshotMedia,
// RecentIds.
import type { AnalysisSnapshot } from '../library/analysisQueue';
import type { CatalogExclusions, CatalogRoot } from '../library/catalogSettings';
import type { ShownText } from '../library/catalogManager';
import type { MediaItem } from '../library/mediaItem';
import type { ThemeName } from '../../theme/theme';

export const DATABASE_EVENTS = {
  owner: 'studio-database-owner',
  ready: 'studio-database-ready',
  request: 'studio-database-request',
  action: 'studio-database-action',
  reply: 'studio-database-reply',
} as const;

export const DATABASE_WINDOW_LABEL = 'database';
export const GEOMETRY_KEY = 'velvicast-database-window-geometry-v1';
export const OWNER_CYCLE_MS = 500;
export const READY_DEADLINE_MS = 10_000;
export const OWNER_FRESH_MS = 5_000;
export const MAX_ID_CHARS = 1_024;
export const MAX_IDS = 100_000;
export const MAX_PATH_CHARS = 32_768;
export const MAX_TAGS_PER_ITEM = 500;
export const MAX_TAG_CHARS = 200;
export const MAX_ACTION_ID_CHARS = 100;
export const REMEMBERED_ACTION_IDS = 200;

export interface DatabaseManagerSnapshot {
  roots: CatalogRoot[];
  exclusions: CatalogExclusions;
  tagVocabulary: string[];
  autoScan: boolean;
  loaded: boolean;
  busy: boolean;
  scanningPath: string | null;
  error: ShownText | null;
  storageError: ShownText | null;
  desktopBuild: boolean;
}

export interface DatabaseSnapshot {
  // The library as the main window holds it; what the window is sent leaves out peaks, covers and
  // object URLs (stripSnapshotItem).
  media: readonly MediaItem[];
  analysis: AnalysisSnapshot;
  theme: ThemeName;
  disabled: boolean;
  manager: DatabaseManagerSnapshot;
}

export interface TagUpdate {
  id: string;
  tags: string[];
}

export type WindowAction =
  | { type: 'addFiles' | 'addFolder' | 'pauseAnalysis' | 'resumeAnalysis' | 'restoreExcluded' | 'rescan' }
  | { type: 'properties' | 'prelisten'; id: string }
  | { type: 'addTracks' | 'removeTracks' | 'analyze'; ids: string[] }
  | { type: 'autoScan'; enabled: boolean }
  | { type: 'removeFolder' | 'excludeFolder'; path: string }
  | { type: 'restoreExclusion'; kind: 'files' | 'roots'; path: string }
  | { type: 'tags'; updates: TagUpdate[] };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isItemId = (v: unknown): v is string => typeof v === 'string' && v.length >= 1 && v.length <= MAX_ID_CHARS;
const isIdList = (v: unknown): v is string[] => Array.isArray(v) && v.length <= MAX_IDS && v.every(isItemId);
const isFolderPath = (v: unknown): v is string =>
  typeof v === 'string' && v.length <= MAX_PATH_CHARS && v.trim() !== '';
const isTagList = (v: unknown): v is string[] =>
  Array.isArray(v) &&
  v.length <= MAX_TAGS_PER_ITEM &&
  v.every((t) => typeof t === 'string' && t.length <= MAX_TAG_CHARS);

// The window's payloads are never trusted: anything outside these shapes and limits is dropped.
export function validateDatabaseAction(value: unknown): WindowAction | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case 'addFiles':
    case 'addFolder':
    case 'pauseAnalysis':
    case 'resumeAnalysis':
    case 'restoreExcluded':
    case 'rescan':
      return { type: value.type };
    case 'properties':
    case 'prelisten':
      return isItemId(value.id) ? { type: value.type, id: value.id } : null;
    case 'addTracks':
    case 'removeTracks':
    case 'analyze':
      return isIdList(value.ids) ? { type: value.type, ids: value.ids } : null;
    case 'autoScan':
      return typeof value.enabled === 'boolean' ? { type: 'autoScan', enabled: value.enabled } : null;
    case 'removeFolder':
    case 'excludeFolder':
      return isFolderPath(value.path) ? { type: value.type, path: value.path } : null;
    case 'restoreExclusion':
      return (value.kind === 'files' || value.kind === 'roots') && isFolderPath(value.path)
        ? { type: 'restoreExclusion', kind: value.kind, path: value.path }
        : null;
    case 'tags': {
      const updates = value.updates;
      if (!Array.isArray(updates) || updates.length > MAX_IDS) return null;
      const out: TagUpdate[] = [];
      for (const u of updates) {
        if (!isRecord(u) || !isItemId(u.id) || !isTagList(u.tags)) return null;
        out.push({ id: u.id, tags: u.tags });
      }
      return { type: 'tags', updates: out };
    }
    default:
      return null;
  }
}

export function isOwnerFresh(lastOwnerAt: number, now: number): boolean {
  if (!(lastOwnerAt > 0)) return false;
  const age = now - lastOwnerAt;
  return age >= 0 && age < OWNER_FRESH_MS;
}

export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampDatabaseWindowGeometry(value: unknown): WindowGeometry | null {
  if (!isRecord(value)) return null;
  const { x, y, width, height } = value;
  const finite = [x, y, width, height].every((n) => typeof n === 'number' && Number.isFinite(n));
  if (!finite) return null;
  if (Math.abs(x as number) > 100_000 || Math.abs(y as number) > 100_000) return null;
  return {
    x: x as number,
    y: y as number,
    width: clamp(width as number, 720, 3000),
    height: clamp(height as number, 420, 1800),
  };
}

export function readDatabaseWindowGeometry(storage: Pick<Storage, 'getItem'>): WindowGeometry | null {
  try {
    const text = storage.getItem(GEOMETRY_KEY);
    return text === null ? null : clampDatabaseWindowGeometry(JSON.parse(text));
  } catch {
    return null;
  }
}

// The snapshot leaves out what is large and only the main window uses (peaks, covers, object URLs).
export function stripSnapshotItem(item: MediaItem): MediaItem {
  if (item.waveformPeaks === undefined && item.coverDataUrl === undefined && item.sourceUrl === undefined) return item;
  const { waveformPeaks: _p, coverDataUrl: _c, sourceUrl: _s, ...rest } = item;
  return rest;
}

export function stripSnapshotMedia(items: readonly MediaItem[]): MediaItem[] {
  return items.map(stripSnapshotItem);
}

// The last action ids, so a repeated action is carried out once.
export class RecentIds {
  private readonly order: string[] = [];
  private readonly seen = new Set<string>();
  constructor(private readonly limit = REMEMBERED_ACTION_IDS) {}

  has(id: string): boolean {
    return this.seen.has(id);
  }

  remember(id: string): void {
    if (this.seen.has(id)) return;
    this.order.push(id);
    this.seen.add(id);
    while (this.order.length > this.limit) this.seen.delete(this.order.shift()!);
  }
}
