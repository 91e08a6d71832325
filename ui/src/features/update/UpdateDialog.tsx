// The update dialog of the main window. It stays mounted for the studio's whole life so that its
// scheduler checks at start and hourly; it opens itself when a newer version is found, and installs
// only on the user's confirmation while the studio is idle.
// Contract: UpdateDialog, UpdateStatus, WORKING_TEXTS, formatDownloadProgress.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { invoke, isInShell } from '../../platform/shell';
import { useUiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import { trapDialogFocus } from '../../shared/focusTrap';
import { shortVersion } from '../../shared/version';
import { UpdateCheckScheduler } from './updateScheduler';
import {
  failureText,
  mapUpdateErrorCode,
  normalizeInstallError,
  updateErrorMessage,
  updateSupportDetails,
  type UpdateCode,
} from './updateErrors';
import './update.css';
import { askConfirm } from '../../shared/askConfirm';

export interface UpdateStatus {
  currentVersion: string;
  version?: string | null;
  notes?: string;
  knownIssues?: string;
  installed?: boolean;
  downloaded?: number;
  total?: number | null;
  ready?: boolean;
}

export const WORKING_TEXTS = {
  checking: 'Проверка…',
  backup: 'Сохранение базы и настроек…',
  download: 'Скачивание и проверка…',
  restart: 'Подготовка перезапуска…',
  installer: 'Запуск установщика…',
} as const;

const POLL_MS = 400;
const MIB = 1_048_576;

// The values of " {0}{1} МБ": megabytes received with one decimal, and " / total" when the total is known.
export function formatDownloadProgress(downloaded: number | undefined, total: number | null | undefined) {
  return {
    0: formatDecimal((downloaded ?? 0) / MIB, 1),
    1: total ? ` / ${formatDecimal(total / MIB, 1)}` : '',
  };
}

function isBlank(text: string | null | undefined): boolean {
  return !text || text.trim() === '';
}

export interface UpdateDialogProps {
  open: boolean;
  onOpen: () => void;
  onClose: () => void;
  busy: boolean;
  beforeInstall: () => Promise<() => void>;
}

export function UpdateDialog({ open, onOpen, onClose, busy, beforeInstall }: UpdateDialogProps) {
  const { t } = useUiLanguage();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [error, setError] = useState('');
  const [working, setWorkingState] = useState('');
  const sectionRef = useRef<HTMLElement | null>(null);
  const workingRef = useRef('');
  const openRef = useRef(open);
  const callbacks = useRef({ onOpen, onClose });
  const mountedRef = useRef(false);
  const installGeneration = useRef(0);
  const scheduledOpen = useRef(false);
  openRef.current = open;
  callbacks.current = { onOpen, onClose };

  const setWorking = (text: string) => {
    workingRef.current = text;
    setWorkingState(text);
  };

  const schedulerRef = useRef<UpdateCheckScheduler<UpdateStatus> | null>(null);
  if (!schedulerRef.current) {
    schedulerRef.current = new UpdateCheckScheduler<UpdateStatus>({
      fetch: () => invoke('studio_update_check'),
      onStart: () => {
        setWorking(WORKING_TEXTS.checking);
        setError('');
      },
      onResult: (next, notify) => {
        setStatus(next);
        if (next.version && notify && !openRef.current) {
          scheduledOpen.current = true;
          callbacks.current.onOpen();
        }
      },
      onError: (failure, notify) => {
        if (!notify || openRef.current) setError(failureText(failure));
      },
      onEnd: () => setWorking(''),
    });
  }
  const scheduler = schedulerRef.current;

  useEffect(() => {
    mountedRef.current = true;
    if (isInShell()) scheduler.start();
    return () => {
      mountedRef.current = false;
      installGeneration.current += 1;
      scheduler.stop();
    };
  }, [scheduler]);

  useEffect(() => {
    if (!open) {
      scheduledOpen.current = false;
      return;
    }
    if (scheduledOpen.current) {
      scheduledOpen.current = false;
      return;
    }
    if (isInShell()) void scheduler.check(true);
  }, [open, scheduler]);

  const close = () => {
    if (workingRef.current) return;
    scheduler.dismiss();
    callbacks.current.onClose();
  };

  useLayoutEffect(() => {
    if (!open || !sectionRef.current) return;
    const active = document.activeElement;
    return trapDialogFocus(sectionRef.current, {
      previousFocus: active instanceof HTMLElement ? active : null,
      canClose: () => workingRef.current === '',
      shouldRestore: () => !openRef.current,
      onEscape: () => {
        scheduler.dismiss();
        callbacks.current.onClose();
      },
    });
  }, [open, scheduler]);

  useEffect(() => {
    if (working !== WORKING_TEXTS.download) return;
    let live = true;
    let waiting = false;
    const timer = setInterval(() => {
      if (waiting) return;
      waiting = true;
      invoke('studio_update_status')
        .then((next) => {
          if (live) setStatus(next);
        })
        .catch(() => undefined)
        .finally(() => {
          waiting = false;
        });
    }, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [working]);

  const install = async () => {
    const offered = status?.version;
    if (workingRef.current || busy || !offered || !mountedRef.current || !scheduler.beginInstall()) return;
    const question = t(
      'Обновить Zodudu {0}? Программа закроется после загрузки и проверки обновления. База и настройки сохранятся.',
      { 0: offered },
    );
    if (!(await askConfirm(question))) {
      scheduler.endInstall();
      return;
    }
    const generation = installGeneration.current;
    const counts = () => mountedRef.current && installGeneration.current === generation;
    setError('');
    let stage: UpdateCode = 'UPD-BACKUP';
    let release: (() => void) | null = null;
    try {
      setWorking(WORKING_TEXTS.backup);
      release = await beforeInstall();
      if (!counts()) return;
      stage = 'UPD-DOWNLOAD-INCOMPLETE';
      setWorking(WORKING_TEXTS.download);
      const downloaded = await invoke('studio_update_download');
      if (!counts()) return;
      setStatus(downloaded);
      stage = 'UPD-HELPER-READY';
      setWorking(downloaded.installed ? WORKING_TEXTS.installer : WORKING_TEXTS.restart);
      await invoke('studio_update_install');
    } catch (failure) {
      if (counts()) setError(normalizeInstallError(failure, stage));
    } finally {
      release?.();
      scheduler.endInstall();
      if (counts()) setWorking('');
    }
  };

  if (!open) return null;
  const inShell = isInShell();
  const offered = status?.version ?? null;
  const currentVersion = status?.currentVersion ?? shortVersion;
  return (
    <div className="modal-backdrop studio-update-backdrop">
      <section
        ref={sectionRef}
        className="settings-dialog dialog-scroll-layout update-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('Обновления Zodudu')}
        tabIndex={-1}
      >
        <header className="dialog-header">
          <h2>{t('Обновления Velvicast Zodudu')}</h2>
          <button
            type="button"
            className="icon-button"
            aria-label={t('Закрыть обновления')}
            disabled={working !== ''}
            onClick={close}
          >
            <X size={18} />
          </button>
        </header>
        <div className="update-body dialog-scroll-body">
          <p>
            {t('Текущая версия: ')}
            {currentVersion}
          </p>
          {offered && (
            <h3>
              {t('Доступна версия ')}
              {offered}
            </h3>
          )}
          {offered && !isBlank(status?.notes) && (
            <>
              <h4>{t('Что нового')}</h4>
              <p className="update-notes">{status?.notes}</p>
            </>
          )}
          {offered && !isBlank(status?.knownIssues) && (
            <>
              <h4>{t('Известные ограничения')}</h4>
              <p className="update-notes">{status?.knownIssues}</p>
            </>
          )}
          {status && !offered && !error && <p>{t('Новых версий нет.')}</p>}
          {status && status.installed === false && (
            <p>{t('Программа обновится в своей папке и запустится снова. Настройки и база сохраняются.')}</p>
          )}
          <p>
            {t(
              'Обновление выполняется только с вашего согласия, при остановленных LIVE, записи, музыке, микрофоне и звонках. База и аудиофайлы не удаляются.',
            )}
          </p>
          {busy && <p>{t('Сейчас студия занята. Остановите эфир и звук перед установкой.')}</p>}
          {working && (
            <p role="status">
              {t(working)}
              {working.startsWith('Скачивание') && status
                ? t(' {0}{1} МБ', formatDownloadProgress(status.downloaded, status.total))
                : null}
            </p>
          )}
          {error && (
            <div role="alert" className="update-error">
              <strong>
                {t('Код ошибки')}: {mapUpdateErrorCode(error)}
              </strong>
              <p>{updateErrorMessage(error)}</p>
              <details>
                <summary>{t('Подробности для поддержки')}</summary>
                <pre>{updateSupportDetails(error, currentVersion, offered)}</pre>
              </details>
            </div>
          )}
          {!inShell && <p>{t('Проверка и установка доступны в Windows-приложении.')}</p>}
        </div>
        <div className="dialog-actions">
          <button
            type="button"
            className="secondary"
            disabled={working !== '' || !inShell}
            onClick={() => void scheduler.check(true)}
          >
            {t('Проверить ещё раз')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={working !== '' || busy || !offered}
            onClick={() => void install()}
          >
            {t('Обновить')}
          </button>
          <button type="button" className="secondary" disabled={working !== ''} onClick={close}>
            {t('Позже')}
          </button>
        </div>
      </section>
    </div>
  );
}
