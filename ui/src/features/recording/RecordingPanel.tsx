// The REC button of the on-air panel and the recording dialog: format and quality, then the save
// dialog for the file. The recording runs on its own, independent of LIVE.
// Contract: RecordingPanel, RecordingHost, RecordingControl, useRecordingControl, RecordingDialog,
// offerRecording.
import { Circle } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { t as translateNow, useUiLanguage } from '../../i18n/language';
import { invoke, saveDialog } from '../../platform/shell';
import type { AudioStatus } from '../../platform/commands.generated';
import { StudioDialog } from '../../shared/StudioDialog';
import {
  MP3_BITRATES,
  RECORDING_PREFERENCES_KEY,
  mp3MebibytesPerHour,
  readRecordingPreferences,
  recordingFileName,
  type RecordingPreferences,
} from './recordingPreferences';
import './recording.css';

export interface RecordingHost {
  desktop: boolean;
  audio: AudioStatus;
  showError(text: string): void;
  clearError(): void;
  formatDuration(ms: number): string;
}

// The studio's recording switch, held by the main window: the REC button and the studio shortcut
// stop a running recording or open the recording dialog, and a LIVE connection may offer the dialog.
export interface RecordingControl {
  dialogOpen: boolean;
  toggleRecording(): Promise<void>;
  closeDialog(): void;
}

let offer: (() => void) | null = null;

// The LIVE panel offers a recording when a connection asks for it: the dialog opens unless one runs.
export function offerRecording(): void {
  offer?.();
}

export function useRecordingControl(host: Omit<RecordingHost, 'formatDuration'>): RecordingControl {
  const [dialogOpen, setDialogOpen] = useState(false);
  const latest = useRef(host);
  latest.current = host;

  const toggleRecording = useCallback(async () => {
    const h = latest.current;
    if (!h.desktop) {
      h.showError(translateNow('Запись мастер-шины доступна в Windows EXE.'));
      return;
    }
    if (h.audio.recording) {
      try {
        await invoke('audio_stop_recording');
        h.clearError();
      } catch (e) {
        h.showError(translateNow('Запись эфира: {0}', { 0: String(e) }));
      }
      return;
    }
    setDialogOpen(true);
  }, []);
  useEffect(() => {
    const open = () => {
      if (!latest.current.audio.recording) setDialogOpen(true);
    };
    offer = open;
    return () => {
      if (offer === open) offer = null;
    };
  }, []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);
  return useMemo(() => ({ dialogOpen, toggleRecording, closeDialog }), [dialogOpen, toggleRecording, closeDialog]);
}

export function RecordingPanel(props: RecordingHost & { control: RecordingControl }) {
  const { t } = useUiLanguage();
  const { control, ...host } = props;
  const toggleRecording = control.toggleRecording;

  const a = host.audio;
  const tooltip = a.recording
    ? t('Остановить запись · {0} · {1}', { 0: host.formatDuration(a.recordingDurationMs), 1: a.recordingPath ?? '' })
    : t('Записать эфир в WAV или MP3');
  return (
    <>
      <button
        type="button"
        className={`rec-button${a.recording ? ' active' : ''}`}
        title={tooltip}
        aria-label={tooltip}
        onClick={() => void toggleRecording()}
      >
        <Circle size={12} fill="currentColor" aria-hidden="true" />
        <span>REC</span>
      </button>
      {control.dialogOpen && <RecordingDialog host={host} onClose={control.closeDialog} />}
    </>
  );
}

export function RecordingDialog({ host, onClose }: { host: RecordingHost; onClose(): void }) {
  const { t } = useUiLanguage();
  const [prefs, setPrefsState] = useState<RecordingPreferences>(() =>
    readRecordingPreferences(window.localStorage.getItem(RECORDING_PREFERENCES_KEY)),
  );
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const setPrefs = (next: RecordingPreferences) => {
    setPrefsState(next);
    try {
      window.localStorage.setItem(RECORDING_PREFERENCES_KEY, JSON.stringify(next));
    } catch {
      // The choice still applies to this recording.
    }
  };

  const start = async () => {
    if (busyRef.current || !host.desktop) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const ext = prefs.format;
      const path = await saveDialog({
        title: t('Сохранить запись эфира'),
        defaultPath: recordingFileName(ext),
        filters: [{ name: ext === 'wav' ? t('WAV без потерь') : 'MP3', extensions: [ext] }],
      });
      if (!path) return;
      await invoke('audio_start_recording', { path, format: prefs.format, bitrateKbps: prefs.bitrateKbps });
      host.clearError();
      onClose();
    } catch (e) {
      setError(t('Запись эфира: ') + String(e instanceof Error ? e.message : e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const note =
    prefs.format === 'wav'
      ? t('Около 606 МиБ в час; один WAV-файл — до 4 ГБ (примерно 6 ч 45 мин).')
      : t('Примерно {0} МиБ в час.', { 0: mp3MebibytesPerHour(prefs.bitrateKbps) });
  return (
    <StudioDialog
      id="recording"
      className="recording-dialog"
      title={t('Запись эфира')}
      subtitle={t('Музыка, микрофон и джинглы — в один файл')}
      icon={<Circle size={16} />}
      closable={!busy}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {t('Отмена')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void start()}>
            {busy ? t('Открываю файл…') : t('Выбрать файл и начать')}
          </button>
        </>
      }
    >
      <div className="recording-fields">
        <label>
          <span>{t('Формат записи')}</span>
          <select
            name="recording-format"
            value={prefs.format}
            onChange={(e) => setPrefs({ ...prefs, format: e.target.value === 'mp3' ? 'mp3' : 'wav' })}
          >
            <option value="wav">{t('WAV — без потерь')}</option>
            <option value="mp3">{t('MP3 — компактный файл')}</option>
          </select>
        </label>
        <label>
          <span>{t('Качество записи')}</span>
          {prefs.format === 'wav' ? (
            <select disabled value="pcm">
              <option value="pcm">{t('PCM · 16 бит · 44,1 кГц · стерео')}</option>
            </select>
          ) : (
            <select
              value={prefs.bitrateKbps}
              onChange={(e) =>
                setPrefs({ ...prefs, bitrateKbps: Number(e.target.value) as RecordingPreferences['bitrateKbps'] })
              }
            >
              {MP3_BITRATES.map((b) => (
                <option key={b} value={b}>
                  {b}
                  {t(' кбит/с · 44,1 кГц · стерео')}
                </option>
              ))}
            </select>
          )}
        </label>
        <p className="recording-note">
          {note}
          {t(' Громкость прослушивания на запись не влияет. Запись продолжится и при обрыве LIVE.')}
        </p>
        {error && (
          <p className="live-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </StudioDialog>
  );
}
