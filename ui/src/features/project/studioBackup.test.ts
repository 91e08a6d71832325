import { readFileSync } from 'node:fs';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { readNormalizationPreferences } from '../database/fileNormalization';
import { readCatalog, writeCatalog } from '../library/catalog';
import { readBroadcastPreferences, readLiveSessionPreferences } from '../live/broadcastPreferences';
import { readDucking } from '../microphone/ducking';
import { readPreferences, readPresets, readProcessing } from '../mixer/mixerRecords';
import { readPlaybackOrder } from '../onair/preferences';
import { readRotationHistory } from '../onair/rotation';
import { readPrelisten } from '../prelisten/prelistenPreferences';
import { readRecordingPreferences } from '../recording/recordingPreferences';
import { readPlannedRotation } from '../schedule/plannedRotation';
import { readShortcutBindings } from '../shortcuts/shortcuts';
import type { MediaItem } from '../library/mediaItem';
import { indexedDbProjectRepository, resetProjectPersistenceForTests } from './projectPersistence';
import { buildProjectRecord, defaultCartPads } from './projectRecords';
import {
  BACKUP_PREFERENCE_KEYS,
  StudioBackupRecoveryError,
  StudioBackupSizeError,
  backupFileName,
  createStudioBackup,
  indexedDbBackupRepository,
  parseStudioBackup,
  recoverStudioBackupJournal,
  restoreStudioBackup,
  serializeStudioBackup,
  summarizeStudioBackup,
  type BackupRepository,
  type StudioBackup,
} from './studioBackup';

const media = (i: number, over: Partial<MediaItem> = {}): MediaItem => ({
  id: `m${i}`,
  path: `t${i}.mp3`,
  nativePath: `C:/Music/t${i}.mp3`,
  title: `Song ${i}`,
  artist: 'Artist',
  durationMs: 1000,
  codec: 'MP3',
  kind: 'music',
  ...over,
});

const REQUIRED = BACKUP_PREFERENCE_KEYS.slice(0, 28);
const project = (name: string, enabled = true) =>
  JSON.stringify(
    buildProjectRecord(
      name,
      [{ id: 'e1', kind: 'track', media: media(1) }],
      [{ id: 's1', title: 'T', time: '08:00', days: 'daily', action: 'stop', enabled }],
      defaultCartPads(),
      [media(1)],
    ),
  );

function backup(over: Partial<StudioBackup> = {}, prefs: Record<string, unknown> = {}): Record<string, unknown> {
  const preferences: Record<string, unknown> = Object.fromEntries(REQUIRED.map((k) => [k, null]));
  Object.assign(preferences, { 'velvicast-studio-theme': 'warm', 'vlvc-media-width': '320' }, prefs);
  return {
    format: 'velvicast-studio-backup',
    version: 1,
    createdAt: '2026-12-15T10:00:00.000Z',
    catalog: [media(1), media(2)],
    preferences,
    ...over,
  };
}

const parse = (value: unknown) => parseStudioBackup(JSON.stringify(value));
const deep = (n: number): unknown => (n === 0 ? 1 : [deep(n - 1)]);

// The preference records that a backup hands to their owners' readers, with what the owner reads them as.
const OWNED: [string, (text: string | null) => unknown][] = [
  ['velvicast-studio-broadcast-preferences-v1', (t) => readBroadcastPreferences(t, null)],
  ['velvicast-studio-recording-preferences-v1', readRecordingPreferences],
  ['velvicast-microphone-ducking-v1', (t) => readDucking({ getItem: () => t })],
  ['velvicast-prelisten-v1', (t) => readPrelisten({ getItem: () => t })],
  ['velvicast-studio-live-session-preferences-v1', readLiveSessionPreferences],
  ['velvicast-mixer-preferences-v021', readPreferences],
  ['velvicast-mixer-processing-v021', readProcessing],
  ['vlvc-studio-shortcuts-v022', readShortcutBindings],
  ['velvicast-mixer-presets-v022', readPresets],
  ['vlvc-file-normalization-v1', (t) => readNormalizationPreferences({ getItem: () => t })],
  ['vlvc-playback-order-v1', readPlaybackOrder],
  ['vlvc-rotation-history-v1', readRotationHistory],
  ['vlvc-planned-rotation-v1', readPlannedRotation],
];

