// @vitest-environment jsdom
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DURATION_FAILURE } from './analysis';
import { CATALOG_FORMAT_ERROR, CATALOG_KEY, CATALOG_STORE, openCatalogDatabase } from './catalog';
import { CatalogManager, type CatalogHost } from './catalogManager';
import type { AudioAnalysis, LibraryCommands } from './commands';
import { applyLibraryPatches, type StudioMedia } from './libraryOps';
import { STORE_DELAY_MS } from './mediaIndexBatch';
import type { MediaItem } from './mediaItem';
import type { CartPad, PlaylistEntry, TrackEntry } from './trackCues';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const flush = () => sleep(0);

function analysisOf(path: string, over: Partial<AudioAnalysis> = {}): AudioAnalysis {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return {
    integratedLufs: -14,
    truePeakDb: -1,
    path,
    fileName: name,
    title: `Title of ${name}`,
    artist: 'Tag Artist',
    album: null,
    bpm: 120,
    bpmEstimated: true,
    musicalKey: 'Am',
    camelotKey: '8A',
    keyEstimated: true,
    keyConfidence: 0.5,
    analysisVersion: 5,
    durationMs: 200_000,
    sampleRateHz: 44_100,
    channels: 2,
    fileSizeBytes: 1000,
    fileModifiedMs: 1,
    bitrateKbps: 192,
    codec: 'mp3',
    peaks: new Array(96).fill(50),
    leadingSilenceMs: 100,
    trailingSilenceMs: 200,
    audibleStartMs: 100,
    audibleEndMs: 195_000,
    suggestedFadeInMs: 150,
    suggestedFadeOutMs: 800,
    suggestedOverlapMs: 1000,
    ...over,
  };
}

// Native commands answered by the test: every analysis waits until the test releases it.
function fakeCommands(index: AudioAnalysis[] = []) {
  const calls = { analyze: [] as string[], lookup: [] as string[][], stored: [] as string[] };
  const waiting = new Map<string, (a: AudioAnalysis) => void>();
  let running = 0;
  let peak = 0;
  let scan: (path: string) => Promise<string[]> = async () => [];
  const commands: LibraryCommands = {
    analyzeAudio: (path) => {
      calls.analyze.push(path);
      running++;
      peak = Math.max(peak, running);
      return new Promise((resolve) =>
        waiting.set(path, (a) => {
          running--;
          resolve(a);
        }),
      );
    },
    mediaIndexLookup: async (paths) => {
      calls.lookup.push(paths);
      return index.filter((a) => paths.includes(a.path));
    },
    mediaIndexStore: async (analyses) => {
      calls.stored.push(...analyses.map((a) => a.path));
      return null;
    },
    scanAudioDirectory: (path) => scan(path),
    audioWaveform: async () => ({ peaks: [], durationMs: 0 }),
    listAudioDirectory: async () => ({ path: null, parent: null, entries: [], truncated: false, skipped: 0 }),
    missingAudioPaths: async () => [],
    expandAudioPaths: async (p) => p,
    audioReadCover: async () => null,
  };
  return {
    commands,
    calls,
    waiting,
    peak: () => peak,
    setScan: (f: (path: string) => Promise<string[]>) => (scan = f),
    finish: (path: string, over: Partial<AudioAnalysis> = {}) => waiting.get(path)!(analysisOf(path, over)),
  };
}

let managers: CatalogManager[] = [];
afterEach(() => {
  vi.useRealTimers();
  for (const m of managers) m.dispose();
  managers = [];
  localStorage.clear();
});

