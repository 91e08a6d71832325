// Stand-in for backup and restore until the real module lands: no restore journal is ever written
// here, and the backup record carries the preference keys with an empty catalogue.
// Contract (as the boot and the update backup use it): recoverStudioBackupJournal, createStudioBackup,
// serializeStudioBackup, StudioBackupSizeError, STUDIO_BACKUP_LIMIT_BYTES.

export const STUDIO_BACKUP_LIMIT_BYTES = 16 * 1024 * 1024;

const PREFERENCE_KEYS = ['vlvc-ui-language', 'velvicast-studio-theme', 'vlvc-text-size'];

export class StudioBackupSizeError extends Error {
  readonly code = 'UPD-BACKUP-SIZE';
  constructor() {
    super('Резервная копия больше 16 МиБ.');
    this.name = 'StudioBackupSizeError';
  }
}

export interface StudioBackup {
  format: 'velvicast-studio-backup';
  version: 1;
  createdAt: string;
  catalog: unknown[];
  preferences: Record<string, string>;
}

export async function recoverStudioBackupJournal(_storage: Storage): Promise<void> {
  // Nothing to recover: this stand-in never starts a restore.
}

export async function createStudioBackup(storage: Storage): Promise<StudioBackup> {
  const preferences: Record<string, string> = {};
  for (const key of PREFERENCE_KEYS) {
    const value = storage.getItem(key);
    if (value !== null) preferences[key] = value;
  }
  return {
    format: 'velvicast-studio-backup',
    version: 1,
    createdAt: new Date().toISOString(),
    catalog: [],
    preferences,
  };
}

export function serializeStudioBackup(backup: StudioBackup): string {
  const text = JSON.stringify(backup);
  if (new TextEncoder().encode(text).length > STUDIO_BACKUP_LIMIT_BYTES) throw new StudioBackupSizeError();
  return text;
}
