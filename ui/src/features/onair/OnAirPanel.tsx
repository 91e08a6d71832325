// The on-air panel above the playlist: now playing, times, the waveform of the current track, the next
// row, the master meter and the transport.
import type { ReactNode } from 'react';
import { Pause, Play, SkipForward, Square } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import type { AudioStatus } from '../../platform/commands.generated';
import { WaveformView } from '../library/WaveformView';
import { useWaveform } from '../library/useWaveform';
import { entryMedia, entryTitle, formatDuration, rowTexts, type PlaylistEntry } from './playlistLibrary';
import type { PlayoutEngine } from './playoutEngine';
import { COMMAND_DESCRIPTIONS, type CommandState } from './studioState';
import './onAirPanel.css';

export function meterWidth(level: number): number {
  if (!(level > 0.00001)) return 0;
  const db = Math.min(0, Math.max(-60, 20 * Math.log10(level)));
  return Math.round(((db + 60) / 60) * 100);
}

export function meterText(level: number): string {
  if (!(level > 0.00001)) return '−∞';
  const db = Math.max(-60, Math.round(20 * Math.log10(level)));
  return db < 0 ? `−${Math.abs(db)}` : String(db);
}

export interface OnAirPanelProps {
  engine: PlayoutEngine;
  playlist: PlaylistEntry[];
  status: AudioStatus;
  command: CommandState | null;
  now: number;
  onTransitionEditor(): void;
  extraControls?: ReactNode;
}

