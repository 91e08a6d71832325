import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { CartPad, PlaylistEntry } from '../library/trackCues';
import {
  beginPersistedStudioSession,
  getPersistentProjectStorage,
  indexedDbProjectRepository,
  initializeProjectPersistence,
  readPersistentProjectRecords,
  resetProjectPersistenceForTests,
  savePersistedAutosave,
  savePersistedProject,
} from './projectPersistence';
import {
  PROJECT_TEXT_SLICE,
  SaveGuard,
  buildProjectRecord,
  compactProjectParts,
  chooseRecoveredProject,
  defaultCartPads,
  mergeCartPads,
  normalizeCartPad,
  parseProject,
  projectFileText,
  projectSignature,
  windowTitle,
  type StudioProject,
} from './projectRecords';

const media = (over: Partial<MediaItem> = {}): MediaItem => ({
  id: 'm1',
  path: 'a.mp3',
  title: 'Song',
  artist: 'Artist',
  durationMs: 200_000,
  codec: 'MP3',
  kind: 'music',
  nativePath: '/m/a.mp3',
  ...over,
});
const playlist: PlaylistEntry[] = [{ id: 'e1', kind: 'track', media: media(), cueInMs: 1000, cueOutMs: 150_000 }];
const project = (savedAt: string, name = 'Radio'): StudioProject => ({
  ...buildProjectRecord(name, playlist, [], defaultCartPads(), [media()]),
  savedAt,
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

describe('project records', () => {
  it('reduce media: no covers, waveforms or web sources; a web item is marked', () => {
    const p = buildProjectRecord(
      'R',
      [],
      [],
      [],
      [
        media({ coverDataUrl: 'data:image/png;base64,AA==', waveformPeaks: [1], availability: 'available' }),
        media({ id: 'w', sourceUrl: 'https://x' }),
      ],
    );
    expect(p.mediaLibrary[0]).toEqual(media());
    expect(p.mediaLibrary[1]).toMatchObject({
      analysisState: 'error',
      album: 'Локальный файл · требуется повторный доступ',
    });
    expect(p.mediaLibrary[1].sourceUrl).toBeUndefined();
  });

  it('read a version 1 file with its schedule, no pads and no library', () => {
    const text = JSON.stringify({
      version: 1,
      stationName: 'R',
      savedAt: 'x',
      playlist,
      schedule: [{ id: 's' }],
      cartPads: [{}],
      mediaLibrary: [media()],
    });
    const p = parseProject(text)!;
    expect(p.version).toBe(2);
    expect(p.schedule).toEqual([{ id: 's' }]);
    expect(p.cartPads).toEqual([]);
    expect(p.mediaLibrary).toEqual([]);
  });

  it.each([
    ['{'],
    ['[]'],
    [JSON.stringify({ version: 3, stationName: 'R', savedAt: 'x', playlist: [] })],
    [JSON.stringify({ version: 2, stationName: 'R', savedAt: 'x' })],
  ])('refuse %s', (text) => expect(parseProject(text)).toBeNull());

  it('round-trip through the file text, and the signature ignores the save time only', () => {
    const p = project('2026-12-15T10:00:00.000Z');
    expect(parseProject(projectFileText(p))).toEqual(p);
    const sig = projectSignature(p.stationName, p.playlist, p.schedule, p.cartPads, p.mediaLibrary);
    const later = parseProject(projectFileText({ ...p, savedAt: '2027-01-01T00:00:00.000Z' }))!;
    expect(
      projectSignature(later.stationName, later.playlist, later.schedule, later.cartPads, later.mediaLibrary),
    ).toBe(sig);
    expect(projectSignature('Other', p.playlist, p.schedule, p.cartPads, p.mediaLibrary)).not.toBe(sig);
  });

  it('compact text in slices is the text of JSON.stringify, for every library length and record shape', async () => {
    const items = (n: number) =>
      Array.from({ length: n }, (_, i) =>
        media({
          id: `m${i}`,
          title: `Трек "${i}" \\ ,:{}[]`,
          bpm: i % 3 ? undefined : 120,
          tags: i % 2 ? [] : ['Хит'],
        }),
      );
    const base = project('2026-12-15T10:00:00.000Z');
    const cases: [string, StudioProject][] = [
      ['an empty library', { ...base, mediaLibrary: [] }],
      ['one item', { ...base, mediaLibrary: items(1) }],
      ['exactly one slice', { ...base, mediaLibrary: items(PROJECT_TEXT_SLICE) }],
      ['slices and a rest', { ...base, mediaLibrary: items(2 * PROJECT_TEXT_SLICE + 1) }],
      // An opened project keeps the members of its text; one after the library is written whole.
      ['a member after the library', { ...base, mediaLibrary: items(3), later: 1 } as StudioProject],
      ['only a library', { mediaLibrary: items(2) } as unknown as StudioProject],
      [
        'undefined members before it',
        { ...base, stationName: undefined, mediaLibrary: items(2) } as unknown as StudioProject,
      ],
    ];
    for (const [what, p] of cases) {
      let pauses = 0;
      const parts = await compactProjectParts(p, async () => void pauses++);
      expect(parts.join(''), what).toBe(JSON.stringify(p));
      expect(pauses, what).toBe(Math.max(0, Math.ceil(p.mediaLibrary.length / PROJECT_TEXT_SLICE) - 1));
    }
  });

  const storageWith = (records: Record<string, string | null>) => ({ getItem: (k: string) => records[k] ?? null });
  const P = 'velvicast-studio-project-v1';
  const A = 'velvicast-studio-autosave-v1';
  const S = 'velvicast-studio-session-v1';
  it.each<[string, Record<string, string | null>, string | null, boolean]>([
    ['no autosave: the project', { [P]: JSON.stringify(project('2026-01-01T00:00:00Z')) }, 'Radio', false],
    [
      'a later autosave with the same content: the project',
      {
        [P]: JSON.stringify(project('2026-01-01T00:00:00Z')),
        [A]: JSON.stringify(project('2026-01-02T00:00:00Z')),
        [S]: 'running',
      },
      'Radio',
      false,
    ],
    [
      'a later, different autosave after a crash: recovered',
      {
        [P]: JSON.stringify(project('2026-01-01T00:00:00Z')),
        [A]: JSON.stringify(project('2026-01-02T00:00:00Z', 'Changed')),
        [S]: 'running',
      },
      'Changed',
      true,
    ],
    [
      'a later, different autosave after a normal close: shown, not flagged',
      {
        [P]: JSON.stringify(project('2026-01-01T00:00:00Z')),
        [A]: JSON.stringify(project('2026-01-02T00:00:00Z', 'Changed')),
        [S]: 'closed',
      },
      'Changed',
      false,
    ],
    [
      'an older autosave: the project',
      {
        [P]: JSON.stringify(project('2026-01-03T00:00:00Z')),
        [A]: JSON.stringify(project('2026-01-02T00:00:00Z', 'Changed')),
        [S]: 'running',
      },
      'Radio',
      false,
    ],
    [
      'only an autosave after a crash',
      { [A]: JSON.stringify(project('2026-01-02T00:00:00Z', 'Changed')), [S]: 'running' },
      'Changed',
      true,
    ],
    ['nothing', {}, null, false],
  ])('choose at start: %s', (_name, records, station, recovered) => {
    const chosen = chooseRecoveredProject(storageWith(records));
    expect(chosen.project?.stationName ?? null).toBe(station);
    expect(chosen.recovered).toBe(recovered);
  });

  it('drop an autosave scheduled before or during a replacement', () => {
    const guard = new SaveGuard();
    const before = guard.capture();
    expect(guard.canSave(before)).toBe(true);
    const end = guard.beginReplacement();
    const during = guard.capture();
    expect(guard.canSave(before)).toBe(false);
    expect(guard.canSave(during)).toBe(false);
    end();
    expect(guard.canSave(during)).toBe(false);
    expect(guard.canSave(guard.capture())).toBe(true);
  });

  it('mark the title while changed', () => {
    expect(windowTitle(true, '1.0 Beta')).toBe('● Velvicast Zodudu 1.0 Beta');
    expect(windowTitle(false, '1.0 Beta')).toBe('Velvicast Zodudu 1.0 Beta');
  });
});

describe('cart pads', () => {
  const pad = (over: Partial<CartPad>): CartPad => ({ ...defaultCartPads()[0], ...over });
  it('keep a cue-in and lose a cue-out that is not after it', () => {
    const p = normalizeCartPad(
      pad({
        media: media({ durationMs: 10_000 }),
        cueInMs: 5000,
        cueOutMs: 3000,
        fadeInMs: 99_999,
        duckAttackMs: Number.NaN,
      }),
    );
    expect(p).toMatchObject({ cueInMs: 5000, fadeInMs: 30_000, duckAttackMs: 400 });
    expect(p.cueOutMs).toBeUndefined();
  });

  it('merge older layouts with the defaults and keep a current layout as saved', () => {
    const saved = [pad({ id: 'cart-f2', key: 'F2' }), pad({ id: 'cart-f5', key: 'F5' })];
    expect(mergeCartPads(saved, false).map((p) => p.key)).toEqual([
      'F2',
      'F5',
      'F1',
      'F3',
      'F4',
      'F6',
      'F7',
      'F8',
      'F9',
      'F10',
      'F11',
      'F12',
    ]);
    expect(mergeCartPads(saved, true).map((p) => p.key)).toEqual(['F2', 'F5']);
  });
});

describe('project store', () => {
  let factory: IDBFactory;
  beforeEach(() => {
    resetProjectPersistenceForTests();
    factory = new IDBFactory();
  });

  it('moves records from browser storage into the database once', async () => {
    const storage = new MemoryStorage();
    const text = JSON.stringify(project('2026-01-01T00:00:00Z'));
    storage.setItem('velvicast-studio-project-v1', text);
    storage.setItem('velvicast-studio-session-v1', 'closed');
    storage.setItem('other', 'kept');
    const repo = indexedDbProjectRepository(factory);
    await initializeProjectPersistence(storage as unknown as Storage, repo);
    expect(storage.getItem('velvicast-studio-project-v1')).toBeNull();
    expect(storage.getItem('other')).toBe('kept');
    expect(await repo.read()).toEqual({
      'velvicast-studio-project-v1': text,
      'velvicast-studio-autosave-v1': null,
      'velvicast-studio-session-v1': 'closed',
    });
    expect(getPersistentProjectStorage().getItem('velvicast-studio-project-v1')).toBe(text);
    expect(getPersistentProjectStorage().getItem('other')).toBe('kept');
  });

  it.each([
    ['a number as a record', 42, 'Хранилище проекта повреждено. Данные не изменены.'],
    [
      'a project that does not parse',
      '{"version":9}',
      'Сохранённый проект повреждён. Данные не изменены; обратитесь в поддержку.',
    ],
  ])('refuses to start with %s and writes nothing', async (_name, value, text) => {
    const repo = indexedDbProjectRepository(factory);
    await repo.write({ 'velvicast-studio-project-v1': value as string });
    const storage = new MemoryStorage();
    storage.setItem('velvicast-studio-autosave-v1', 'old');
    await expect(initializeProjectPersistence(storage as unknown as Storage, repo)).rejects.toThrow(text);
    expect(storage.getItem('velvicast-studio-autosave-v1')).toBe('old');
  });

  it('saves a project, clears the autosave and reads the records back in order', async () => {
    const repo = indexedDbProjectRepository(factory);
    await initializeProjectPersistence(new MemoryStorage() as unknown as Storage, repo);
    const p = project('2026-01-01T00:00:00Z');
    void savePersistedAutosave(p);
    void beginPersistedStudioSession();
    await savePersistedProject(p);
    expect(await readPersistentProjectRecords()).toEqual({
      'velvicast-studio-project-v1': JSON.stringify(p),
      'velvicast-studio-autosave-v1': null,
      'velvicast-studio-session-v1': 'running',
    });
  });
});
