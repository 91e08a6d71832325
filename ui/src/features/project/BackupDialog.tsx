// `BackupDialog`: a backup of the music database and the studio's settings written to one file, a backup
// file chosen and checked with its summary, and the restore after two confirmations. While an operation
// works the studio is in maintenance and the dialog cannot be closed.
import { useEffect, useRef, useState } from 'react';
import { DatabaseBackup } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { StudioDialog } from '../../shared/StudioDialog';
import {
  BACKUP_DIALOG_TEXTS as T,
  chooseBackupFile,
  createBackupFile,
  restoreBackupFile,
  type BackupOperationDeps,
} from './backupOperations';
import { StudioBackupRecoveryError, summarizeStudioBackup, type StudioBackup } from './studioBackup';
import './backup.css';

interface Preview {
  name: string;
  backup: StudioBackup;
  previous: boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BackupDialog(props: {
  desktop: boolean;
  busy: boolean;
  operations: BackupOperationDeps;
  loadPrevious(): Promise<StudioBackup | null>;
  onWorking(working: boolean): void;
  // After a restore: the mixer docked and the page loaded again.
  onRestored(): void;
  onClose(): void;
}) {
  const { t, language } = useUiLanguage();
  const [working, setWorkingState] = useState(false);
  const [message, setMessage] = useState<{ text: string; values?: Record<string, string> } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previous, setPrevious] = useState<StudioBackup | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [emptyConfirmed, setEmptyConfirmed] = useState(false);
  const workingRef = useRef(false);
  const props_ = useRef(props);
  props_.current = props;

  useEffect(() => {
    props_.current.loadPrevious().then(setPrevious, (e) => setError(errorText(e)));
  }, []);

  const setWorking = (on: boolean) => {
    workingRef.current = on;
    setWorkingState(on);
    props_.current.onWorking(on);
  };
  const blocked = !props.desktop || props.busy || working;

