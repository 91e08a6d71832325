// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ backup: vi.fn() }));
vi.mock('../../platform/shell', () => ({
  invoke: (cmd: string, args: Record<string, unknown>) =>
    cmd === 'studio_update_backup' ? shell.backup(args) : Promise.reject(cmd),
}));

import { BACKUP_NOT_READY, createBackupBeforeUpdate, type BackupBeforeUpdateDeps } from './backupBeforeUpdate';

function deps(log: string[], overrides: Partial<BackupBeforeUpdateDeps<object>> = {}): BackupBeforeUpdateDeps<object> {
  return {
    storage: () => localStorage,
    catalogLoaded: () => true,
    maintenance: () => false,
    backupWorking: () => false,
    prepareMaintenance: async () => {
      log.push('maintenance');
      return () => log.push('maintenance over');
    },
    createStudioBackup: async () => ({ catalog: [] }),
    serializeStudioBackup: (b) => JSON.stringify(b),
    finishPersistedStudioSession: async () => void log.push('session closed'),
    beginPersistedStudioSession: async () => void log.push('session running'),
    onSessionError: (text) => log.push(`error ${text}`),
    ...overrides,
  };
}

beforeEach(() => {
  shell.backup.mockReset();
  shell.backup.mockResolvedValue('/data/before-update/x.vlvcbackup');
});

describe('backup before an update', () => {
  it.each([
    ['catalogue still loading', { catalogLoaded: () => false }],
    ['maintenance running', { maintenance: () => true }],
    ['backup dialog working', { backupWorking: () => true }],
  ])('refuses while %s', async (_name, override) => {
    const log: string[] = [];
    await expect(createBackupBeforeUpdate(deps(log, override))()).rejects.toThrow(BACKUP_NOT_READY);
    expect(log).toEqual([]);
  });

  it('writes the backup, closes the session and releases both on the returned function', async () => {
    const log: string[] = [];
    const release = await createBackupBeforeUpdate(deps(log))();
    expect(shell.backup).toHaveBeenCalledWith({ contents: '{"catalog":[]}' });
    expect(log).toEqual(['maintenance', 'session closed']);
    release();
    await Promise.resolve();
    expect(log).toEqual(['maintenance', 'session closed', 'session running', 'maintenance over']);
  });

  it('ends the maintenance and passes the failure on when writing fails', async () => {
    const log: string[] = [];
    shell.backup.mockRejectedValue('[UPD-DISK-FULL] x\n\nWindows: 112');
    await expect(createBackupBeforeUpdate(deps(log))()).rejects.toBe('[UPD-DISK-FULL] x\n\nWindows: 112');
    expect(log).toEqual(['maintenance', 'maintenance over']);
  });

  it('lets refusals of the maintenance step through unchanged', async () => {
    const refusal = new Error('Закройте отдельное окно микшера и повторите.');
    await expect(
      createBackupBeforeUpdate(deps([], { prepareMaintenance: () => Promise.reject(refusal) }))(),
    ).rejects.toBe(refusal);
    expect(shell.backup).not.toHaveBeenCalled();
  });

  it('reports a session that cannot be reopened as the studio error', async () => {
    const log: string[] = [];
    const release = await createBackupBeforeUpdate(
      deps(log, { beginPersistedStudioSession: () => Promise.reject(new Error('Хранилище недоступно')) }),
    )();
    release();
    await new Promise((done) => setTimeout(done, 0));
    expect(log).toContain('error Error: Хранилище недоступно');
  });
});