function makeStudio(
  commands: LibraryCommands,
  options: {
    factory?: IDBFactory;
    initial?: Partial<StudioMedia>;
    folders?: string[];
    concurrency?: number;
    slices?: CatalogHost['slices'];
  } = {},
) {
  let studio: StudioMedia = { library: [], playlist: [], pads: [], ...options.initial };
  let n = 0;
  const folders = [...(options.folders ?? [])];
  const host: CatalogHost = {
    studio: () => studio,
    update: (change) => {
      const before = studio.library;
      studio = change(studio);
      // The screen tells the manager after it rendered the new library.
      if (studio.library !== before) queueMicrotask(() => manager.libraryChanged());
    },
    storage: localStorage,
    commands,
    desktop: true,
    concurrency: options.concurrency ?? 2,
    chooseFolder: async () => folders.shift() ?? null,
    onPlaylistSelect: () => undefined,
    indexedDB: options.factory ?? new IDBFactory(),
    newId: () => `id${++n}`,
    slices: options.slices,
  };
  const manager = new CatalogManager(host);
  managers.push(manager);
  return { manager, studio: () => studio, host };
}

async function storedRecord(factory: IDBFactory): Promise<{ version: number; media: MediaItem[] } | undefined> {
  const db = await openCatalogDatabase(factory);
  const value = await new Promise<unknown>((resolve) => {
    const r = db.transaction(CATALOG_STORE).objectStore(CATALOG_STORE).get(CATALOG_KEY);
    r.onsuccess = () => resolve(r.result);
  });
  db.close();
  return value as { version: number; media: MediaItem[] } | undefined;
}

