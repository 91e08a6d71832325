// The backup step that runs before an update is downloaded: refuses while the studio is not ready,
// puts the studio into maintenance, writes the catalogue and settings through the native side and marks
// the session closed; the returned release function reopens the session and ends the maintenance.
// Contract: createBackupBeforeUpdate(deps) -> backupBeforeUpdate; BackupBeforeUpdateDeps.
import { invoke } from '../../platform/shell';
import { failureText } from './updateErrors';

export interface BackupBeforeUpdateDeps<B> {
  storage: () => Storage;
  catalogLoaded: () => boolean;
  maintenance: () => boolean;
  backupWorking: () => boolean;
  prepareMaintenance: () => Promise<() => void>;
  createStudioBackup: (storage: Storage) => Promise<B>;
  serializeStudioBackup: (backup: B) => string;
  finishPersistedStudioSession: () => Promise<void>;
  beginPersistedStudioSession: () => Promise<void>;
  onSessionError: (text: string) => void;
}

export const BACKUP_NOT_READY = 'Дождитесь загрузки базы и завершения текущей операции.';

export function createBackupBeforeUpdate<B>(deps: BackupBeforeUpdateDeps<B>): () => Promise<() => void> {
  return async () => {
    if (!deps.catalogLoaded() || deps.maintenance() || deps.backupWorking()) throw new Error(BACKUP_NOT_READY);
    const endMaintenance = await deps.prepareMaintenance();
    try {
      const contents = deps.serializeStudioBackup(await deps.createStudioBackup(deps.storage()));
      await invoke('studio_update_backup', { contents });
      await deps.finishPersistedStudioSession();
    } catch (failure) {
      endMaintenance();
      throw failure;
    }
    return () => {
      deps.beginPersistedStudioSession().catch((failure) => deps.onSessionError(failureText(failure)));
      endMaintenance();
    };
  };
}
