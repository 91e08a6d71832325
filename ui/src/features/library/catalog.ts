// The music catalog in the page's IndexedDB and the two merge rules: stored items into the library, and
// a fresh analysis into an existing item. Every operation opens its own connection and closes it.
// Contract: CATALOG_DATABASE, CATALOG_STORE, CATALOG_KEY, CatalogRecord, catalogStorageForm,
// catalogStorageSteps, openCatalogDatabase, readCatalog, writeCatalog, writeCatalogForm, mergeRestoredMedia,
// mergeAnalyzedMedia, CATALOG_FORMAT_ERROR.
import { excludedKeyTest, type CatalogExclusions } from './catalogSettings';
import { dropNullBitrate, isValidMediaItem, normalizeCatalogPath, type MediaItem } from './mediaItem';
import { normalizeTags, repairTrackMetadata } from './metadata';
import { runSteps, STEP_ITEMS, type Steps } from './pageSlices';

export const CATALOG_DATABASE = 'velvicast-music-catalog';
export const CATALOG_STORE = 'catalog';
export const CATALOG_KEY = 'media';

export const CATALOG_FORMAT_ERROR =
  'Сохранённая база имеет неизвестный или повреждённый формат. Автоматическая перезапись отключена.';

export interface CatalogRecord {
  version: 1;
  savedAt: string;
  media: MediaItem[];
}

// The texts these operations fail with (Russian keys of the dictionary, except a database's own error).
export const CATALOG_STORE_TEXTS = [
  'Хранилище каталога недоступно',
  'Не удалось открыть каталог',
  'Закройте второе окно студии для обновления каталога',
  CATALOG_FORMAT_ERROR,
  'Не удалось прочитать каталог',
  'Не удалось сохранить каталог',
  'Сохранение каталога прервано',
] as const;

function failure(error: unknown, fallback: string): Error {
  if (error instanceof Error && error.message) return error;
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message)
    return new Error(error.message);
  return new Error(fallback);
}

// An item's storage form, or null when it is not stored. Items are replaced, never changed in place, so
// the form is worked out once per item: a save after one new file redoes that file, not the catalog.
const storageForms = new WeakMap<MediaItem, MediaItem | null>();

function storedItem(raw: MediaItem): MediaItem | null {
  const cached = storageForms.get(raw);
  if (cached !== undefined) return cached;
  const item = dropNullBitrate(raw);
  let form: MediaItem | null = null;
  if (item.nativePath && isValidMediaItem(item)) {
    const stored = { ...item };
    delete stored.sourceUrl;
    delete stored.availability;
    form = repairTrackMetadata(stored);
  }
  storageForms.set(raw, form);
  return form;
}

// The storage form of the items `keep` lets through, as steps the page may pause between.
export function* catalogStorageSteps(
  items: readonly MediaItem[],
  keep: (item: MediaItem) => boolean = () => true,
): Steps<MediaItem[]> {
  const byKey = new Map<string, MediaItem>();
  let counted = 0;
  for (const raw of items) {
    if (++counted % STEP_ITEMS === 0) yield;
    if (!keep(raw)) continue;
    const stored = storedItem(raw);
    if (!stored) continue;
    // A later item with the same key takes the earlier one's place (Map keeps the first insertion).
    byKey.set(normalizeCatalogPath(stored.nativePath!), stored);
  }
  return [...byKey.values()];
}

export function catalogStorageForm(items: readonly MediaItem[]): MediaItem[] {
  return runSteps(catalogStorageSteps(items));
}

export function openCatalogDatabase(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (!factory) {
      reject(new Error('Хранилище каталога недоступно'));
      return;
    }
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(CATALOG_DATABASE, 1);
    } catch (error) {
      reject(failure(error, 'Не удалось открыть каталог'));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(CATALOG_STORE)) db.createObjectStore(CATALOG_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(failure(request.error, 'Не удалось открыть каталог'));
    request.onblocked = () => reject(new Error('Закройте второе окно студии для обновления каталога'));
  });
}

function isCatalogRecord(value: unknown): value is CatalogRecord {
  if (!value || typeof value !== 'object') return false;
  const r = value as Record<string, unknown>;
  return r.version === 1 && Array.isArray(r.media) && r.media.every((m) => isValidMediaItem(dropNullBitrate(m)));
}

export async function readCatalog(factory?: IDBFactory): Promise<MediaItem[]> {
  const db = await openCatalogDatabase(factory);
  try {
    const value = await new Promise<unknown>((resolve, reject) => {
      const request = db.transaction(CATALOG_STORE, 'readonly').objectStore(CATALOG_STORE).get(CATALOG_KEY);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(failure(request.error, 'Не удалось прочитать каталог'));
    });
    if (value === undefined) return [];
    if (!isCatalogRecord(value)) throw new Error(CATALOG_FORMAT_ERROR);
    return value.media.map((m) => repairTrackMetadata(dropNullBitrate(m)));
  } finally {
    db.close();
  }
}

export function writeCatalog(items: readonly MediaItem[], factory?: IDBFactory): Promise<void> {
  return writeCatalogForm(catalogStorageForm(items), factory);
}