// Items of every shape a backup may hold: fields in the order the check writes them, out of that order,
// null, unknown to the check, and the same in the project's library, pads and playlist.
function backupOfEveryItemShape(): Record<string, unknown> {
  const inOrder = {
    id: 'a1',
    path: 'a1.mp3',
    nativePath: 'C:/Музыка/a1.mp3',
    title: 'Первая',
    artist: 'Б',
    album: null,
    tags: ['хит'],
    durationMs: 200_000,
    codec: 'MP3',
    sourceBitrateKbps: null,
    kind: 'music',
  };
  const reordered = {
    kind: 'jingle',
    codec: 'WAV',
    durationMs: 5_000,
    artist: 'ID',
    title: 'Позывной',
    nativePath: '/srv/jingles/id.wav',
    path: 'id.wav',
    id: 'a2',
  };
  const withNulls = {
    id: 'a3',
    path: 'a3.flac',
    nativePath: '//server/share/A3.flac',
    title: 'Третья',
    artist: 'В',
    album: null,
    year: '2001',
    sourceBitrateKbps: null,
    durationMs: 180_000,
    codec: 'FLAC',
    kind: 'music',
    lufs: -14.5,
    waveformPeaks: [0, 0.5, 1],
  };
  const withUnknown = {
    id: 'a4',
    path: 'a4.mp3',
    nativePath: 'D:\\Music\\a4.mp3',
    title: 'Четвёртая',
    artist: 'Г',
    durationMs: 1_000,
    codec: 'MP3',
    kind: 'music',
    availability: 'missing',
    extra: { nested: [1, 2] },
  };
  const fieldsOutOfPlace = {
    id: 'a5',
    path: 'a5.mp3',
    nativePath: '/m/a5.mp3',
    title: 'Пятая',
    artist: 'Д',
    durationMs: 2_000,
    codec: 'MP3',
    kind: 'music',
    bpm: 120,
    analyzedAt: '2026-01-01T00:00:00.000Z',
  };
  const asWritten = {
    id: 'a6',
    path: 'a6.mp3',
    nativePath: '/m/a6.mp3',
    title: 'Шестая',
    artist: 'Е',
    tags: ['ретро'],
    durationMs: 3_000,
    codec: 'MP3',
    lufs: -9,
    kind: 'music',
  };
  const catalog = [asWritten, inOrder, reordered, withNulls, withUnknown, fieldsOutOfPlace];
  const pads = defaultCartPads().map((pad, i) => (i === 0 ? { ...pad, media: reordered } : pad));
  const project = buildProjectRecord(
    'Проверка FM',
    catalog.map((media, i) => ({ id: `e${i}`, kind: 'track', media })) as never,
    [{ id: 's1', title: 'Утро', time: '06:00', days: 'daily', action: 'stop', enabled: true }],
    pads as never,
    catalog as never,
  );
  project.savedAt = '2026-12-17T12:00:00.000Z';
  const preferences: Record<string, string | null> = Object.fromEntries(BACKUP_PREFERENCE_KEYS.map((k) => [k, null]));
  preferences['velvicast-studio-theme'] = 'warm';
  preferences['velvicast-studio-project-v1'] = JSON.stringify(project);
  return { format: 'velvicast-studio-backup', version: 1, createdAt: '2026-12-17T12:00:00.000Z', catalog, preferences };
}

describe('checked backup text', () => {
  it('is, for items of every shape, the text the check has always written', () => {
    // The expected text was written by the check when it still copied every item field by field.
    const expected = readFileSync(new URL('./fixtures/checked-backup.vlvcbackup', import.meta.url), 'utf8');
    const read = parse(backupOfEveryItemShape());
    expect(serializeStudioBackup(read)).toBe(expected);
    expect(serializeStudioBackup(parseStudioBackup(expected))).toBe(expected);
  });
});

describe('backup preference records', () => {
  it.each(OWNED)('%s is re-read by its owner and stored so that the owner reads it back the same', (key, read) => {
    const foreign = key.includes('rotation') ? '[{"at":"soon","song":1}]' : '{"version":99,"volume":9000,"bogus":true}';
    const stored = parse(backup({}, { [key]: foreign })).preferences[key]!;
    expect(stored).not.toContain('bogus');
    expect(stored).not.toContain('9000');
    expect(read(stored)).toEqual(read(foreign));
  });

  it('keeps what the owner accepts and clamps what it limits', () => {
    const b = parse(
      backup(
        {},
        {
          'velvicast-prelisten-v1': '{"volume":4,"deviceName":"Наушники"}',
          'vlvc-playback-order-v1': '{"random":true,"repeat":true,"stopAfter":true}',
        },
      ),
    );
    expect(JSON.parse(b.preferences['velvicast-prelisten-v1']!)).toEqual({ volume: 1, deviceName: 'Наушники' });
    expect(JSON.parse(b.preferences['vlvc-playback-order-v1']!)).toMatchObject({ random: true, stopAfter: false });
    expect(() => parse(backup({}, { 'vlvc-playback-order-v1': '[1]' }))).toThrow();
  });
});