export function OnAirPanel({
  engine,
  playlist,
  status,
  command,
  now,
  onTransitionEditor,
  extraControls,
}: OnAirPanelProps) {
  const { t, language } = useUiLanguage();
  const current = playlist[engine.current.index];
  const active = status.state !== 'stopped' || command !== null;
  const shown = active ? current : undefined;
  const media = shown ? entryMedia(shown) : undefined;
  // The waveform is the current row's, also before it plays (it is the next to start then).
  const waveMedia = current ? entryMedia(current) : undefined;
  const wave = useWaveform(waveMedia ?? null);
  const position = status.positionMs;
  const duration = status.durationMs || media?.durationMs || 0;
  const remaining = Math.max(0, duration - position);
  const left = command?.until !== undefined ? Math.max(0, command.until - now) : null;

  const eyebrow = command ? t('Команда плейлиста') : t('Сейчас играет');
  const title = command ? t(command.label) : media ? media.title : t('Плейлист готов');
  const cover = !command && media?.coverDataUrl ? media.coverDataUrl : null;
  const subtitle = command
    ? t(COMMAND_DESCRIPTIONS[command.kind]) + (left !== null ? t(' · осталось {0}', { 0: formatDuration(left) }) : '')
    : media
      ? media.artist
      : t('Выберите локальный трек и нажмите Play');

  const next = engine.plannedNext();
  const nextEntry = next.index !== null ? playlist[next.index] : undefined;
  let nextNote: string;
  if (nextEntry) {
    const texts = rowTexts(nextEntry, language);
    nextNote = `${t(texts.type)} · ${t(texts.transition, texts.transitionValues)}`;
  } else if (next.reason) nextNote = t('Автопереход приостановлен');
  else nextNote = t('Очередь завершена');
  const afterPause =
    nextEntry?.kind === 'pause' && next.index !== null && playlist[next.index + 1]
      ? t('Затем: ') + t(entryTitle(playlist[next.index + 1]))
      : null;
  const adjacentTracks =
    current?.kind === 'track' && nextEntry?.kind === 'track' && next.index === engine.current.index + 1;
  const cueIn = shown?.kind === 'track' ? (shown.cueInMs ?? 0) : 0;

  const seek = (e: React.MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    void engine.seekOnAir((e.clientX - box.left) / box.width);
  };
  const seekable = shown?.kind === 'track' && status.durationMs > 0 && status.state !== 'stopped';

  return (
    <section className="on-air-panel" aria-label={t('Эфир')}>
      <div className={`now-playing${cover ? ' with-cover' : ''}`}>
        {cover && <img className="now-playing-cover" src={cover} alt="" />}
        <div className="now-playing-text">
          <span className="eyebrow">{eyebrow}</span>
          <strong title={title}>{title}</strong>
          <span>{subtitle}</span>
        </div>
      </div>
      <div className="elapsed">
        <strong>{formatDuration(active ? position : 0)}</strong>
        <span>{`−${formatDuration(active ? remaining : 0)}`}</span>
      </div>
      <div
        className={`waveform${seekable ? ' seekable' : ''}`}
        data-testid="on-air-waveform"
        data-peaks={wave.peaks.length}
        data-loading={wave.loading}
        onClick={seekable ? seek : undefined}
      >
        <div className="waveform-bars">
          {wave.peaks.length > 0 && waveMedia ? (
            <WaveformView
              peaks={wave.peaks}
              durationMs={wave.durationMs || waveMedia.durationMs}
              progressMs={active ? cueIn + position : undefined}
              showCues={current?.kind === 'track'}
              cueInMs={current?.kind === 'track' ? current.cueInMs : undefined}
              cueOutMs={current?.kind === 'track' ? current.cueOutMs : undefined}
              fadeInMs={current?.kind === 'track' ? current.fadeInMs : undefined}
              fadeOutMs={current?.kind === 'track' ? current.fadeOutMs : undefined}
            />
          ) : (
            <span className="wave-empty">
              {waveMedia && wave.loading ? t('Читаем аудиосигнал…') : t('Добавьте аудиофайл')}
            </span>
          )}
        </div>
      </div>
      <div className={`next-playing${status.transitioning ? ' is-transitioning' : ''}`}>
        <span>
          {status.transitioning ? t('Переход {0}%', { 0: Math.round(status.transitionProgress * 100) }) : t('Далее')}
        </span>
        <strong>{nextEntry ? t(entryTitle(nextEntry)) : '—'}</strong>
        <small>
          {engine.pendingStopAfter() ? t('Остановка после текущего трека') : nextNote}
          {afterPause ? ` · ${afterPause}` : ''}
        </small>
        {adjacentTracks && onTransitionEditor && (
          <button type="button" className="transition-ab" onClick={onTransitionEditor}>
            {t('Переход A/B')}
          </button>
        )}
        {status.transitioning && (
          <i className="live-crossfade-progress">
            <b style={{ width: `${Math.round(status.transitionProgress * 100)}%` }} />
          </i>
        )}
      </div>
      <div className={`master-meter${status.masterClipping ? ' clipping' : ''}`} aria-label={t('ВЫХОД')}>
        <b>{t('ВЫХОД')}</b>
        <span>L</span>
        <div>
          <i style={{ width: `${meterWidth(status.masterLeftLevel)}%` }} />
        </div>
        <em>{meterText(status.masterLeftLevel)}</em>
        <span>R</span>
        <div>
          <i style={{ width: `${meterWidth(status.masterRightLevel)}%` }} />
        </div>
        <em>{meterText(status.masterRightLevel)}</em>
      </div>
      <div className="transport-actions">
        <button
          type="button"
          className="primary-play"
          title={status.state === 'playing' ? t('Пауза') : t('Воспроизвести выбранный трек')}
          aria-label={status.state === 'playing' ? t('Пауза') : t('Воспроизвести выбранный трек')}
          onClick={() => void engine.togglePlayback()}
        >
          {status.state === 'playing' ? <Pause size={18} /> : <Play size={18} />}
        </button>
        <button type="button" title={t('Стоп')} aria-label={t('Стоп')} onClick={() => void engine.stopPlayout()}>
          <Square size={16} />
        </button>
        <button
          type="button"
          title={t('Следующий локальный трек')}
          aria-label={t('Следующий локальный трек')}
          onClick={() => void engine.advance(false)}
        >
          <SkipForward size={17} />
        </button>
        {extraControls}
      </div>
    </section>
  );
}