  const run = async (body: () => Promise<void>) => {
    if (workingRef.current || !props.desktop || props_.current.busy) return;
    setWorking(true);
    setError(null);
    setMessage(null);
    try {
      await body();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const create = () =>
    run(async () => {
      const written = await createBackupFile(props.operations);
      if (written) setMessage({ text: T.saved, values: { 0: String(written.tracks), 1: written.path } });
    });

  const choose = () =>
    run(async () => {
      const chosen = await chooseBackupFile(props.operations);
      if (!chosen) return;
      setPreview({ ...chosen, previous: false });
      setConfirmed(false);
      setEmptyConfirmed(false);
    });

  const restore = () => {
    const shown = preview;
    if (!shown) return;
    return run(async () => {
      try {
        await restoreBackupFile(props.operations, shown.backup);
      } catch (e) {
        if (!(e instanceof StudioBackupRecoveryError)) throw e;
        // The journal stays for the next start, which finishes the restore safely.
        setError(e.message);
        props_.current.onRestored();
        return;
      }
      setMessage({ text: T.restored });
      props_.current.onRestored();
    });
  };

  const summary = preview ? summarizeStudioBackup(preview.backup) : null;
  const needsEmpty = !!preview && preview.backup.catalog.length === 0;
  const canRestore = !!preview && !blocked && confirmed && (!needsEmpty || emptyConfirmed);
  const created = preview
    ? new Date(preview.backup.createdAt).toLocaleString(language === 'en' ? 'en-GB' : 'ru-RU')
    : '';

  return (
    <StudioDialog
      id="studio-backup"
      className="studio-backup-dialog"
      title={t(T.title)}
      subtitle={t(T.subtitle)}
      icon={<DatabaseBackup size={20} />}
      closable={!working}
      onClose={props.onClose}
      actions={
        <button type="button" className="secondary" disabled={working} onClick={props.onClose}>
          {t('Закрыть')}
        </button>
      }
    >
      <div className="backup-body" data-working={working ? 'true' : 'false'}>
        <section className="backup-intro">
          <strong>{t('База и настройки — в одном файле')}</strong>
          <p>
            {t('Треки базы, теги, переходы, обложки, папки, эфирный и подготовленный плейлисты, джинглы и расписание.')}
          </p>
          <p>
            {t(
              'Аудиофайлы и пароли не копируются. Сохраните музыку отдельно. Копия содержит пути к файлам, названия и ваши заметки — храните её в надёжном месте.',
            )}
          </p>
        </section>
        {!props.desktop && <p className="backup-notice">{t(T.desktopOnly)}</p>}
        {props.desktop && props.busy && !working && <p className="backup-notice">{t(T.busy)}</p>}
        {working && (
          <p className="backup-notice backup-working" role="status" data-testid="backup-working">
            {t(T.working)}
          </p>
        )}
        <div className="backup-actions">
          <button type="button" className="primary" disabled={blocked} onClick={() => void create()}>
            {t('Создать копию')}
          </button>
          <button type="button" disabled={blocked} onClick={() => void choose()}>
            {t('Выбрать копию')}
          </button>
          <button
            type="button"
            disabled={blocked || !previous}
            title={t('Одна предыдущая версия хранится на этом компьютере')}
            onClick={() => {
              if (!previous) return;
              setPreview({ name: t(T.previous), backup: previous, previous: true });
              setConfirmed(false);
              setEmptyConfirmed(false);
              setError(null);
            }}
          >
            {t('До восстановления')}
          </button>
        </div>
        {message && (
          <p className="backup-message" role="status" data-testid="backup-message">
            {t(message.text, message.values)}
          </p>
        )}
        {error && (
          <p className="backup-error" role="alert" data-testid="backup-error">
            {t(error)}
          </p>
        )}
        {preview && summary && (
          <section className="backup-preview" data-testid="backup-preview">
            <h3>{t('Проверка перед восстановлением')}</h3>
            <p className="backup-file">
              <strong data-testid="backup-file-name">{preview.name}</strong>
              <span>{created}</span>
            </p>
            <dl className="backup-summary">
              {(
                [
                  ['Треки базы', String(summary.tracks)],
                  ['Папки', String(summary.folders)],
                  ['Теги / обложки', `${summary.tags} / ${summary.covers}`],
                  ['Строки плейлиста', String(summary.playlist)],
                  ['Задания расписания', String(summary.schedule)],
                  ['Группы настроек', String(summary.preferences)],
                ] as const
              ).map(([label, value]) => (
                <div key={label}>
                  <dt>{t(label)}</dt>
                  <dd>{value}</dd>
                </div>
              ))}
            </dl>
            <p>
              {t(
                'Это замена базы и перечисленных настроек, не объединение. Текущая версия сохранится для отката. Аудиофайлы на диске не удаляются и не перемещаются.',
              )}
            </p>
            <p>
              {t(
                'После восстановления проверьте папки и устройства. Автосканирование, анализ и задания расписания будут выключены до вашего решения.',
              )}
            </p>
            <label className="backup-confirm">
              <input
                type="checkbox"
                checked={confirmed}
                disabled={working}
                onChange={(e) => setConfirmed(e.target.checked)}
              />
              <span>{t('Подтверждаю замену текущей базы и настроек выбранной копией.')}</span>
            </label>
            {needsEmpty && (
              <label className="backup-confirm">
                <input
                  type="checkbox"
                  checked={emptyConfirmed}
                  disabled={working}
                  onChange={(e) => setEmptyConfirmed(e.target.checked)}
                />
                <span>{t('В копии нет треков. Понимаю, что текущая база станет пустой.')}</span>
              </label>
            )}
            <button type="button" className="primary danger" disabled={!canRestore} onClick={() => void restore()}>
              {t('Восстановить и перезапустить студию')}
            </button>
          </section>
        )}
        <p className="backup-footnote">
          {t(
            'Размер файла — до 16 МБ. Кэш декодера и встроенные в музыку обложки заново читаются из оригиналов. Секреты подключения и активные входы не восстанавливаются.',
          )}
        </p>
      </div>
    </StudioDialog>
  );
}