// Writes a list already in storage form (`catalogStorageSteps`).
export async function writeCatalogForm(media: MediaItem[], factory?: IDBFactory): Promise<void> {
  const db = await openCatalogDatabase(factory);
  try {
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction(CATALOG_STORE, 'readwrite');
      const record: CatalogRecord = { version: 1, savedAt: new Date().toISOString(), media };
      tx.objectStore(CATALOG_STORE).put(record, CATALOG_KEY);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(failure(tx.error, 'Не удалось сохранить каталог'));
      tx.onabort = () =>
        reject(
          tx.error ? failure(tx.error, 'Сохранение каталога прервано') : new Error('Сохранение каталога прервано'),
        );
    });
  } finally {
    db.close();
  }
}

const USER_FIELDS = [
  'year',
  'genre',
  'comment',
  'tags',
  'metadataEdited',
  'libraryUpdatedAt',
  'coverDataUrl',
  'addedAt',
  'defaultCueInMs',
  'defaultCueOutMs',
  'defaultFadeInMs',
  'defaultFadeOutMs',
  'defaultOverlapMs',
] as const satisfies readonly (keyof MediaItem)[];

const timeOf = (iso: string | undefined): number => {
  const t = iso === undefined ? NaN : Date.parse(iso);
  return Number.isFinite(t) ? t : 0;
};

type Writable = Record<string, unknown>;

export function mergeRestoredMedia(
  library: readonly MediaItem[],
  stored: readonly MediaItem[],
  exclusions: CatalogExclusions,
): MediaItem[] {
  const isExcluded = excludedKeyTest(exclusions);
  const map = new Map<string, MediaItem>();
  for (const raw of library) {
    const item = dropNullBitrate(raw);
    if (!item.nativePath) map.set(item.id, item);
    else {
      const key = normalizeCatalogPath(item.nativePath);
      if (!isExcluded(key)) map.set(key, item);
    }
  }
  for (const raw of stored) {
    const item = dropNullBitrate(raw);
    if (!isValidMediaItem(item) || !item.nativePath) continue;
    const key = normalizeCatalogPath(item.nativePath);
    if (isExcluded(key)) continue;
    const existing = map.get(key);
    if (!existing) map.set(key, { ...item, availability: 'unknown' });
    else if (existing.analysisState !== 'ready' && item.analysisState === 'ready')
      map.set(key, { ...mergeAnalyzedMedia(existing, item), availability: 'unknown' });
    const before = map.get(key)!;
    const s: MediaItem = { ...before };
    const newer = existing
      ? timeOf(item.libraryUpdatedAt) > timeOf(existing.libraryUpdatedAt)
      : timeOf(item.libraryUpdatedAt) > 0;
    for (const field of USER_FIELDS) {
      if (item[field] !== undefined && (s[field] === undefined || newer))
        (s as unknown as Writable)[field] = item[field];
    }
    if (s.coverDataUrl === item.coverDataUrl && (before.coverDataUrl === undefined || newer)) {
      if (item.coverAttribution === undefined) delete s.coverAttribution;
      else s.coverAttribution = item.coverAttribution;
    }
    if (newer && item.metadataEdited) {
      s.title = item.title;
      s.artist = item.artist;
      s.kind = item.kind;
      if (item.album === undefined) delete s.album;
      else s.album = item.album;
    }
    if (newer && item.bpmSource === 'manual') {
      s.bpm = item.bpm;
      s.bpmSource = item.bpmSource;
    }
    const plays = Math.max(s.playCount ?? 0, item.playCount ?? 0);
    if (s.playCount !== undefined || item.playCount !== undefined) s.playCount = plays;
    if (
      item.lastPlayedAt !== undefined &&
      (s.lastPlayedAt === undefined || timeOf(item.lastPlayedAt) > timeOf(s.lastPlayedAt))
    )
      s.lastPlayedAt = item.lastPlayedAt;
    map.set(key, s);
  }
  return [...map.values()].map(repairTrackMetadata);
}

const KEPT_FROM_OLD = [
  'albumArtist',
  'rotationArtists',
  'rotationSongId',
  'rotationAlbumId',
  'year',
  'genre',
  'comment',
  'tags',
  'metadataEdited',
  'libraryUpdatedAt',
  'coverDataUrl',
  'coverAttribution',
  'addedAt',
  'lastPlayedAt',
  'playCount',
  'defaultCueInMs',
  'defaultCueOutMs',
  'defaultFadeInMs',
  'defaultFadeOutMs',
  'defaultOverlapMs',
] as const satisfies readonly (keyof MediaItem)[];

function setOrDelete(target: Writable, key: string, value: unknown): void {
  if (value === undefined) delete target[key];
  else target[key] = value;
}

export function mergeAnalyzedMedia(old: MediaItem, fresh: MediaItem): MediaItem {
  const merged: Writable = { ...old, ...fresh, id: old.id };
  for (const field of KEPT_FROM_OLD) if (old[field] !== undefined) merged[field] = old[field];
  if (old.coverDataUrl !== undefined) setOrDelete(merged, 'coverAttribution', old.coverAttribution);
  if (old.metadataEdited) {
    for (const field of ['artist', 'title', 'album', 'kind'] as const) setOrDelete(merged, field, old[field]);
  }
  if (old.bpmSource === 'manual') {
    setOrDelete(merged, 'bpm', old.bpm);
    setOrDelete(merged, 'bpmSource', old.bpmSource);
  }
  if (Array.isArray(merged.tags)) merged.tags = normalizeTags(merged.tags as string[]);
  if (fresh.analysisState === 'ready') delete merged.analysisError;
  return repairTrackMetadata(dropNullBitrate(merged as unknown as MediaItem));
}
