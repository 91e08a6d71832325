// The MIC button of the on-air panel with its mini meter, and the sound dialog: microphone input, the
// local microphone test in headphones, the on-air microphone, the music ducking, the output, the master
// volume and the technical state of the sound.
// Contract: MicrophonePanel, MicrophoneHost, SoundSettingsDialog, LocalMicrophoneTest.
import { Mic, MicOff, Volume2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { t as translateNow, useUiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import { invoke, openDialog } from '../../platform/shell';
import type {
  AudioDevice,
  AudioStatus,
  MicrophoneStatus,
  MicrophoneTestStatus,
} from '../../platform/commands.generated';
import { StudioDialog } from '../../shared/StudioDialog';
import type { MicrophoneDuckingPreferences } from './ducking';
import { soundErrorText, testErrorText, testSettings } from './microphoneSwitch';
import type { MicrophoneControl } from './microphoneControl';
import './microphone.css';
import { registerMicrophoneTest, reportSoundDialog } from './soundSettingsPresence';

export interface MicrophoneHost {
  desktop: boolean;
  audio: AudioStatus;
  microphone: MicrophoneStatus;
  maintenance: boolean;
  inputDevice: string;
  microphoneVolume: number;
  monitorVolume: number;
  updateSettings(patch: { inputDevice?: string; microphoneVolume?: number; monitorVolume?: number }): void;
  showError(text: string): void;
  clearError(): void;
  shortcutLabel?: string;
  // The music database's file loudness settings, shown after the master volume.
  fileNormalization?: ReactNode;
  // The studio's microphone control (the switch, the ducking, the sound dialog's state).
  control: MicrophoneControl;
}

export function MicrophonePanel(host: MicrophoneHost) {
  const { t } = useUiLanguage();
  const control = host.control;
  const switching = control.switching;
  const dialogOpen = control.soundDialogOpen;
  const ducking = control.ducking;
  const toggleMicrophone = control.toggleMicrophone;
  useEffect(() => {
    reportSoundDialog(dialogOpen);
    return () => reportSoundDialog(false);
  }, [dialogOpen]);
  const active = host.microphone.active;

  const level = Math.max(host.microphone.leftLevel ?? 0, host.microphone.rightLevel ?? 0);
  const shortcut = host.shortcutLabel ?? 'Ctrl+M';
  const tooltip = active
    ? t('Микрофон открыт: {0} · голос в LIVE и запись · {1}', {
        0: host.microphone.inputDevice || t('Windows по умолчанию'),
        1: shortcut,
      })
    : t('Микрофон в LIVE и запись · приглушить музыку · {0}', { 0: shortcut });

  return (
    <>
      <button
        type="button"
        className={`mic-button${active ? ' active' : ''}`}
        data-mic-state={active ? 'open' : 'closed'}
        disabled={switching}
        title={tooltip}
        aria-label={tooltip}
        onClick={() => void toggleMicrophone()}
        onContextMenu={(e) => {
          e.preventDefault();
          control.openSoundSettings();
        }}
      >
        {active ? <Mic size={15} /> : <MicOff size={15} />}
        <span>MIC</span>
        <span className="mic-mini-meter" aria-hidden="true">
          <i style={{ height: `${Math.max(4, (host.microphone.leftLevel ?? 0) * 100)}%` }} />
          <i style={{ height: `${Math.max(4, (host.microphone.rightLevel ?? 0) * 100)}%` }} />
        </span>
      </button>
      <button
        type="button"
        className="icon-button sound-settings-button"
        title={t('Звук и монитор')}
        aria-label={t('Звук и монитор')}
        onClick={control.openSoundSettings}
      >
        <Volume2 size={15} />
      </button>
      {dialogOpen && (
        <SoundSettingsDialog
          host={host}
          switching={switching}
          ducking={ducking}
          setDucking={control.setDucking}
          switchMicrophone={(on) => void control.switchMicrophone(on)}
          level={level}
          onClose={control.closeSoundSettings}
        />
      )}
    </>
  );
}

const pct = (v: number) => `${Math.round(v * 100)}%`;
const seconds = (ms: number) => translateNow('{0} с', { 0: formatDecimal(ms / 1000, [0, 2]) });

export function SoundSettingsDialog(props: {
  host: MicrophoneHost;
  switching: boolean;
  ducking: MicrophoneDuckingPreferences;
  setDucking(d: MicrophoneDuckingPreferences): void;
  switchMicrophone(on: boolean): void;
  level: number;
  onClose(): void;
}) {
  const { t } = useUiLanguage();
  const { host, ducking } = props;
  const [inputs, setInputs] = useState<AudioDevice[]>([]);
  const [outputs, setOutputs] = useState<AudioDevice[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [masterVolume, setMasterVolume] = useState(host.audio.volume);

  useEffect(() => {
    if (!host.desktop) return;
    Promise.all([
      invoke('audio_output_devices'),
      invoke('audio_input_devices'),
      invoke('audio_status'),
      invoke('microphone_status'),
    ]).then(
      ([outs, ins, audio]) => {
        setOutputs(outs);
        setInputs(ins);
        setMasterVolume(audio.volume);
      },
      (e) => setError(soundErrorText(e)),
    );
  }, [host.desktop]);

  const selectInput = async (name: string) => {
    if (props.switching) return;
    host.updateSettings({ inputDevice: name });
    if (host.microphone.active) {
      try {
        await invoke('microphone_start', { deviceName: name || null });
      } catch (e) {
        await invoke('audio_configure_microphone_ducking', { active: false, ...ducking }).catch(() => undefined);
        setError(soundErrorText(e));
      }
    }
  };
  const selectOutput = (name: string) =>
    invoke('audio_select_output', { deviceName: name || null }).catch((e) => setError(soundErrorText(e)));
  const setMicVolume = (volume: number) => {
    host.updateSettings({ microphoneVolume: volume });
    invoke('microphone_set_volume', { volume }).catch((e) => setError(soundErrorText(e)));
  };
  const setMaster = (volume: number) => {
    setMasterVolume(volume);
    invoke('audio_set_volume', { volume }).catch((e) => setError(soundErrorText(e)));
  };

  const a = host.audio;
  const playback =
    a.state === 'playing'
      ? t('Воспроизведение')
      : a.state === 'paused'
        ? t('Пауза')
        : a.state === 'stopping'
          ? t('Плавная остановка')
          : a.state === 'ended'
            ? t('Трек завершён')
            : t('Остановлено');
  const lastFile = a.recordingPath
    ? a.recordingPath
        .split(/[\\/]/)
        .pop()!
        .replace(/\.[^.]*$/, '')
    : null;

  return (
    <StudioDialog
      id="sound-settings"
      className="sound-settings-dialog"
      title={t('Звук и монитор')}
      subtitle={t('Музыка, микрофон и локальное прослушивание')}
      icon={<Volume2 size={18} />}
      onClose={props.onClose}
      actions={
        <button type="button" className="primary" onClick={props.onClose}>
          {t('Готово')}
        </button>
      }
    >
      <label className="audio-device-field">
        <span>{t('Микрофонный вход')}</span>
        <select
          name="microphone-input"
          value={host.inputDevice}
          disabled={!host.desktop || props.switching}
          onChange={(e) => void selectInput(e.target.value)}
        >
          <option value="">{t('Windows по умолчанию')}</option>
          {inputs.map((d) => (
            <option key={d.id} value={d.name}>
              {d.name}
              {d.isDefault ? t(' · по умолчанию') : ''}
            </option>
          ))}
        </select>
        <small>{t('Выберите физический микрофон. Сам выбор устройства не включает эфир.')}</small>
      </label>
      <LocalMicrophoneTest
        host={host}
        outputs={outputs}
        ducking={ducking}
        disabled={host.maintenance || props.switching}
        onMicVolume={setMicVolume}
      />
      <section className="microphone-control">
        <button
          type="button"
          className={host.microphone.active ? 'primary active' : 'primary'}
          disabled={!host.desktop || props.switching}
          title={t('Это управление эфиром, не локальная проверка. Открытый микрофон поступает в LIVE и запись.')}
          onClick={() => props.switchMicrophone(!host.microphone.active)}
        >
          {host.microphone.active ? t('Закрыть микрофон') : t('Открыть микрофон в эфир')}
        </button>
        <span className="microphone-stereo-meter" aria-hidden="true">
          <i style={{ width: pct(Math.min(1, host.microphone.leftLevel ?? 0)) }} />
          <i style={{ width: pct(Math.min(1, host.microphone.rightLevel ?? 0)) }} />
        </span>
        <small>
          {host.microphone.active
            ? t('Голос поступает в LIVE и запись. На колонки не возвращается — защита от эха.')
            : t('После включения голос попадёт в эфир и запись; музыка плавно станет тише.')}
        </small>
      </section>
      <section className="microphone-ducking-controls">
        <h3>{t('Музыка во время речи')}</h3>
        <label>
          <span>
            {t('Оставлять громкость музыки')} · {ducking.musicPercent}%
          </span>
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={ducking.musicPercent}
            onChange={(e) => props.setDucking({ ...ducking, musicPercent: Number(e.target.value) })}
          />
        </label>
        <label>
          <span>
            {t('Приглушать за')} · {seconds(ducking.attackMs)}
          </span>
          <input
            type="range"
            min={0}
            max={10000}
            step={50}
            value={ducking.attackMs}
            onChange={(e) => props.setDucking({ ...ducking, attackMs: Number(e.target.value) })}
          />
        </label>
        <label>
          <span>
            {t('Возвращать за')} · {seconds(ducking.releaseMs)}
          </span>
          <input
            type="range"
            min={0}
            max={10000}
            step={50}
            value={ducking.releaseMs}
            onChange={(e) => props.setDucking({ ...ducking, releaseMs: Number(e.target.value) })}
          />
        </label>
        <small>
          {t('Музыка сейчас: ')}
          {pct(Math.min(1, Math.max(0, a.musicDuckingGain)))} {t('с учётом микрофона и джинглов')}
        </small>
      </section>
      <label className="audio-device-field">
        <span>{t('Устройство вывода')}</span>
        <select
          value={a.outputDevice ?? ''}
          disabled={!host.desktop}
          onChange={(e) => void selectOutput(e.target.value)}
        >
          <option value="">{t('Windows по умолчанию')}</option>
          {outputs.map((d) => (
            <option key={d.id} value={d.name}>
              {d.name}
            </option>
          ))}
        </select>
        <small>{t('Для смены остановите LIVE, запись и микрофон; текущий трек будет остановлен')}</small>
      </label>
      <label className="audio-volume-field">
        <span>
          {t('Мастер-громкость')} · {pct(masterVolume)}
        </span>
        <input
          type="range"
          min={0}
          max={1.5}
          step={0.01}
          value={masterVolume}
          onChange={(e) => setMaster(Number(e.target.value))}
        />
        <small>{t('От 0% до 150%')}</small>
      </label>
      {host.fileNormalization}
      <section className="audio-status-grid">
        <h3>{t('Техническое состояние звука')}</h3>
        <dl>
          <dt>{t('Плейлист')}</dt>
          <dd>{playback}</dd>
          <dt>{t('Выход')}</dt>
          <dd>{a.outputDevice ?? t('По умолчанию')}</dd>
          <dt>{t('Микрофон')}</dt>
          <dd>
            {host.microphone.active
              ? t('Открыт · {0}', { 0: host.microphone.inputDevice || t('по умолчанию') })
              : t('Отключён')}
          </dd>
          <dt>{t('Формат эфира')}</dt>
          <dd>
            {a.masterBusReady
              ? t('{0} кГц · {1}', {
                  0: formatDecimal(a.masterSampleRateHz / 1000, [0, 3]),
                  1: a.masterChannels === 2 ? t('стерео') : t('{0} кан.', { 0: a.masterChannels }),
                })
              : t('Запустится с первым треком')}
          </dd>
          <dt>{t('Запись')}</dt>
          <dd>
            {a.recording
              ? `${t('{0} с', { 0: Math.floor(a.recordingDurationMs / 1000) })} · ${a.recordingPath?.toLowerCase().endsWith('.mp3') ? 'MP3' : 'WAV'}`
              : lastFile
                ? t('Последняя: {0}', { 0: lastFile })
                : t('Не ведётся')}
          </dd>
        </dl>
      </section>
      {host.microphone.error && (
        <p className="live-error" role="alert">
          {t('Микрофон: ')}
          {t(soundErrorText(host.microphone.error))}
        </p>
      )}
      {host.control.duckingError && (
        <p className="live-error" role="alert">
          {t(host.control.duckingError)}
        </p>
      )}
      {error && (
        <p className="live-error" role="alert">
          {t(error)}
        </p>
      )}
    </StudioDialog>
  );
}

const DEFAULT_TEST_STATUS: MicrophoneTestStatus = {
  active: false,
  voiceActive: false,
  leftLevel: 0,
  rightLevel: 0,
  inputDevice: null,
  outputDevice: null,
  musicPath: null,
  error: null,
  routedToMaster: false,
};

export function LocalMicrophoneTest(props: {
  host: Omit<MicrophoneHost, 'control'>;
  outputs: AudioDevice[];
  ducking: MicrophoneDuckingPreferences;
  disabled: boolean;
  onMicVolume(v: number): void;
}) {
  const { t } = useUiLanguage();
  const { host } = props;
  const [output, setOutput] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [musicPath, setMusicPath] = useState<string | null>(null);
  const [volume, setVolume] = useState(0.5);
  const [voiceActive, setVoiceActive] = useState(true);
  const [status, setStatus] = useState<MicrophoneTestStatus>(DEFAULT_TEST_STATUS);
  const [running, setRunning] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const runningRef = useRef(false);
  const enqueue = <T,>(work: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(work, work);
    queue.current = next.catch(() => undefined);
    return next;
  };
  const report = (on: boolean) => {
    runningRef.current = on;
    setRunning(on);
  };

  // Settles when the test has stopped and rejects with the stop's failure (also shown in the panel). A stop
  // asked while one is on its way is that stop: maintenance disables the panel, which stops the test, and
  // the close sequence or the backup then asks for the same stop.
  const stopping = useRef<Promise<void> | null>(null);
  const stopTest = useCallback(
    (message?: string): Promise<void> => {
      if (message) setError(message);
      if (stopping.current) return stopping.current;
      if (!runningRef.current && !message) return Promise.resolve();
      generation.current += 1;
      setBusy(true);
      setStatus(DEFAULT_TEST_STATUS);
      const done = enqueue(async () => {
        try {
          if (host.desktop) await invoke('microphone_test_stop');
        } catch (e) {
          setError(t(testErrorText(e)));
          throw e;
        } finally {
          stopping.current = null;
          setBusy(false);
          report(false);
        }
      });
      stopping.current = done;
      return done;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [host.desktop],
  );
  const stop = useCallback((message?: string) => stopTest(message).catch(() => undefined), [stopTest]);

  const settings = testSettings(host.microphoneVolume, volume, voiceActive, props.ducking);
  const start = () => {
    if (
      runningRef.current ||
      busy ||
      props.disabled ||
      host.microphone.active ||
      !host.desktop ||
      !output ||
      !confirmed
    )
      return;
    const gen = ++generation.current;
    setBusy(true);
    setError(null);
    setVoiceActive(true);
    report(true);
    void enqueue(async () => {
      try {
        const answer = await invoke('microphone_test_start', {
          inputDevice: host.inputDevice || null,
          outputDevice: output,
          musicPath,
          settings: { ...settings, voiceActive: true },
        });
        if (gen !== generation.current) return;
        setStatus(answer);
        if (answer.error) setError(t(testErrorText(answer.error)));
      } catch (e) {
        if (gen !== generation.current) return;
        setError(t(testErrorText(e)));
        report(false);
      } finally {
        setBusy(false);
      }
    });
  };

  // Settings go to a running test 100 ms after the last change.
  const settingsKey = JSON.stringify(settings);
  useEffect(() => {
    if (!runningRef.current) return;
    const gen = generation.current;
    const timer = window.setTimeout(() => {
      void enqueue(async () => {
        try {
          const answer = await invoke('microphone_test_configure', { settings: JSON.parse(settingsKey) });
          if (gen === generation.current) setStatus(answer);
        } catch (e) {
          if (gen === generation.current) stop(t(testErrorText(e)));
        }
      });
    }, 100);
    return () => window.clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsKey]);

  // The status every 250 ms, never two at once.
  useEffect(() => {
    if (!running) return;
    let reading = false;
    const timer = window.setInterval(() => {
      if (reading) return;
      reading = true;
      const gen = generation.current;
      void enqueue(() => invoke('microphone_test_status'))
        .then(
          (s) => {
            if (gen !== generation.current) return;
            if (s.error) stop(t(testErrorText(s.error)));
            else setStatus(s);
          },
          (e) => {
            if (gen === generation.current) void stop(t(testErrorText(e)));
          },
        )
        .finally(() => {
          reading = false;
        });
    }, 250);
    return () => window.clearInterval(timer);
  }, [running, stop, t]);

  useEffect(() => registerMicrophoneTest({ running: () => runningRef.current, stop: () => stopTest() }), [stopTest]);

  // Stopped on close, when the on-air microphone opens, when disabled, or when the devices change.
  useEffect(() => () => void stop(), [stop]);
  useEffect(() => {
    if (host.microphone.active || props.disabled) stop();
  }, [host.microphone.active, props.disabled, stop]);
  useEffect(() => {
    stop();
    setConfirmed(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host.inputDevice]);

  const chooseMusic = async () => {
    stop();
    const picked = await openDialog({
      title: t('Музыка для локальной проверки микрофона'),
      filters: [{ name: t('Аудиофайлы'), extensions: ['mp3', 'wav', 'flac', 'ogg', 'm4a', 'aac', 'opus', 'wma'] }],
    }).catch(() => null);
    if (typeof picked === 'string') setMusicPath(picked);
  };

  const level = Math.max(status.leftLevel ?? 0, status.rightLevel ?? 0);
  const levelText = running ? (level < 0.0001 ? '−∞ dBFS' : `${formatDecimal(20 * Math.log10(level), 1)} dBFS`) : '—';
  const stateText = !running
    ? t('Проверка остановлена')
    : busy || !status.active
      ? t('Подготовка…')
      : status.voiceActive
        ? t('Голос в наушниках · эфир не изменён')
        : t('Только пробная музыка · голос не слышен');

  return (
    <section className="local-microphone-test">
      <h3>{t('Проверка в наушниках')}</h3>
      <p className="recording-note">{t('Только локально — не в LIVE и не в запись')}</p>
      <label className="audio-device-field">
        <span>{t('Наушники для проверки')}</span>
        <select
          value={output}
          onChange={(e) => {
            stop();
            setOutput(e.target.value);
            setConfirmed(false);
          }}
        >
          <option value="">{t('Выберите выход наушников…')}</option>
          {props.outputs.map((d) => (
            <option key={d.id} value={d.name}>
              {d.name}
            </option>
          ))}
        </select>
      </label>
      <label className="audio-volume-field">
        <span>
          {t('Уровень микрофона')} · {pct(host.microphoneVolume)}
        </span>
        <input
          type="range"
          min={0}
          max={2}
          step={0.01}
          value={host.microphoneVolume}
          onChange={(e) => props.onMicVolume(Number(e.target.value))}
        />
        <small>{t('Входной уровень голоса. Фейдер «Ведущий» в микшере регулирует его отдельно.')}</small>
      </label>
      <div className="microphone-test-meter" data-clipping={level >= 0.98}>
        <span>{t('Вход после регулировки')}</span>
        <i style={{ width: pct(Math.min(1, level)) }} />
        <output>{levelText}</output>
      </div>
      <div className="microphone-test-music">
        <button type="button" className="secondary" onClick={() => void chooseMusic()}>
          {t('Выбрать пробную музыку')}
        </button>
        <span>{musicPath ? musicPath.split(/[\\/]/).pop() : t('Без музыки — только голос')}</span>
        {musicPath && (
          <button
            type="button"
            className="secondary"
            onClick={() => {
              stop();
              setMusicPath(null);
            }}
          >
            ×
          </button>
        )}
      </div>
      <label className="cart-checkbox">
        <input
          type="checkbox"
          checked={confirmed}
          onChange={(e) => {
            setConfirmed(e.target.checked);
            if (!e.target.checked) stop();
          }}
        />
        <span>{t('Я использую наушники, не колонки')}</span>
      </label>
      <div className="microphone-test-actions">
        <button
          type="button"
          className="secondary"
          disabled={busy || props.disabled || (!running && (!output || !confirmed || host.microphone.active))}
          onClick={() => (running ? stop() : start())}
        >
          {running ? t('Остановить проверку') : t('Проверить микрофон')}
        </button>
        {musicPath && (
          <button type="button" className="secondary" disabled={!running} onClick={() => setVoiceActive(!voiceActive)}>
            {voiceActive ? t('Только музыка') : t('Говорить поверх музыки')}
          </button>
        )}
        <span>{stateText}</span>
      </div>
      <label className="audio-volume-field">
        <span>
          {t('Громкость проверки в наушниках')} · {pct(volume)}
        </span>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={volume}
          onChange={(e) => setVolume(Number(e.target.value))}
        />
      </label>
      <small>
        {host.microphone.active
          ? t('Для локальной проверки выключите эфирный микрофон.')
          : t(
              'Регулятор микрофона сохраняется для эфира. Громкость проверки меняет только наушники. При закрытии настроек проверка останавливается; через 5 минут — автоматически.',
            )}
      </small>
      {musicPath && (
        <small>
          {t(
            'Кнопка «Говорить поверх музыки» проверяет выбранные ниже уровень и плавность приглушения. Пробная музыка воспроизводится только в наушниках.',
          )}
        </small>
      )}
      {error && (
        <p className="live-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
