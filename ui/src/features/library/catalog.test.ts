import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import {
  CATALOG_DATABASE,
  CATALOG_FORMAT_ERROR,
  CATALOG_KEY,
  CATALOG_STORE,
  catalogStorageForm,
  mergeAnalyzedMedia,
  mergeRestoredMedia,
  openCatalogDatabase,
  readCatalog,
  writeCatalog,
} from './catalog';
import { EMPTY_EXCLUSIONS, isExcludedPath, normalizeRoots } from './catalogSettings';
import { isPathUnder, isValidMediaItem, normalizeCatalogPath, type MediaItem } from './mediaItem';

const item = (over: Partial<MediaItem> = {}): MediaItem => ({
  id: 'native-1',
  path: '/music/Artist - Song.mp3',
  nativePath: '/music/Artist - Song.mp3',
  title: 'Song',
  artist: 'Artist',
  durationMs: 0,
  codec: 'MP3',
  kind: 'music',
  ...over,
});

async function putRaw(factory: IDBFactory, value: unknown): Promise<void> {
  const db = await openCatalogDatabase(factory);
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(CATALOG_STORE, 'readwrite');
    tx.objectStore(CATALOG_STORE).put(value, CATALOG_KEY);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}

async function getRaw(factory: IDBFactory): Promise<unknown> {
  const db = await openCatalogDatabase(factory);
  const value = await new Promise((resolve) => {
    const r = db.transaction(CATALOG_STORE).objectStore(CATALOG_STORE).get(CATALOG_KEY);
    r.onsuccess = () => resolve(r.result);
  });
  db.close();
  return value;
}

describe('path keys', () => {
  it.each([
    ['C:\\Music\\Song.MP3 ', 'c:/music/song.mp3'],
    ['//Server/Share/A.mp3', '//server/share/a.mp3'],
    ['/home/Me/Music/', '/home/Me/Music'],
    ['D:/Music///', 'd:/music'],
    ['  relative\\Path.mp3', 'relative/Path.mp3'],
  ])('%j has the key %j', (path, key) => {
    expect(normalizeCatalogPath(path)).toBe(key);
  });

  it('holds a path under a folder only at a separator', () => {
    expect(isPathUnder('C:\\Music\\Rock\\a.mp3', 'c:/music')).toBe(true);
    expect(isPathUnder('c:/music', 'C:\\Music\\')).toBe(true);
    expect(isPathUnder('c:/musicals/a.mp3', 'c:/music')).toBe(false);
    expect(isPathUnder('/a/b', '  ')).toBe(false);
  });

  it('excludes a file by its key and everything under an excluded folder', () => {
    const exclusions = { files: ['c:/music/a.mp3'], roots: ['/home/me/old'] };
    expect(isExcludedPath('C:\\Music\\A.mp3', exclusions)).toBe(true);
    expect(isExcludedPath('/home/me/old/x/y.mp3', exclusions)).toBe(true);
    expect(isExcludedPath('/home/me/Old/y.mp3', exclusions)).toBe(false);
  });

  it('keeps one root per key, the later values at the earlier place', () => {
    const roots = normalizeRoots([
      { path: 'C:\\Music', addedAt: '2024-01-01T00:00:00.000Z' },
      { path: '/srv/jingles' },
      { path: 'c:/music/', addedAt: '2025-01-01T00:00:00.000Z', lastScannedAt: '2025-02-01T00:00:00.000Z' },
      { path: '   ' },
      'junk',
    ]);
    expect(roots).toEqual([
      { path: 'c:/music/', addedAt: '2025-01-01T00:00:00.000Z', lastScannedAt: '2025-02-01T00:00:00.000Z' },
      { path: '/srv/jingles', addedAt: '1970-01-01T00:00:00.000Z' },
    ]);
  });
});

describe('MediaItem validation', () => {
  it.each<[string, Partial<MediaItem> | Record<string, unknown>, boolean]>([
    ['a plain item', {}, true],
    ['a negative duration', { durationMs: -1 }, false],
    ['an unknown codec', { codec: 'M4A' }, false],
    ['an unknown kind', { kind: 'talk' }, false],
    ['tags of strings', { tags: ['a', 'b'] }, true],
    ['a tag that is a number', { tags: ['a', 1] }, false],
    ['51 rotation artists', { rotationArtists: new Array(51).fill('x') }, false],
    ['an album artist of 1,001 characters', { albumArtist: 'x'.repeat(1001) }, false],
    ['loudness of -201', { lufs: -201 }, false],
    ['a true peak of 100', { truePeakDb: 100 }, true],
    ['a PNG cover', { coverDataUrl: 'data:image/png;base64,iVBORw0KGgo=' }, true],
    ['a GIF cover', { coverDataUrl: 'data:image/gif;base64,R0lGODlh' }, false],
    ['a cover with a blank in its data', { coverDataUrl: 'data:image/png;base64,iVBO Rw0=' }, false],
    ['a negative play count', { playCount: -1 }, false],
    ['an unknown analysis state', { analysisState: 'done' }, false],
    ['100,001 peaks', { waveformPeaks: new Array(100_001).fill(1) }, false],
    ['a peak that is not finite', { waveformPeaks: [1, Infinity] }, false],
    [
      'a Commons attribution',
      {
        coverAttribution: {
          provider: 'Wikimedia Commons',
          pageId: 5,
          title: 'T',
          author: 'A',
          credit: 'C',
          license: 'CC BY 4.0',
          licenseUrl: 'https://creativecommons.org/licenses/by/4.0/',
          sourceUrl: 'https://commons.wikimedia.org/wiki/File:A.jpg',
          resized: true,
        },
      },
      true,
    ],
    [
      'an attribution pointing elsewhere',
      {
        coverAttribution: {
          provider: 'Wikimedia Commons',
          pageId: 5,
          title: 'T',
          author: 'A',
          credit: 'C',
          license: 'CC',
          licenseUrl: 'https://creativecommons.org/',
          sourceUrl: 'https://user:pw@commons.wikimedia.org/wiki/File:A.jpg',
          resized: false,
        },
      },
      false,
    ],
  ])('%s → %s', (_name, over, valid) => {
    expect(isValidMediaItem({ ...item(), ...over })).toBe(valid);
  });
});

