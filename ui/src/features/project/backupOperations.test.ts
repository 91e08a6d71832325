import { describe, expect, it } from 'vitest';
import {
  BACKUP_DIALOG_TEXTS,
  chooseBackupFile,
  createBackupFile,
  restoreBackupFile,
  withBackupExtension,
  type BackupOperationDeps,
} from './backupOperations';
import { BACKUP_PREFERENCE_KEYS, StudioBackupRecoveryError, type StudioBackup } from './studioBackup';

const backup: StudioBackup = {
  format: 'velvicast-studio-backup',
  version: 1,
  createdAt: '2026-12-15T10:00:00.000Z',
  catalog: [
    {
      id: 'm1',
      path: 't1.mp3',
      nativePath: 'C:/Music/t1.mp3',
      title: 'Song',
      artist: 'Artist',
      durationMs: 1000,
      codec: 'MP3',
      kind: 'music',
    },
  ],
  preferences: Object.fromEntries(BACKUP_PREFERENCE_KEYS.map((k) => [k, null])),
};

function deps(over: Partial<BackupOperationDeps> = {}) {
  const log: string[] = [];
  const d: BackupOperationDeps = {
    busy: () => false,
    prepareMaintenance: async () => {
      log.push('maintenance');
      return () => log.push('release');
    },
    saveDialog: async (o) => {
      log.push(`save dialog ${o.title} ${o.defaultPath} ${o.filters[0].extensions.join()}`);
      return '/home/dj/копии/эфир';
    },
    openDialog: async () => '/home/dj/копии/эфир.vlvcbackup',
    readFile: async () => JSON.stringify(backup),
    writeFile: async (path, contents) => void log.push(`write ${path} ${contents.length > 0}`),
    createBackup: async () => backup,
    serialize: (b) => JSON.stringify(b),
    restore: async () => void log.push('restore'),
    t: (text) => text,
    now: () => new Date('2026-12-16T23:30:00.000Z'),
    ...over,
  };
  return { d, log };
}

describe('backup file operations', () => {
  it.each([
    ['/a/b', '/a/b.vlvcbackup'],
    ['/a/b.vlvcbackup', '/a/b.vlvcbackup'],
    ['/a/B.VlvcBackup', '/a/B.VlvcBackup'],
    ['/a/b.json', '/a/b.json.vlvcbackup'],
  ])('names %s as %s', (path, named) => expect(withBackupExtension(path)).toBe(named));

  it('writes the backup under the chosen path with its extension, inside a released maintenance', async () => {
    const { d, log } = deps();
    expect(await createBackupFile(d)).toEqual({ path: '/home/dj/копии/эфир.vlvcbackup', tracks: 1 });
    expect(log).toEqual([
      `save dialog ${BACKUP_DIALOG_TEXTS.saveTitle} Velvicast-backup-2026-12-16.vlvcbackup vlvcbackup`,
      'maintenance',
      'write /home/dj/копии/эфир.vlvcbackup true',
      'release',
    ]);
  });

  it('does nothing after a cancelled dialog and refuses a studio that became busy meanwhile', async () => {
    const cancelled = deps({ saveDialog: async () => null });
    expect(await createBackupFile(cancelled.d)).toBeNull();
    expect(cancelled.log).toEqual([]);
    let busy = false;
    const raced = deps({
      busy: () => busy,
      saveDialog: async () => {
        busy = true;
        return '/x';
      },
    });
    await expect(createBackupFile(raced.d)).rejects.toThrow(BACKUP_DIALOG_TEXTS.becameBusy);
    expect(raced.log).toEqual([]);
  });

  it('releases the maintenance when the backup cannot be made or written', async () => {
    const tooBig = deps({
      serialize: () => {
        throw new Error('Копия больше 16 МБ.');
      },
    });
    await expect(createBackupFile(tooBig.d)).rejects.toThrow('Копия больше 16 МБ.');
    expect(tooBig.log.slice(-1)).toEqual(['release']);
    const diskFull = deps({ writeFile: () => Promise.reject(new Error('No space left on device')) });
    await expect(createBackupFile(diskFull.d)).rejects.toThrow('No space');
    expect(diskFull.log.slice(-1)).toEqual(['release']);
  });

  it('reads a chosen file into a checked backup and refuses a damaged one without maintenance', async () => {
    const { d, log } = deps();
    const chosen = await chooseBackupFile(d);
    expect(chosen?.name).toBe('эфир.vlvcbackup');
    expect(chosen?.backup.catalog.map((m) => m.id)).toEqual(['m1']);
    expect(await chooseBackupFile(deps({ openDialog: async () => null }).d)).toBeNull();
    const damaged = deps({ readFile: async () => '{"format": "velvicast-studio-backup"' });
    await expect(chooseBackupFile(damaged.d)).rejects.toThrow(
      'Файл повреждён: не удалось прочитать JSON резервной копии.',
    );
    const foreign = deps({ readFile: async () => JSON.stringify({ ...backup, format: 'other' }) });
    await expect(chooseBackupFile(foreign.d)).rejects.toThrow(
      'Это не поддерживаемая резервная копия Velvicast Zodudu.',
    );
    expect(log).toEqual([]);
  });

  it('keeps the maintenance after a restore (the page reloads) and ends it after a plain failure', async () => {
    const ok = deps();
    expect(await restoreBackupFile(ok.d, backup)).toBe('reload');
    expect(ok.log).toEqual(['maintenance', 'restore']);

    const failed = deps({ restore: () => Promise.reject(new Error('Восстановление базы отменено.')) });
    await expect(restoreBackupFile(failed.d, backup)).rejects.toThrow('Восстановление базы отменено.');
    expect(failed.log).toEqual(['maintenance', 'release']);

    // The journal is left for the next start: the studio stays quiet until the page reloads.
    const journalKept = deps({ restore: () => Promise.reject(new StudioBackupRecoveryError()) });
    await expect(restoreBackupFile(journalKept.d, backup)).rejects.toBeInstanceOf(StudioBackupRecoveryError);
    expect(journalKept.log).toEqual(['maintenance']);
  });
});
