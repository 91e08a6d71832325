// The pre-listen player: one file on the headphones output (PFL), never on the air or the recording,
// with play/pause, seek on the waveform or slider (sent 160 ms after the last move), volume and output.
// In a plain browser the item's source plays in an audio element instead. The panel opens in the
// window's lower right corner, lifted above any element marked `data-prelisten-clear` it would cover.
// Contract: PrelistenPlayer, PrelistenPlayerProps, SEEK_DELAY_MS.
import { Headphones, Pause, Play, Square } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { invoke, isInShell } from '../../platform/shell';
import type { AudioDevice, PrelistenStatus } from '../../platform/commands.generated';
import { WaveformView } from '../library/WaveformView';
import { useWaveform } from '../library/useWaveform';
import type { MediaItem } from '../library/mediaItem';
import { enqueuePrelisten, reportPanelPrelistening } from './prelistenQueue';
import { readPrelisten, writePrelisten, type PrelistenPreferences } from './prelistenPreferences';
import './prelisten.css';

export const SEEK_DELAY_MS = 160;

export interface PrelistenPlayerProps {
  media: MediaItem;
  onClose(): void;
  formatDuration(ms: number): string;
}

const IDLE: PrelistenStatus = { playing: false, finished: false, positionMs: 0, durationMs: 0, path: null };
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function PrelistenPlayer({ media, onClose, formatDuration }: PrelistenPlayerProps) {
  const { t } = useUiLanguage();
  const desktop = isInShell() && !!media.nativePath;
  const waveform = useWaveform(media);
  const [status, setStatus] = useState<PrelistenStatus>(IDLE);
  const [prefs, setPrefsState] = useState<PrelistenPreferences>(() => readPrelisten(window.localStorage));
  const [outputs, setOutputs] = useState<AudioDevice[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [pendingSeek, setPendingSeek] = useState<number | null>(null);
  const generation = useRef(0);
  const audio = useRef<HTMLAudioElement | null>(null);
  const seekTimer = useRef<number | null>(null);
  const seeks = useRef(0);
  const latest = useRef({ status, prefs });
  latest.current = { status, prefs };
  const panel = useRef<HTMLElement>(null);

  // Kept clear of what must stay reachable under it (the media pane's foot), where the window has room.
  useLayoutEffect(() => {
    const place = () => {
      const el = panel.current;
      if (!el) return;
      el.style.bottom = '';
      const rect = el.getBoundingClientRect();
      let bottom = window.innerHeight - rect.bottom;
      for (const keep of document.querySelectorAll('[data-prelisten-clear]')) {
        const r = keep.getBoundingClientRect();
        if (
          r.width === 0 ||
          r.right <= rect.left ||
          r.left >= rect.right ||
          r.bottom <= rect.top ||
          r.top >= rect.bottom
        )
          continue;
        bottom = Math.max(bottom, window.innerHeight - r.top + 8);
      }
      if (bottom + rect.height <= window.innerHeight - 8) el.style.bottom = `${bottom}px`;
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, []);

  useEffect(() => {
    reportPanelPrelistening(status.playing);
    return () => reportPanelPrelistening(false);
  }, [status.playing]);

  const duration = status.durationMs || waveform.durationMs || media.durationMs;
  const position = pendingSeek ?? (status.finished ? duration : status.positionMs);

  // True when the command was answered (answers and failures of a panel that has moved on are dropped).
  const run = useCallback(async <T,>(gen: number, work: () => Promise<T>, apply?: (v: T) => void): Promise<boolean> => {
    try {
      const value = await enqueuePrelisten(work);
      if (gen === generation.current && apply) apply(value);
      return true;
    } catch (e) {
      if (gen === generation.current) setError(errorText(e));
      return false;
    }
  }, []);

  // Opening: play from the start, then the output list.
  useEffect(() => {
    const gen = ++generation.current;
    setError(null);
    setStatus(IDLE);
    setPendingSeek(null);
    if (desktop) {
      const p = readPrelisten(window.localStorage);
      void run(
        gen,
        () =>
          invoke('pfl_play', {
            path: media.nativePath as string,
            durationMs: media.durationMs,
            positionMs: 0,
            deviceName: p.deviceName || null,
            volume: p.volume,
          }),
        setStatus,
      ).then(() =>
        invoke('audio_output_devices').then(
          (list) => gen === generation.current && setOutputs(list),
          () => undefined,
        ),
      );
    } else if (media.sourceUrl) {
      const el = new Audio(media.sourceUrl);
      el.volume = readPrelisten(window.localStorage).volume;
      el.onerror = () => setError(t('Файл недоступен для предпрослушивания.'));
      audio.current = el;
      void el.play().catch(() => undefined);
    } else {
      setError(t('Исходный файл недоступен. Выберите его заново в медиатеке.'));
    }
    return () => {
      generation.current += 1;
      if (seekTimer.current !== null) window.clearTimeout(seekTimer.current);
      if (desktop) void enqueuePrelisten(() => invoke('pfl_stop')).catch(() => undefined);
      if (audio.current) {
        audio.current.pause();
        audio.current.src = '';
        audio.current = null;
      }
    };
    // A new item is a new panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [media.id, media.nativePath, media.sourceUrl]);

  // The status every 250 ms, never two at once.
  useEffect(() => {
    let reading = false;
    const timer = window.setInterval(() => {
      const el = audio.current;
      if (el) {
        setStatus({
          playing: !el.paused && !el.ended,
          finished: el.ended,
          positionMs: Math.round(el.currentTime * 1000),
          durationMs: Number.isFinite(el.duration) ? Math.round(el.duration * 1000) : 0,
          path: null,
        });
        return;
      }
      if (!desktop || reading) return;
      reading = true;
      const gen = generation.current;
      void run(gen, () => invoke('pfl_status'), setStatus).finally(() => {
        reading = false;
      });
    }, 250);
    return () => window.clearInterval(timer);
  }, [desktop, run]);

  const togglePlay = () => {
    const el = audio.current;
    if (el) {
      if (el.paused) void el.play();
      else el.pause();
      return;
    }
    if (!desktop) return;
    const gen = generation.current;
    const s = latest.current.status;
    if (s.finished || !s.path)
      void run(
        gen,
        () =>
          invoke('pfl_play', {
            path: media.nativePath as string,
            durationMs: media.durationMs,
            positionMs: 0,
            deviceName: prefs.deviceName || null,
            volume: prefs.volume,
          }),
        setStatus,
      );
    else void run(gen, () => invoke('pfl_pause', { paused: s.playing }), setStatus);
  };

  // The chosen position stays shown until the output has answered from there: a status read answered
  // in between still tells the old one.
  const seek = (ms: number) => {
    const asked = ++seeks.current;
    setPendingSeek(ms);
    if (seekTimer.current !== null) window.clearTimeout(seekTimer.current);
    seekTimer.current = window.setTimeout(() => {
      seekTimer.current = null;
      const gen = generation.current;
      const el = audio.current;
      const settled = () => {
        if (gen === generation.current && asked === seeks.current) setPendingSeek(null);
      };
      let sent: Promise<boolean>;
      if (el) {
        el.currentTime = ms / 1000;
        sent = Promise.resolve(true);
      } else if (latest.current.status.finished)
        sent = run(
          gen,
          () =>
            invoke('pfl_play', {
              path: media.nativePath as string,
              durationMs: media.durationMs,
              positionMs: ms,
              deviceName: latest.current.prefs.deviceName || null,
              volume: latest.current.prefs.volume,
            }),
          setStatus,
        );
      else sent = run(gen, () => invoke('pfl_seek', { positionMs: ms }), setStatus);
      void sent.then(settled);
    }, SEEK_DELAY_MS);
  };

  const setPrefs = (next: PrelistenPreferences) => {
    setPrefsState(next);
    if (!writePrelisten(window.localStorage, next))
      setError(t('Настройки наушников не сохранены: недостаточно места.'));
  };
  const setVolume = (volume: number) => {
    setPrefs({ ...prefs, volume });
    if (audio.current) audio.current.volume = volume;
    else if (desktop) void run(generation.current, () => invoke('pfl_volume', { volume }));
  };
  const setOutput = async (deviceName: string) => {
    setPrefs({ ...prefs, deviceName });
    if (!desktop) return;
    const gen = generation.current;
    const wasPlaying = latest.current.status.playing;
    const played = await run(
      gen,
      () =>
        invoke('pfl_play', {
          path: media.nativePath as string,
          durationMs: media.durationMs,
          positionMs: latest.current.status.positionMs,
          deviceName: deviceName || null,
          volume: prefs.volume,
        }),
      (s) => setStatus({ ...s, playing: wasPlaying }),
    );
    // An output that could not be opened has nothing to pause: its failure stays the one shown.
    if (played && !wasPlaying) await run(gen, () => invoke('pfl_pause', { paused: true }));
  };

  const known = outputs.some((o) => o.name === prefs.deviceName);
  return (
    <section
      ref={panel}
      className="prelisten-panel"
      data-prelisten-panel
      data-draggable-panel
      aria-label={t('Предпрослушивание')}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <header data-drag-header>
        <Headphones size={16} aria-hidden="true" />
        <div>
          <strong>{t('Предпрослушивание')}</strong>
          <small>{t('Не в LIVE и записи эфира')}</small>
        </div>
        <span className="prelisten-title">
          {media.artist} — {media.title}
        </span>
      </header>
      <div
        className="prelisten-wave"
        title={t('Нажмите на волну для перемотки')}
        onClick={(e) => {
          const rect = e.currentTarget.getBoundingClientRect();
          if (rect.width > 0) seek(Math.round(((e.clientX - rect.left) / rect.width) * duration));
        }}
      >
        <WaveformView peaks={waveform.peaks} durationMs={duration} progressMs={position} />
      </div>
      <input
        type="range"
        aria-label={t('Позиция')}
        min={0}
        max={Math.max(0, duration)}
        step={100}
        value={Math.min(position, duration)}
        onChange={(e) => seek(Number(e.target.value))}
      />
      <div className="prelisten-controls">
        <button
          type="button"
          className="secondary"
          aria-label={status.playing ? t('Пауза предпрослушивания') : t('Слушать трек')}
          title={status.playing ? t('Пауза предпрослушивания') : t('Слушать трек')}
          onClick={togglePlay}
        >
          {status.playing ? <Pause size={15} /> : <Play size={15} />}
        </button>
        <button
          type="button"
          className="secondary"
          aria-label={t('Остановить предпрослушивание')}
          title={t('Остановить предпрослушивание')}
          onClick={onClose}
        >
          <Square size={15} />
        </button>
        <span className="prelisten-time">
          {formatDuration(position)} / {formatDuration(duration)}
        </span>
        <label>
          <span>{Math.round(prefs.volume * 100)}%</span>
          <input
            type="range"
            aria-label={t('Громкость')}
            min={0}
            max={1}
            step={0.01}
            value={prefs.volume}
            onChange={(e) => setVolume(Number(e.target.value))}
          />
        </label>
        {desktop && (
          <select value={prefs.deviceName} onChange={(e) => void setOutput(e.target.value)}>
            <option value="">{t('Выход по умолчанию')}</option>
            {prefs.deviceName && !known && (
              <option value={prefs.deviceName}>
                {prefs.deviceName}
                {t(' · недоступен')}
              </option>
            )}
            {outputs.map((o) => (
              <option key={o.id} value={o.name}>
                {o.name}
              </option>
            ))}
          </select>
        )}
      </div>
      <small className="prelisten-hint">{t('При включённом микрофоне используйте наушники.')}</small>
      {error && (
        <p className="live-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