describe('catalog store', () => {
  it('reads an empty store as an empty library and writes a record of version 1', async () => {
    const factory = new IDBFactory();
    expect(await readCatalog(factory)).toEqual([]);
    await writeCatalog([item()], factory);
    const record = (await getRaw(factory)) as { version: number; savedAt: string; media: MediaItem[] };
    expect(record.version).toBe(1);
    expect(Number.isFinite(Date.parse(record.savedAt))).toBe(true);
    expect(record.media).toEqual([item()]);
    expect(await readCatalog(factory)).toEqual([item()]);
  });

  it('creates the one store without a key path in the shared database', async () => {
    const factory = new IDBFactory();
    const db = await openCatalogDatabase(factory);
    expect(db.name).toBe(CATALOG_DATABASE);
    expect(db.version).toBe(1);
    expect([...db.objectStoreNames]).toEqual(['catalog']);
    expect(db.transaction('catalog').objectStore('catalog').keyPath).toBeNull();
    db.close();
  });

  it.each<[string, unknown]>([
    ['version 2', { version: 2, savedAt: '', media: [] }],
    ['media that is not a list', { version: 1, savedAt: '', media: {} }],
    [
      'one item with a GIF cover',
      { version: 1, savedAt: '', media: [item(), item({ id: 'b', coverDataUrl: 'data:image/gif;base64,AA==' })] },
    ],
  ])('refuses a record with %s', async (_name, record) => {
    const factory = new IDBFactory();
    await putRaw(factory, record);
    await expect(readCatalog(factory)).rejects.toThrow(CATALOG_FORMAT_ERROR);
  });

  it('reads a stored null bitrate as no bitrate and repairs damaged tags on reading', async () => {
    const factory = new IDBFactory();
    await putRaw(factory, {
      version: 1,
      savedAt: '',
      media: [{ ...item({ title: 'Ìóçûêà' }), sourceBitrateKbps: null }],
    });
    const [read] = await readCatalog(factory);
    expect(read.title).toBe('Музыка');
    expect('sourceBitrateKbps' in read).toBe(false);
  });

  it('fails plainly where the page has no IndexedDB', async () => {
    await expect(readCatalog(null as unknown as IDBFactory)).rejects.toThrow('Хранилище каталога недоступно');
  });
});

describe('storage form', () => {
  it('leaves out browser-picked and invalid items and what is never stored', () => {
    const picked = item({ id: 'local-1', nativePath: undefined, path: 'a.mp3', sourceUrl: 'blob:x' });
    const invalid = item({ id: 'x', nativePath: '/b.mp3', durationMs: -5 });
    const kept = item({ availability: 'missing', sourceUrl: 'blob:y', waveformPeaks: [1, 2] });
    expect(catalogStorageForm([picked, invalid, kept])).toEqual([item({ waveformPeaks: [1, 2] })]);
  });

  it('keys items by path: drive paths ignore case, other paths keep it', () => {
    const a = item({ id: 'a', nativePath: 'C:\\Music\\Song.mp3' });
    const b = item({ id: 'b', nativePath: 'c:/music/song.mp3' });
    const c = item({ id: 'c', nativePath: '/music/Song.mp3' });
    const d = item({ id: 'd', nativePath: '/music/song.mp3' });
    expect(catalogStorageForm([a, c, b, d]).map((m) => m.id)).toEqual(['b', 'c', 'd']);
  });
});