describe('backup checks', () => {
  it('accept a backup without the optional language and keep the 38 keys in order', () => {
    const b = parse(backup());
    expect(Object.keys(b.preferences)).toEqual(BACKUP_PREFERENCE_KEYS);
    expect(BACKUP_PREFERENCE_KEYS).toHaveLength(38);
    expect(b.preferences['vlvc-ui-language']).toBeNull();
    expect(b.preferences['velvicast-studio-theme']).toBe('warm');
  });

  const without = (key: string) => {
    const b = backup();
    delete (b.preferences as Record<string, unknown>)[key];
    return b;
  };
  it.each<[string, unknown, string]>([
    [
      'a missing required key',
      without('vlvc-media-width'),
      'Неполный или неподдерживаемый набор настроек резервной копии.',
    ],
    [
      'a key outside the set',
      backup({}, { 'vlvc-secret': 'x' }),
      'Неполный или неподдерживаемый набор настроек резервной копии.',
    ],
    [
      'nesting deeper than 24',
      backup({}, { 'vlvc-workspace': 'x' }) && { ...backup(), extra: deep(25) },
      'Слишком глубокая структура резервной копии.',
    ],
    [
      'a "__proto__" key',
      JSON.parse(JSON.stringify(backup()).replace('"format"', '"__proto__":{},"format"')),
      'Недопустимое служебное поле резервной копии.',
    ],
    [
      'a "constructor" key in a track',
      backup({ catalog: [{ ...media(1), constructor: 1 } as never] }),
      'Недопустимое служебное поле резервной копии.',
    ],
    [
      'a list of 100,001 items',
      { ...backup(), extra: new Array(100_001).fill(0) },
      'Слишком большой список в резервной копии.',
    ],
    [
      'a NUL in a title',
      backup({ catalog: [media(1, { title: 'a\u0000b' })] }),
      'Недопустимое текстовое поле резервной копии.',
    ],
    [
      'a title of 16,385 characters',
      backup({ catalog: [media(1, { title: 'x'.repeat(16_385) })] }),
      'Недопустимое текстовое поле резервной копии.',
    ],
    [
      'two paths differing in the drive letter case',
      backup({ catalog: [media(1), media(2, { nativePath: 'c:/Music/t1.mp3' })] }),
      'Повторяющиеся треки в резервной копии.',
    ],
    [
      'a track without a path',
      backup({ catalog: [media(1, { nativePath: undefined })] }),
      'Некорректный трек резервной копии.',
    ],
    ['another format', backup({ format: 'x' as never }), 'Это не поддерживаемая резервная копия Velvicast Zodudu.'],
    ['a date that does not parse', backup({ createdAt: 'yesterday' }), 'Некорректная дата резервной копии.'],
    [
      'a theme outside its values',
      backup({}, { 'velvicast-studio-theme': 'blue' }),
      'Некорректная настройка резервной копии.',
    ],
    ['a media width of 5,001', backup({}, { 'vlvc-media-width': '5001' }), 'Некорректная настройка резервной копии.'],
    ['a number where a text belongs', backup({}, { 'vlvc-workspace': 3 }), 'Некорректная настройка резервной копии.'],
    [
      'a version 1 project',
      backup(
        {},
        { 'velvicast-studio-project-v1': JSON.stringify({ version: 1, stationName: 'R', savedAt: 'x', playlist: [] }) },
      ),
      'Для копирования старого проекта сначала сохраните его в текущей версии студии.',
    ],
    [
      'a project with a bad pad',
      backup(
        {},
        { 'velvicast-studio-project-v1': JSON.stringify({ ...JSON.parse(project('R')), cartPads: [{ id: 'x' }] }) },
      ),
      'Некорректные настройки джингла.',
    ],
    [
      'a project row of unknown kind',
      backup(
        {},
        {
          'velvicast-studio-project-v1': JSON.stringify({
            ...JSON.parse(project('R')),
            playlist: [{ id: 'x', kind: 'jingle' }],
          }),
        },
      ),
      'Некорректный тип или параметры строки плейлиста.',
    ],
    [
      'a schedule task with weekday 7',
      backup(
        {},
        {
          'velvicast-studio-project-v1': JSON.stringify({
            ...JSON.parse(project('R')),
            schedule: [
              { id: 's', title: 't', time: '08:00', days: 'custom', action: 'stop', enabled: true, weekdays: [7] },
            ],
          }),
        },
      ),
      'Некорректные дни расписания.',
    ],
  ])('refuse %s', (_name, value, text) => {
    expect(() => parse(value)).toThrow(text);
  });

  it('refuse a text over 16 MiB before parsing it', () => {
    expect(() => parseStudioBackup('{' + ' '.repeat(17_000_000))).toThrow(StudioBackupSizeError);
    expect(() => parseStudioBackup('{' + ' '.repeat(17_000_000))).toThrow('Резервная копия больше допустимых 16 МБ.');
    // Characters under the limit, UTF-8 bytes over it.
    expect(() => parseStudioBackup(JSON.stringify({ x: 'я'.repeat(8_500_000) }))).toThrow(StudioBackupSizeError);
    expect(() => parseStudioBackup('{')).toThrow('Файл повреждён: не удалось прочитать JSON резервной копии.');
  });

  // The limit is in UTF-8 bytes, counted as the file holds them: exactly at the limit a text is read (and
  // here fails as JSON), one byte more and it is refused for its size.
  const MAX = 16 * 1024 * 1024;
  const PIECE = 65_536;
  it.each([
    ['ASCII', (extra: number) => ' '.repeat(MAX + extra)],
    ['two-byte letters', (extra: number) => 'я'.repeat(MAX / 2) + ' '.repeat(extra)],
    ['three-byte signs', (extra: number) => '€'.repeat((MAX - 1) / 3) + ' '.repeat(1 + extra)],
    // Four bytes for a pair, also where the pair falls across the counter's pieces.
    ['a pair across pieces', (extra: number) => ' '.repeat(PIECE - 1) + '😀' + ' '.repeat(MAX - PIECE - 3 + extra)],
    // A lone surrogate is written as U+FFFD, three bytes.
    ['a lone surrogate', (extra: number) => '\ud800' + ' '.repeat(MAX - 3 + extra)],
  ])('count %s by their UTF-8 bytes against the 16 MiB limit', (_name, text) => {
    const atLimit = text(0);
    expect(new TextEncoder().encode(atLimit).length).toBe(MAX);
    expect(() => parseStudioBackup(atLimit)).toThrow('Файл повреждён: не удалось прочитать JSON резервной копии.');
    expect(() => parseStudioBackup(text(1))).toThrow(StudioBackupSizeError);
  });

  it('check a backup it did not make itself before writing it', () => {
    expect(() => serializeStudioBackup(backup({ catalog: [{ id: 'x' }] as never }) as never)).toThrow(
      'Некорректный трек резервной копии.',
    );
    const made = parse(backup());
    expect(serializeStudioBackup(made)).toBe(serializeStudioBackup(structuredClone(made)));
  });

  it('refuse to export over 16 MiB with the export text', () => {
    const cover = 'data:image/png;base64,' + 'A'.repeat(2_900_000);
    const big = backup({ catalog: Array.from({ length: 6 }, (_, i) => media(i, { coverDataUrl: cover })) }) as never;
    let error: unknown;
    try {
      serializeStudioBackup(big);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(StudioBackupSizeError);
    expect((error as StudioBackupSizeError).code).toBe('UPD-BACKUP-SIZE');
    expect((error as Error).message).toMatch(/^Копия больше 16 МБ\. Экспорт не выполнен/);
  });

  it('summarise and name the file', () => {
    const b = parse(
      backup(
        { catalog: [media(1, { tags: ['Хит', 'хит', 'ретро'] })] },
        { 'velvicast-studio-project-v1': project('R') },
      ),
    );
    expect(summarizeStudioBackup(b)).toMatchObject({ tracks: 1, tags: 2, playlist: 1, schedule: 1, preferences: 3 });
    expect(backupFileName(new Date('2026-12-15T23:30:00Z'))).toBe('Velvicast-backup-2026-12-15.vlvcbackup');
  });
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

describe('restore', () => {
  let factory: IDBFactory;
  let storage: MemoryStorage;
  let repo: BackupRepository;
  const records = () => indexedDbProjectRepository(factory).read();

  beforeEach(async () => {
    resetProjectPersistenceForTests();
    factory = new IDBFactory();
    storage = new MemoryStorage();
    repo = indexedDbBackupRepository(factory);
    storage.setItem('velvicast-studio-theme', 'dark');
    storage.setItem('vlvc-media-width', '300');
    storage.setItem('vlvc-text-size', 'normal');
    storage.setItem('vlvc-catalog-auto-scan-v1', 'true');
    storage.setItem('vlvc-analysis-paused-v1', 'false');
    storage.setItem('velvicast-prelisten-v1', '{"volume":0.5}');
    await writeCatalog([media(7)], factory);
    await indexedDbProjectRepository(factory).write({
      'velvicast-studio-project-v1': project('Old'),
      'velvicast-studio-autosave-v1': null,
      'velvicast-studio-session-v1': 'running',
    });
  });

  const incoming = () =>
    parse(
      backup({}, { 'velvicast-studio-project-v1': project('New'), 'velvicast-studio-autosave-v1': project('NewAuto') }),
    );

  it('replaces catalog, records and settings; tasks off, scanning off, analysis paused; the old state kept', async () => {
    await restoreStudioBackup(incoming(), storage as unknown as Storage, repo, () => 'commit-1');
    expect((await readCatalog(factory)).map((m) => m.id)).toEqual(['m1', 'm2']);
    const r = await records();
    expect(JSON.parse(r['velvicast-studio-project-v1'] as string).stationName).toBe('New');
    expect(JSON.parse(r['velvicast-studio-project-v1'] as string).schedule[0].enabled).toBe(false);
    expect(JSON.parse(r['velvicast-studio-autosave-v1'] as string).schedule[0].enabled).toBe(false);
    expect(r['velvicast-studio-session-v1']).toBe('closed');
    expect(storage.getItem('velvicast-studio-theme')).toBe('warm');
    expect(storage.getItem('vlvc-text-size')).toBeNull();
    expect(storage.getItem('vlvc-catalog-auto-scan-v1')).toBe('false');
    expect(storage.getItem('vlvc-analysis-paused-v1')).toBe('true');
    expect(await repo.readJournal()).toBeUndefined();
    expect(await repo.readCommit()).toBe('commit-1');
    const rollback = (await repo.readRollback()) as StudioBackup;
    expect(rollback.catalog.map((m) => m.id)).toEqual(['m7']);
    expect(rollback.preferences['velvicast-studio-theme']).toBe('dark');
  });

  it('pauses after the journal is stored and before anything of the backup is applied', async () => {
    let seen: unknown[] = [];
    await restoreStudioBackup(
      incoming(),
      storage as unknown as Storage,
      repo,
      () => 'commit-2',
      async () => {
        seen = [
          ((await repo.readJournal()) as { commitId: string }).commitId,
          await repo.readCommit(),
          storage.getItem('velvicast-studio-theme'),
          (await readCatalog(factory)).map((m) => m.id),
        ];
      },
    );
    expect(seen).toEqual(['commit-2', undefined, 'dark', ['m7']]);
    expect(await repo.readCommit()).toBe('commit-2');
  });

  it('rolls back at the next start after a crash between journal and commit', async () => {
    // The commit's browser-storage half ran, then the process died before the database transaction completed.
    const crashing: BackupRepository = {
      ...repo,
      commit: async (request) => {
        request.apply();
        throw new Error('killed');
      },
      clearJournal: async () => {
        throw new Error('killed');
      },
    };
    await expect(restoreStudioBackup(incoming(), storage as unknown as Storage, crashing, () => 'c')).rejects.toThrow(
      StudioBackupRecoveryError,
    );
    expect(await repo.readJournal()).toBeTruthy();
    storage.setItem('velvicast-studio-theme', 'light');
    expect(await recoverStudioBackupJournal(storage as unknown as Storage, repo)).toBe('rolled-back');
    expect(storage.getItem('velvicast-studio-theme')).toBe('dark');
    expect(storage.getItem('vlvc-text-size')).toBe('normal');
    const r = await records();
    expect(JSON.parse(r['velvicast-studio-project-v1'] as string).stationName).toBe('Old');
    expect(r['velvicast-studio-session-v1']).toBe('running');
    expect((await readCatalog(factory)).map((m) => m.id)).toEqual(['m7']);
    expect(await repo.readJournal()).toBeUndefined();
    expect(await recoverStudioBackupJournal(storage as unknown as Storage, repo)).toBe('none');
  });

  it('after a crash between commit and journal removal only closes the session', async () => {
    const leaky: BackupRepository = { ...repo, clearJournal: async () => {} };
    await restoreStudioBackup(incoming(), storage as unknown as Storage, leaky, () => 'c2');
    await indexedDbProjectRepository(factory).write({ 'velvicast-studio-session-v1': 'running' });
    expect(await recoverStudioBackupJournal(storage as unknown as Storage, repo)).toBe('confirmed');
    expect((await records())['velvicast-studio-session-v1']).toBe('closed');
    expect(storage.getItem('velvicast-studio-theme')).toBe('warm');
  });

  it('puts the old settings back when the commit fails and the journal can go', async () => {
    const failing: BackupRepository = {
      ...repo,
      commit: async (request) => {
        request.apply();
        throw new Error('Восстановление базы отменено.');
      },
    };
    await expect(restoreStudioBackup(incoming(), storage as unknown as Storage, failing)).rejects.toThrow(
      'Восстановление базы отменено.',
    );
    expect(storage.getItem('velvicast-studio-theme')).toBe('dark');
    expect(await repo.readJournal()).toBeUndefined();
  });

  it.each([
    [
      'both journals at once',
      true,
      '{"version":2}',
      'Журнал восстановления повреждён. Не запускайте студию до восстановления резервной копии.',
    ],
    [
      'a journal of version 3',
      false,
      '{"version":3,"commitId":"x","preferences":{}}',
      'Неизвестная версия журнала восстановления.',
    ],
    [
      'a journal value that is a number',
      false,
      JSON.stringify({ version: 1, commitId: 'x', preferences: { 'vlvc-workspace': 1 } }),
      'Повреждён журнал восстановления.',
    ],
  ])('refuses to recover with %s', async (_name, both, legacy, text) => {
    if (both) await repo.writeJournal({ version: 2, commitId: 'x', preferences: {}, session: null });
    storage.setItem('vlvc-backup-restore-journal-v1', legacy);
    await expect(recoverStudioBackupJournal(storage as unknown as Storage, repo)).rejects.toThrow(text);
  });

  it('restores a backup file as earlier versions wrote it, and writes it back the same', async () => {
    const preferences: Record<string, string | null> = Object.fromEntries(BACKUP_PREFERENCE_KEYS.map((k) => [k, null]));
    preferences['velvicast-studio-theme'] = 'light';
    preferences['velvicast-studio-project-v1'] = JSON.stringify(JSON.parse(project('Архив')));
    // The text of an earlier version's backup: the checked backup as compact JSON, its fields in this order.
    const catalog = [media(3, { title: 'Песня «три»', tags: ['хит'] }), media(4, { album: 'Альбом', year: '1999' })];
    const text = JSON.stringify({
      format: 'velvicast-studio-backup',
      version: 1,
      createdAt: '2025-03-01T08:00:00.000Z',
      catalog: catalog.map(({ id, path, nativePath, title, artist, album, year, tags, durationMs, codec, kind }) =>
        Object.fromEntries(
          Object.entries({ id, path, nativePath, title, artist, album, year, tags, durationMs, codec, kind }).filter(
            ([, v]) => v !== undefined,
          ),
        ),
      ),
      preferences,
    });
    const read = parseStudioBackup(text);
    expect(serializeStudioBackup(read)).toBe(text);
    await restoreStudioBackup(read, storage as unknown as Storage, repo, () => 'commit-old');
    expect((await readCatalog(factory)).map((m) => [m.id, m.title])).toEqual([
      ['m3', 'Песня «три»'],
      ['m4', 'Song 4'],
    ]);
    expect(JSON.parse((await records())['velvicast-studio-project-v1'] as string).stationName).toBe('Архив');
    expect(storage.getItem('velvicast-studio-theme')).toBe('light');
  });

  it('creates a backup of the current state that reads back', async () => {
    const b = await createStudioBackup(storage as unknown as Storage, repo);
    expect(b.catalog.map((m) => m.id)).toEqual(['m7']);
    expect(parseStudioBackup(serializeStudioBackup(b))).toEqual(b);
  });
});