describe('catalog persistence through the manager', () => {
  it('saves 1,200 ms after the last change, a change within the delay restarting it', async () => {
    const factory = new IDBFactory();
    const fake = fakeCommands();
    const { manager } = makeStudio(fake.commands, { factory, concurrency: 1 });
    await manager.start();
    // The delay runs on a fake clock: on a busy machine a late real timer would save before the second change.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    manager.addMediaPaths(['/m/a.mp3']);
    await vi.advanceTimersByTimeAsync(700);
    manager.addMediaPaths(['/m/b.mp3']);
    await vi.advanceTimersByTimeAsync(1_199);
    expect(await storedRecord(factory)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await vi.waitFor(async () => expect(await storedRecord(factory)).toBeDefined(), { timeout: 30_000 });
    const record = await storedRecord(factory);
    expect(record?.version).toBe(1);
    expect(record?.media.map((m) => m.nativePath)).toEqual(['/m/a.mp3', '/m/b.mp3']);
  });

  it('never writes over a record it could not read, and works on with the library in memory', async () => {
    const factory = new IDBFactory();
    const db = await openCatalogDatabase(factory);
    await new Promise<void>((resolve) => {
      const tx = db.transaction(CATALOG_STORE, 'readwrite');
      tx.objectStore(CATALOG_STORE).put({ version: 2, savedAt: 'x', media: [] }, CATALOG_KEY);
      tx.oncomplete = () => resolve();
    });
    db.close();
    const fake = fakeCommands();
    const { manager, studio } = makeStudio(fake.commands, { factory });
    await manager.start();
    expect(manager.snapshot()).toMatchObject({
      loaded: true,
      restored: false,
      storageError: { text: CATALOG_FORMAT_ERROR },
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    manager.addMediaPaths(['/m/a.mp3']);
    await vi.advanceTimersByTimeAsync(1_500);
    vi.useRealTimers();
    expect(studio().library).toHaveLength(1);
    expect(await storedRecord(factory)).toEqual({ version: 2, savedAt: 'x', media: [] });
  });

  it('finds the saved catalog again on the next start and asks the analysis for none of it', async () => {
    const factory = new IDBFactory();
    const first = fakeCommands();
    const a = makeStudio(first.commands, { factory });
    await a.manager.start();
    a.manager.addMediaPaths(['/m/a.mp3']);
    await flush();
    first.finish('/m/a.mp3');
    await flush();
    expect(await a.manager.saveNow()).toBe(true);
    a.manager.dispose();

    const second = fakeCommands();
    const b = makeStudio(second.commands, { factory });
    await b.manager.start();
    await flush();
    expect(b.studio().library).toMatchObject([
      { nativePath: '/m/a.mp3', durationMs: 200_000, analysisState: 'ready', availability: 'unknown' },
    ]);
    expect(second.calls.analyze).toEqual([]);
  });
  it('makes the stored form in slices and writes a flush asked for meanwhile after it, with the newer library', async () => {
    const factory = new IDBFactory();
    const fake = fakeCommands();
    // Every point where the work may pause is taken, and each pause waits for the test.
    const held: (() => void)[] = [];
    const slices = { sliceMs: 0, pause: () => new Promise<void>((resolve) => held.push(resolve)) };
    const initial = Array.from({ length: 2_000 }, (_, i) => `/m/${i}.mp3`);
    const { manager, studio } = makeStudio(fake.commands, { factory, slices });
    await manager.start();
    manager.addMediaPaths(initial);
    const first = manager.saveNow();
    await vi.waitFor(() => expect(held.length).toBe(1));
    manager.addMediaPaths(['/m/new.mp3']);
    const second = manager.saveNow();
    // The newer save waits for the one under way instead of writing past it.
    while (held.length > 0) {
      held.shift()!();
      await flush();
    }
    await vi.waitFor(() => expect(held.length).toBeGreaterThan(0));
    while (held.length > 0) {
      held.shift()!();
      await flush();
    }
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    const record = await storedRecord(factory);
    expect(record?.media).toHaveLength(2_001);
    expect(record?.media.at(-1)?.nativePath).toBe('/m/new.mp3');
    expect(studio().library).toHaveLength(2_001);
  });
});

describe('analysis through the manager', () => {
  it('runs two analyses at a time over thirty files and fills titles, artists and durations', async () => {
    const fake = fakeCommands();
    const { manager, studio } = makeStudio(fake.commands, { concurrency: 2 });
    await manager.start();
    const paths = Array.from({ length: 30 }, (_, i) => `/m/track${i}.mp3`);
    manager.addMediaPaths(paths);
    for (let done = 0; done < 30; done++) {
      await flush();
      const next = [...fake.waiting.keys()].find(
        (p) => !studio().library.find((m) => m.nativePath === p && m.durationMs > 0),
      );
      expect(next).toBeDefined();
      fake.waiting.get(next!)!(analysisOf(next!));
      fake.waiting.delete(next!);
    }
    await flush();
    expect(fake.peak()).toBe(2);
    expect(fake.calls.analyze).toHaveLength(30);
    expect(
      studio().library.every(
        (m) => m.durationMs === 200_000 && m.artist === 'Tag Artist' && m.title.startsWith('Title of'),
      ),
    ).toBe(true);
    expect(manager.snapshot().analysis).toMatchObject({ completed: 30, queued: 0, activeKeys: [] });
  });

  it('takes a current index entry instead of analysing, and analyses again behind an old one', async () => {
    const fake = fakeCommands([
      analysisOf('/m/a.mp3'),
      analysisOf('/m/b.mp3', { analysisVersion: 4 }),
      analysisOf('/m/c.mp3', { durationMs: 0 }),
    ]);
    const { manager, studio } = makeStudio(fake.commands, { concurrency: 3 });
    await manager.start();
    manager.addMediaPaths(['/m/a.mp3', '/m/b.mp3', '/m/c.mp3']);
    await flush();
    await flush();
    expect(fake.calls.analyze).toEqual(['/m/b.mp3', '/m/c.mp3']);
    expect(manager.snapshot().cacheHits).toBe(1);
    expect(studio().library.find((m) => m.nativePath === '/m/a.mp3')).toMatchObject({
      analysisState: 'ready',
      durationMs: 200_000,
    });
    // One lookup asked the index for the three files.
    expect(fake.calls.lookup).toEqual([['/m/a.mp3', '/m/b.mp3', '/m/c.mp3']]);
    fake.finish('/m/b.mp3');
    fake.finish('/m/c.mp3', { durationMs: 0 });
    await sleep(STORE_DELAY_MS + 100);
    expect(fake.calls.stored).toEqual(['/m/b.mp3']);
    expect(studio().library.find((m) => m.nativePath === '/m/c.mp3')).toMatchObject({
      analysisState: 'error',
      analysisError: DURATION_FAILURE,
    });
  });

  it('does not queue a failed item again on library changes, only on request', async () => {
    const fake = fakeCommands([analysisOf('/m/c.mp3', { durationMs: 0 })]);
    const { manager, studio } = makeStudio(fake.commands);
    await manager.start();
    manager.addMediaPaths(['/m/c.mp3']);
    await flush();
    fake.finish('/m/c.mp3', { durationMs: 0 });
    await flush();
    manager.addMediaPaths(['/m/d.mp3']);
    await flush();
    expect(fake.calls.analyze).toEqual(['/m/c.mp3', '/m/d.mp3']);
    manager.analyseItems(studio().library.filter((m) => m.nativePath === '/m/c.mp3'));
    await flush();
    expect(fake.calls.analyze).toEqual(['/m/c.mp3', '/m/d.mp3', '/m/c.mp3']);
  });

  it('merges a result into the playlist rows and the cart pads of that file', async () => {
    const fake = fakeCommands();
    const media: MediaItem = {
      id: 'm1',
      path: 'C:\\M\\a.mp3',
      nativePath: 'C:\\M\\a.mp3',
      title: 'a',
      artist: 'Не определён',
      durationMs: 0,
      codec: 'MP3',
      kind: 'music',
      analysisState: 'pending',
    };
    const row: TrackEntry = {
      id: 'entry-1',
      kind: 'track',
      media,
      cueInMs: 0,
      cueOutMs: 0,
      fadeInMs: 120,
      fadeOutMs: 700,
      overlapNextMs: 900,
    };
    const pad: CartPad = {
      id: 'cart-f1',
      key: 'F1',
      name: 'ID',
      media,
      duckingDb: -10,
      fadeInMs: 120,
      fadeOutMs: 220,
      duckAttackMs: 350,
      duckReleaseMs: 650,
      stopOthers: false,
    };
    const { manager, studio } = makeStudio(fake.commands, {
      initial: { library: [media], playlist: [row], pads: [pad] },
    });
    await manager.start();
    await flush();
    expect(fake.calls.analyze).toEqual(['C:\\M\\a.mp3']);
    fake.waiting.get('C:\\M\\a.mp3')!(analysisOf('c:/m/a.mp3'));
    await flush();
    const entry = studio().playlist[0] as TrackEntry;
    expect(entry.media).toMatchObject({ id: 'm1', durationMs: 200_000 });
    expect(entry).toMatchObject({ cueInMs: 0, cueOutMs: 195_000, fadeInMs: 150, fadeOutMs: 800, overlapNextMs: 1000 });
    expect(studio().pads[0].media).toMatchObject({ id: 'm1', durationMs: 200_000, bpm: 120 });
  });
});

describe('files added from the computer', () => {
  const pause = (id: string): PlaylistEntry => ({ id, kind: 'pause', durationMs: 1000 });

  it('inserts a new file and a known one after the selected row and selects the new row', async () => {
    const fake = fakeCommands();
    const known = '/m/known.mp3';
    const { manager, studio, host } = makeStudio(fake.commands, {
      initial: { playlist: [pause('a'), pause('b'), pause('c')] },
    });
    const selected: string[] = [];
    host.onPlaylistSelect = (id) => selected.push(id);
    const [fresh] = manager.addMediaPaths(['/m/fresh.mp3'], { addToPlaylist: true, insertIndex: 1 });
    expect(fresh.nativePath).toBe('/m/fresh.mp3');
    const order = () => studio().playlist.map((e) => (e.kind === 'track' ? e.media.nativePath : e.id));
    expect(order()).toEqual(['a', '/m/fresh.mp3', 'b', 'c']);
    expect(selected).toEqual([studio().playlist[1].id]);
    // A file the library holds already goes in the same way, as the library's item.
    manager.addMediaPaths([known]);
    await flush();
    const [again] = manager.addMediaPaths([known], { addToPlaylist: true, insertIndex: 3 });
    expect(order()).toEqual(['a', '/m/fresh.mp3', 'b', '/m/known.mp3', 'c']);
    expect(studio().library.filter((m) => m.nativePath === known)).toEqual([again]);
    expect(selected[1]).toBe(studio().playlist[3].id);
  });

  it('adds a file without a playlist row when only selected or heard', () => {
    const fake = fakeCommands();
    const { manager, studio } = makeStudio(fake.commands, { initial: { playlist: [pause('a')] } });
    manager.addMediaPaths(['/m/fresh.mp3'], { addToPlaylist: false });
    expect(studio().playlist.map((e) => e.id)).toEqual(['a']);
    expect(studio().library.map((m) => m.nativePath)).toEqual(['/m/fresh.mp3']);
  });
});

describe('folders and exclusions', () => {
  it('keeps one root for the same folder written two ways', async () => {
    const fake = fakeCommands();
    const { manager } = makeStudio(fake.commands, { folders: ['C:\\Music', 'c:/music/'] });
    await manager.start();
    await manager.addFolder();
    await manager.addFolder();
    expect(manager.snapshot().roots.map((r) => r.path)).toEqual(['C:\\Music']);
    expect(JSON.parse(localStorage.getItem('vlvc-catalog-roots-v1')!)).toHaveLength(1);
  });

  it('drops the files of a folder excluded while its scan runs, and results of analyses already running', async () => {
    const fake = fakeCommands();
    let answerScan: (paths: string[]) => void = () => {};
    fake.setScan(() => new Promise((resolve) => (answerScan = resolve)));
    const { manager, studio } = makeStudio(fake.commands, { folders: ['/music'] });
    await manager.start();
    manager.addMediaPaths(['/music/early.mp3']);
    await flush();
    const adding = manager.addFolder();
    await flush();
    expect(manager.snapshot()).toMatchObject({ busy: true, scanningPath: '/music' });
    expect(manager.excludeFolder('/music')).toBe(true);
    answerScan(['/music/a.mp3', '/music/b.mp3', '/other/c.mp3']);
    await adding;
    fake.finish('/music/early.mp3');
    await flush();
    expect(studio().library.map((m) => m.nativePath)).toEqual(['/other/c.mp3']);
    expect(manager.snapshot()).toMatchObject({ roots: [], busy: false, error: null });
  });

  it('collects the failures of a rescan per folder and still scans the others', async () => {
    const fake = fakeCommands();
    fake.setScan(async (path) => {
      if (path === '/bad') throw 'Нет доступа';
      return [`${path}/x.mp3`];
    });
    const { manager, studio } = makeStudio(fake.commands, { folders: ['/bad', '/good'] });
    await manager.start();
    await manager.addFolder();
    await manager.addFolder();
    await manager.rescan();
    expect(manager.snapshot().error).toEqual({ text: '/bad: Нет доступа' });
    expect(studio().library.map((m) => m.nativePath)).toEqual(['/good/x.mp3']);
  });

  // A station's library is tens of thousands of files: the check of the unchanged library holds there too.
  it.each([2, 50_000])(
    'leaves a library of %i files as it is when a rescan finds the same files',
    async (count) => {
      const factory = new IDBFactory();
      const fake = fakeCommands();
      const files = (path: string) => Array.from({ length: count }, (_, i) => `${path}/f${i}.mp3`);
      fake.setScan(async (path) => files(path));
      const { manager, studio, host } = makeStudio(fake.commands, { factory, folders: ['/good'] });
      await manager.start();
      await manager.addFolder();
      await flush();
      expect(await manager.saveNow()).toBe(true);
      const library = studio().library;
      expect(library).toHaveLength(count);
      let updates = 0;
      const update = host.update;
      host.update = (change) => {
        updates++;
        update(change);
      };
      await manager.rescan();
      await manager.rescan();
      await sleep(1_400);
      expect(studio().library).toBe(library);
      expect(updates).toBe(0);
      // A new file found by the next rescan is added as before.
      fake.setScan(async (path) => [...files(path), `${path}/z.mp3`]);
      await manager.rescan();
      expect(
        studio()
          .library.map((m) => m.nativePath)
          .slice(-2),
      ).toEqual([`/good/f${count - 1}.mp3`, '/good/z.mp3']);
      expect(studio().library).toHaveLength(count + 1);
    },
    240_000,
  );

  // A large folder is compared in slices with the page's other work in between: an edit, an exclusion or
  // an addition made there holds after the rescan, a second rescan asked meanwhile does not start, and a
  // maintenance run that begins meanwhile stops the rescan with nothing added.
  const FILES = 3_000;
  const idOf = (library: MediaItem[], path: string) => library.find((m) => m.nativePath === path)!.id;
  it.each<[string, (m: CatalogManager, h: CatalogHost, s: () => StudioMedia) => void, (paths: string[]) => string[]]>([
    [
      'a title edited',
      (_m, h, s) =>
        h.update((st) =>
          applyLibraryPatches(st, [{ id: idOf(s().library, '/good/f5.mp3'), patch: { title: 'Новое' } }]),
        ),
      (all) => [...all, '/good/z.mp3'],
    ],
    [
      'a file added by hand',
      (m) => m.addMediaPaths(['/other/hand.mp3']),
      (all) => [...all, '/other/hand.mp3', '/good/z.mp3'],
    ],
    ['the new file excluded', (m) => m.excludeFiles(['/good/z.mp3']), (all) => all],
    [
      'a library file excluded',
      (m) => m.excludeFiles(['/good/f7.mp3']),
      (all) => [...all.filter((p) => p !== '/good/f7.mp3'), '/good/z.mp3'],
    ],
    ['a maintenance run begun', (m) => m.setSuspended(true), (all) => all],
  ])('%s between the slices of a rescan', async (name, edit, expected) => {
    const fake = fakeCommands();
    const files = Array.from({ length: FILES }, (_, i) => `/good/f${i}.mp3`);
    let scans = 0;
    fake.setScan(async () => {
      scans++;
      return [...files];
    });
    const { manager, studio, host } = makeStudio(fake.commands, { folders: ['/good'] });
    await manager.start();
    await manager.addFolder();
    await flush();
    const scannedAt = manager.snapshot().roots[0].lastScannedAt;
    fake.setScan(async () => {
      scans++;
      return [...files, '/good/z.mp3'];
    });
    host.now = () => new Date('2030-01-01T00:00:00.000Z');
    let pauses = 0;
    host.slices = {
      sliceMs: 0,
      pause: async () => {
        pauses++;
        // Past the keying of the listed paths: the plan against the library is under way.
        if (pauses === 8) {
          edit(manager, host, studio);
          void manager.rescan();
        }
        await flush();
      },
    };
    scans = 0;
    await manager.rescan();
    expect(pauses).toBeGreaterThan(8);
    expect(scans).toBe(1);
    expect(studio().library.map((m) => m.nativePath)).toEqual(expected(files));
    if (name === 'a title edited')
      expect(studio().library.find((m) => m.nativePath === '/good/f5.mp3')!.title).toBe('Новое');
    expect(manager.snapshot()).toMatchObject({ busy: false, scanningPath: null, error: null });
    expect(manager.snapshot().roots[0].lastScannedAt).toBe(
      name === 'a maintenance run begun' ? scannedAt : '2030-01-01T00:00:00.000Z',
    );
  });

  it('ends a rescan whose library changes at every pause, as analysis results arriving all the time do', async () => {
    const fake = fakeCommands();
    const files = Array.from({ length: FILES }, (_, i) => `/good/f${i}.mp3`);
    fake.setScan(async () => [...files]);
    const { manager, studio, host } = makeStudio(fake.commands, { folders: ['/good'] });
    await manager.start();
    await manager.addFolder();
    await flush();
    fake.setScan(async () => [...files, '/good/z.mp3']);
    let pauses = 0;
    host.slices = {
      sliceMs: 0,
      pause: async () => {
        pauses++;
        // Another item's result every time the page has its turn.
        const path = `/good/f${pauses % FILES}.mp3`;
        host.update((st) => applyLibraryPatches(st, [{ id: idOf(st.library, path), patch: { title: `t${pauses}` } }]));
        await flush();
      },
    };
    await manager.rescan();
    expect(studio().library.map((m) => m.nativePath)).toEqual([...files, '/good/z.mp3']);
    // Every change made while the plans were overtaken is still there.
    expect(studio().library.find((m) => m.nativePath === `/good/f${pauses % FILES}.mp3`)!.title).toBe(`t${pauses}`);
    expect(manager.snapshot()).toMatchObject({ busy: false, scanningPath: null, error: null });
  });

  it('changes nothing when the exclusions cannot be stored', async () => {
    const fake = fakeCommands();
    const { manager, studio, host } = makeStudio(fake.commands);
    await manager.start();
    manager.addMediaPaths(['/m/a.mp3']);
    host.storage = {
      ...localStorage,
      getItem: (k: string) => localStorage.getItem(k),
      setItem: () => {
        throw new Error('full');
      },
    } as Storage;
    expect(manager.excludeFiles(['/m/a.mp3'])).toBe(false);
    expect(studio().library).toHaveLength(1);
    expect(manager.snapshot().storageError?.text).toBe(
      'Не удалось сохранить исключения. Записи не удалены. Освободите место на диске.',
    );
  });
});

describe('the stored pause', () => {
  it('starts the queue paused when the stored flag says so, and runs it on resume', async () => {
    localStorage.setItem('vlvc-analysis-paused-v1', 'true');
    const fake = fakeCommands();
    const { manager } = makeStudio(fake.commands);
    await manager.start();
    manager.addMediaPaths(['/m/a.mp3']);
    await flush();
    expect(manager.snapshot().analysis).toMatchObject({ paused: true, queued: 1, activeKeys: [] });
    expect(fake.calls.lookup).toEqual([]);
    manager.resumeAnalysis();
    await flush();
    expect(localStorage.getItem('vlvc-analysis-paused-v1')).toBe('false');
    expect(manager.snapshot().analysis.activeKeys).toEqual(['/m/a.mp3']);
  });
});

describe('tag vocabulary', () => {
  it('grows with the library and is stored only when it grew', async () => {
    localStorage.setItem('vlvc-library-tags-v1', JSON.stringify(['Хит', ' хит ']));
    const fake = fakeCommands();
    const tagged: MediaItem = {
      id: 't',
      path: '/m/t.mp3',
      title: 't',
      artist: 'a',
      durationMs: 1,
      codec: 'MP3',
      kind: 'music',
      tags: ['хит', 'Ретро'],
      analysisState: 'ready',
      analysisVersion: 5,
    };
    const { manager, host } = makeStudio(fake.commands, { initial: { library: [tagged] } });
    await manager.start();
    expect(manager.snapshot().tagVocabulary).toEqual(['Хит', 'Ретро']);
    expect(JSON.parse(localStorage.getItem('vlvc-library-tags-v1')!)).toEqual(['Хит', 'Ретро']);
    localStorage.setItem('vlvc-library-tags-v1', 'kept');
    manager.libraryChanged();
    expect(localStorage.getItem('vlvc-library-tags-v1')).toBe('kept');
    // An item replaced with new tags brings them in; the ones known already are not stored again.
    host.update((s) => ({ ...s, library: [{ ...s.library[0], tags: ['РЕТРО', 'Джаз'] }] }));
    await flush();
    expect(manager.snapshot().tagVocabulary).toEqual(['Хит', 'Ретро', 'Джаз']);
    expect(JSON.parse(localStorage.getItem('vlvc-library-tags-v1')!)).toEqual(['Хит', 'Ретро', 'Джаз']);
  });
});