describe('merging stored items into the library', () => {
  const stamp = (iso: string) => ({ libraryUpdatedAt: iso });

  it('replaces an item that lost its analysis by the stored ready one but keeps its own user fields', () => {
    const current = item({ id: 'cur', analysisState: 'pending', genre: 'Мой жанр', playCount: 5 });
    const stored = item({
      id: 'old',
      analysisState: 'ready',
      durationMs: 200_000,
      genre: 'Rock',
      playCount: 7,
      bpm: 120,
      bpmSource: 'analysis',
    });
    const [merged] = mergeRestoredMedia([current], [stored], EMPTY_EXCLUSIONS);
    expect(merged).toMatchObject({
      id: 'cur',
      analysisState: 'ready',
      durationMs: 200_000,
      genre: 'Мой жанр',
      bpm: 120,
      availability: 'unknown',
    });
    expect(merged.playCount).toBe(7);
  });

  it('keeps the larger play count and the later play time', () => {
    const current = item({ playCount: 9, lastPlayedAt: '2025-03-01T00:00:00.000Z' });
    const stored = item({ playCount: 7, lastPlayedAt: '2025-04-01T00:00:00.000Z' });
    const [merged] = mergeRestoredMedia([current], [stored], EMPTY_EXCLUSIONS);
    expect(merged.playCount).toBe(9);
    expect(merged.lastPlayedAt).toBe('2025-04-01T00:00:00.000Z');
  });

  it('brings edited tags from a newer stored item, not from an older one', () => {
    const current = item({ ...stamp('2025-01-02T00:00:00.000Z'), title: 'Song', album: 'A' });
    const newer = item({
      ...stamp('2025-01-03T00:00:00.000Z'),
      metadataEdited: true,
      title: 'Edited',
      artist: 'Other',
      album: 'B',
      kind: 'jingle',
    });
    const older = item({
      ...stamp('2025-01-01T00:00:00.000Z'),
      metadataEdited: true,
      title: 'Old',
      artist: 'Old',
      album: 'C',
      kind: 'bed',
    });
    expect(mergeRestoredMedia([current], [newer], EMPTY_EXCLUSIONS)[0]).toMatchObject({
      title: 'Edited',
      artist: 'Other',
      album: 'B',
      kind: 'jingle',
    });
    expect(mergeRestoredMedia([current], [older], EMPTY_EXCLUSIONS)[0]).toMatchObject({
      title: 'Song',
      artist: 'Artist',
      album: 'A',
      kind: 'music',
    });
  });

  it('takes a manual tempo only from a newer stored item', () => {
    const current = item({ ...stamp('2025-01-02T00:00:00.000Z'), bpm: 120, bpmSource: 'analysis' });
    const manual = item({ ...stamp('2025-01-05T00:00:00.000Z'), bpm: 60, bpmSource: 'manual' });
    expect(mergeRestoredMedia([current], [manual], EMPTY_EXCLUSIONS)[0]).toMatchObject({
      bpm: 60,
      bpmSource: 'manual',
    });
  });

  it('drops excluded and invalid stored items, and items of the library in excluded paths', () => {
    const exclusions = { files: [], roots: ['/music/old'] };
    const library = [
      item({ id: 'x', nativePath: '/music/old/a.mp3' }),
      item({ id: 'y', nativePath: undefined, path: 'picked.mp3' }),
    ];
    const stored = [
      item({ id: 'z', nativePath: '/music/old/b.mp3' }),
      item({ id: 'w', nativePath: '/music/new.mp3', codec: 'M4A' as never }),
    ];
    expect(mergeRestoredMedia(library, stored, exclusions).map((m) => m.id)).toEqual(['y']);
  });

  it('adds stored items the library does not have, with unknown availability', () => {
    const merged = mergeRestoredMedia(
      [],
      [item({ nativePath: 'C:\\A.mp3' }), item({ id: '2', nativePath: 'c:/a.MP3' })],
      EMPTY_EXCLUSIONS,
    );
    expect(merged).toHaveLength(1);
    expect(merged[0].availability).toBe('unknown');
  });
});

describe('merging an analysis into an item', () => {
  it('keeps the user fields and the id of the existing item', () => {
    const old = item({
      id: 'keep',
      genre: 'G',
      tags: ['Хит', ' хит '],
      playCount: 3,
      coverDataUrl: 'data:image/png;base64,AA==',
      analysisError: 'x',
    });
    const fresh = item({
      id: 'new',
      genre: 'H',
      durationMs: 1000,
      analysisState: 'ready',
      coverAttribution: undefined,
    });
    const merged = mergeAnalyzedMedia(old, fresh);
    expect(merged).toMatchObject({ id: 'keep', genre: 'G', playCount: 3, durationMs: 1000, tags: ['Хит'] });
    expect('analysisError' in merged).toBe(false);
  });

  it('keeps edited names and a manual tempo over the analysis', () => {
    const old = item({
      metadataEdited: true,
      title: 'Mine',
      artist: 'Me',
      kind: 'voice',
      bpm: 90,
      bpmSource: 'manual',
    });
    const fresh = item({ title: 'Tag title', artist: 'Tag artist', kind: 'music', bpm: 128, bpmSource: 'analysis' });
    expect(mergeAnalyzedMedia(old, fresh)).toMatchObject({
      title: 'Mine',
      artist: 'Me',
      kind: 'voice',
      bpm: 90,
      bpmSource: 'manual',
    });
  });
});
