// The backup dialog's three operations as plain steps over injected shell calls: a backup written to a
// chosen file, a backup file read and checked for the preview, and a restore that reloads the studio.
// Each operation runs inside a maintenance whose release runs whatever happens (a successful restore
// reloads the page instead).
// Contract: BackupOperationDeps, BACKUP_DIALOG_TEXTS, BACKUP_FILTER, withBackupExtension,
// createBackupFile, chooseBackupFile, restoreBackupFile, ChosenBackup.
import { StudioBackupRecoveryError, backupFileName, parseStudioBackup, type StudioBackup } from './studioBackup';

export const BACKUP_DIALOG_TEXTS = {
  title: 'Резервная копия студии',
  subtitle: 'База и настройки · аудиофайлы хранятся отдельно',
  desktopOnly: 'Копирование доступно в установленной Windows-версии студии.',
  busy: 'Сначала остановите воспроизведение, LIVE, запись, микрофон, прослушку и захват звонков.',
  working: 'Подождите. Не закрывайте студию до завершения операции.',
  becameBusy: 'Остановите звук, LIVE, запись и захват перед созданием копии.',
  saveTitle: 'Сохранить резервную копию студии',
  openTitle: 'Выбрать резервную копию студии',
  filter: 'Резервная копия Velvicast Zodudu',
  saved: 'Сохранено {0} треков: {1}',
  restored:
    'Копия восстановлена. Студия перезапускается; расписание и автоматический анализ приостановлены для проверки путей.',
  previous: 'Состояние до последнего восстановления',
} as const;

type FileFilter = { name: string; extensions: string[] };

export const BACKUP_FILTER = (name: string): FileFilter[] => [{ name, extensions: ['vlvcbackup'] }];

export interface BackupOperationDeps {
  // Anything playing or busy, or the catalog not loaded yet.
  busy(): boolean;
  prepareMaintenance(): Promise<() => void>;
  saveDialog(options: { title: string; defaultPath: string; filters: FileFilter[] }): Promise<string | null>;
  openDialog(options: { title: string; filters: FileFilter[] }): Promise<string | string[] | null>;
  readFile(path: string): Promise<string>;
  writeFile(path: string, contents: string): Promise<void>;
  createBackup(): Promise<StudioBackup>;
  serialize(backup: StudioBackup): string;
  restore(backup: StudioBackup): Promise<void>;
  // The translated text of a key (file dialog titles and filter names).
  t(text: string): string;
  now?(): Date;
}

export function withBackupExtension(path: string): string {
  return /\.vlvcbackup$/i.test(path) ? path : `${path}.vlvcbackup`;
}

// Writes a backup of the current state; null when the save dialog was cancelled.
export async function createBackupFile(deps: BackupOperationDeps): Promise<{ path: string; tracks: number } | null> {
  const chosen = await deps.saveDialog({
    title: deps.t(BACKUP_DIALOG_TEXTS.saveTitle),
    defaultPath: backupFileName(deps.now?.() ?? new Date()),
    filters: BACKUP_FILTER(deps.t(BACKUP_DIALOG_TEXTS.filter)),
  });
  if (!chosen) return null;
  if (deps.busy()) throw new Error(BACKUP_DIALOG_TEXTS.becameBusy);
  const release = await deps.prepareMaintenance();
  try {
    const backup = await deps.createBackup();
    const path = withBackupExtension(chosen);
    await deps.writeFile(path, deps.serialize(backup));
    return { path, tracks: backup.catalog.length };
  } finally {
    release();
  }
}

export interface ChosenBackup {
  name: string;
  backup: StudioBackup;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

// Reads and checks a chosen backup file; null when nothing was chosen.
export async function chooseBackupFile(deps: BackupOperationDeps): Promise<ChosenBackup | null> {
  const chosen = await deps.openDialog({
    title: deps.t(BACKUP_DIALOG_TEXTS.openTitle),
    filters: BACKUP_FILTER(deps.t(BACKUP_DIALOG_TEXTS.filter)),
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return null;
  return { name: fileName(path), backup: parseStudioBackup(await deps.readFile(path)) };
}

// Restores a checked backup. 'reload' when the page must start again (after a commit, or when a failed
// commit left its journal for the next start); any other failure is raised after the release.
export async function restoreBackupFile(deps: BackupOperationDeps, backup: StudioBackup): Promise<'reload'> {
  const release = await deps.prepareMaintenance();
  try {
    await deps.restore(backup);
  } catch (failure) {
    if (failure instanceof StudioBackupRecoveryError) throw failure;
    release();
    throw failure;
  }
  return 'reload';
}
