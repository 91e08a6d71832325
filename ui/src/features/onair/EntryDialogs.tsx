// The row dialogs of the on-air playlist: the track editor with numeric cue points, and the command
// dialog for pauses, stops, loops, overlays and time markers with the overlay timing editor inside it.
// Contract: TrackEditorDialog, CommandDialog, OverlayTimingEditor.
import { useEffect, useState } from 'react';
import { SlidersHorizontal } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { DecimalField } from '../../shared/DecimalField';
import { SecondsField } from '../../shared/SecondsField';
import { StudioDialog } from '../../shared/StudioDialog';
import { MediaPicker } from '../library/MediaPicker';
import { closePrelisten, requestPrelisten, useShownPrelisten } from '../prelisten/panelRequests';
import { WaveformView } from '../library/WaveformView';
import { useWaveform } from '../library/useWaveform';
import type { MediaItem } from '../library/mediaItem';
import type { TrackEntry } from '../library/trackCues';
import { secondsToMs, trackEditorSave, type CueSet } from '../cues/cueModel';
import {
  anchorOverlay,
  commandPatch,
  loopMaxShownMs,
  offsetBeyondSpan,
  overlayAnchorState,
  setOverlayOffset,
  silenceText,
  trackEditorFromAnalysis,
  trackEditorStart,
  type CommandField,
} from './entryDialogs';
import { formatDuration, rowTexts, type OverlayEntry, type PlaylistEntry } from './playlistLibrary';
import './entryDialogs.css';

const seconds = (ms: number) => String(Math.round(ms / 10) / 100);

export function TrackEditorDialog(props: { row: TrackEntry; onSave(row: TrackEntry): void; onClose(): void }) {
  const { t, language } = useUiLanguage();
  const media = props.row.media;
  const duration = Math.max(0, Math.round(media.durationMs || 0));
  const [values, setValues] = useState<Record<keyof CueSet, string>>(() => texts(trackEditorStart(props.row)));
  const cues: CueSet = {
    cueInMs: secondsToMs(values.cueInMs),
    cueOutMs: secondsToMs(values.cueOutMs),
    fadeInMs: secondsToMs(values.fadeInMs),
    fadeOutMs: secondsToMs(values.fadeOutMs),
    overlapMs: secondsToMs(values.overlapMs),
  };
  const saved = trackEditorSave(cues, duration);
  const analysis = trackEditorFromAnalysis(media);
  // Seconds with the interface language's decimal sign; the kept text has a point.
  const field = (key: keyof CueSet, label: string, max: number) => (
    <DecimalField
      label={t(label)}
      name={key}
      value={values[key].trim() === '' ? NaN : Number(values[key])}
      min={0}
      max={max}
      step={0.05}
      format={(v) => (Number.isFinite(v) ? String(v) : '')}
      onValue={(v) => setValues((current) => ({ ...current, [key]: String(v) }))}
    />
  );
  return (
    <StudioDialog
      id="track-editor"
      className="entry-dialog track-editor-dialog"
      title={t('Параметры трека')}
      subtitle={`${media.artist} — ${media.title}`}
      icon={<SlidersHorizontal size={18} />}
      onClose={props.onClose}
      actions={
        <>
          {analysis && (
            <button type="button" className="secondary" onClick={() => setValues(texts(analysis))}>
              {t('Взять точки из анализа')}
            </button>
          )}
          <span className="dialog-action-spacer" />
          <button type="button" className="secondary" onClick={props.onClose}>
            {t('Отмена')}
          </button>
          <button
            type="button"
            className="primary"
            onClick={() => {
              props.onSave({ ...props.row, ...saved });
              props.onClose();
            }}
          >
            {t('Сохранить параметры')}
          </button>
        </>
      }
    >
      <div className="entry-dialog-grid">
        {field('cueInMs', 'Старт (Cue In)', duration / 1000)}
        {field('cueOutMs', 'Конец (Cue Out)', duration / 1000)}
        {field('fadeInMs', 'Fade In', 30)}
        {field('fadeOutMs', 'Fade Out', 30)}
        {field('overlapMs', 'Наложение со следующим треком', 30)}
      </div>
      <p className="entry-dialog-summary" data-testid="track-editor-summary">
        {t('Рабочий фрагмент ') + formatDuration(saved.cueOutMs - saved.cueInMs)}
        {' · '}
        {t('Исходный файл ') + formatDuration(duration)}
        {t(' · тишина в начале ') + silenceText(media.leadingSilenceMs, language)}
        {t(' · в конце ') + silenceText(media.trailingSilenceMs, language)}
      </p>
      <p className="dialog-note">
        {t(
          'Cue In и Cue Out реально ограничивают воспроизводимый фрагмент в Windows-аудиодвижке. Переход рассчитывается уже по сокращённой длительности.',
        )}
      </p>
    </StudioDialog>
  );
}

function texts(set: CueSet): Record<keyof CueSet, string> {
  return {
    cueInMs: seconds(set.cueInMs),
    cueOutMs: seconds(set.cueOutMs),
    fadeInMs: seconds(set.fadeInMs),
    fadeOutMs: seconds(set.fadeOutMs),
    overlapMs: seconds(set.overlapMs),
  };
}

const EXPLANATIONS = {
  pause: 'Музыкальная дека остановится на заданное время, затем программа автоматически перейдёт к следующей строке.',
  stop: 'Плейлист плавно остановится и не продолжится сам — управление останется у ведущего.',
  loop: 'Файл будет повторяться без пауз до максимального времени, затем запустится следующая строка.',
  overlay: 'Файл прозвучит параллельно музыкальной деке, а музыка временно станет тише.',
  hard: 'Когда очередь дойдёт до этой строки, воспроизведение будет ждать указанного времени. Для запуска по часам независимо от очереди используйте расписание.',
  soft: 'Мягкая отметка разрешает закончить текущий элемент перед продолжением.',
} as const;

export function CommandDialog(props: {
  row: Exclude<PlaylistEntry, TrackEntry>;
  playlist: readonly PlaylistEntry[];
  library: readonly MediaItem[];
  onChange(row: PlaylistEntry): void;
  onRemove(): void;
  onClose(): void;
}) {
  const { t, language } = useUiLanguage();
  const row = props.row;
  const type = rowTexts(row, language).type;
  const change = (c: CommandField) => props.onChange(commandPatch(row, c));
  const anchored = row.kind === 'overlay' && !!row.start;
  // A loop's or an overlay's file is heard through the studio's pre-listen player; it closes with the dialog.
  const shownPrelisten = useShownPrelisten();
  const listener = `command:${row.id}`;
  useEffect(() => () => closePrelisten(listener), [listener]);
  const explanation =
    row.kind === 'time-marker' ? EXPLANATIONS[row.mode === 'hard' ? 'hard' : 'soft'] : EXPLANATIONS[row.kind];
  return (
    <StudioDialog
      id="command-dialog"
      className="entry-dialog command-dialog"
      title={t('Параметры команды «{0}»', { 0: t(type) })}
      subtitle={t(
        anchored
          ? 'Вставка привязана к времени внутри выбранного трека'
          : 'Команда будет исполнена в своей позиции эфирного плейлиста',
      )}
      icon={<SlidersHorizontal size={18} />}
      onClose={props.onClose}
      actions={
        <>
          <button
            type="button"
            className="secondary danger"
            onClick={() => {
              props.onRemove();
              props.onClose();
            }}
          >
            {t('Удалить команду')}
          </button>
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" onClick={props.onClose}>
            {t('Применить')}
          </button>
        </>
      }
    >
      <label>
        <span>{t('Название строки')}</span>
        <input
          type="text"
          name="label"
          value={row.label ?? ''}
          onChange={(e) => change({ field: 'label', value: e.target.value })}
        />
      </label>
      {row.kind === 'pause' && (
        <SecondsField
          name="pause"
          label={t('Длительность паузы, сек.')}
          valueMs={row.durationMs}
          min={0.1}
          max={3600}
          step={0.1}
          onSeconds={(value) => change({ field: 'pauseSeconds', value })}
        />
      )}
      {row.kind === 'stop' && (
        <SecondsField
          name="stop-fade"
          label={t('Плавное затухание, сек.')}
          valueMs={row.fadeMs}
          min={0}
          max={30}
          step={0.1}
          onSeconds={(value) => change({ field: 'stopFadeSeconds', value })}
        />
      )}
      {(row.kind === 'loop' || row.kind === 'overlay') && (
        <MediaPicker
          items={props.library}
          selected={row.media}
          onSelect={(media) => media && change({ field: 'media', value: media })}
          onPreview={(media) => requestPrelisten(media, listener)}
          onStopPreview={() => closePrelisten(listener)}
          previewingId={shownPrelisten?.cartId === listener ? shownPrelisten.mediaId : null}
        />
      )}
      {row.kind === 'loop' && (
        <SecondsField
          name="loop-max"
          label={t('Максимальное время, сек.')}
          valueMs={loopMaxShownMs(row)}
          min={1}
          max={86400}
          step={1}
          onSeconds={(value) => change({ field: 'loopMaxSeconds', value })}
        />
      )}
      {row.kind === 'overlay' && (
        <>
          <OverlayTimingEditor row={row} playlist={props.playlist} onChange={props.onChange} />
          <label>
            <span>{t('Приглушение музыки')}</span>
            <small>{t('На время служебной вставки')}</small>
            <span className="range-row">
              <input
                type="range"
                name="ducking"
                min={-30}
                max={0}
                step={1}
                value={row.duckingDb}
                onChange={(e) => change({ field: 'duckingDb', value: Number(e.target.value) })}
              />
              <output>{`${row.duckingDb} dB`}</output>
            </span>
          </label>
        </>
      )}
      {row.kind === 'time-marker' && (
        <>
          <label>
            <span>{t('Время запуска')}</span>
            <input
              type="time"
              name="at"
              step={1}
              value={row.at.length === 5 ? `${row.at}:00` : row.at}
              onChange={(e) => change({ field: 'at', value: e.target.value })}
            />
          </label>
          <label>
            <span>{t('Режим отметки')}</span>
            <select
              name="mode"
              value={row.mode}
              onChange={(e) => change({ field: 'mode', value: e.target.value === 'hard' ? 'hard' : 'soft' })}
            >
              <option value="soft">{t('Мягкая — после текущей строки')}</option>
              <option value="hard">{t('Точная — в указанное время')}</option>
            </select>
          </label>
        </>
      )}
      <p className="dialog-note" data-testid="command-explanation">
        {t(explanation)}
      </p>
    </StudioDialog>
  );
}

export function OverlayTimingEditor(props: {
  row: OverlayEntry;
  playlist: readonly PlaylistEntry[];
  onChange(row: OverlayEntry): void;
}) {
  const { t } = useUiLanguage();
  const state = overlayAnchorState(props.row, props.playlist);
  const tracks = props.playlist.filter((e): e is TrackEntry => e.kind === 'track');
  const value = state.kind === 'anchored' ? state.track.id : state.kind === 'missing' ? '__missing' : '';
  return (
    <div className="overlay-timing">
      <label>
        <span>{t('Когда включить вставку')}</span>
        <select
          name="anchor"
          value={value}
          onChange={(e) =>
            e.target.value !== '__missing' && props.onChange(anchorOverlay(props.row, e.target.value || null))
          }
        >
          <option value="">{t('В своей строке, перед следующим треком')}</option>
          {state.kind === 'missing' && (
            <option value="__missing">{t('Привязанный трек удалён — выберите другой')}</option>
          )}
          {tracks.map((track) => (
            <option key={track.id} value={track.id}>{`${track.media.artist} — ${track.media.title}`}</option>
          ))}
        </select>
      </label>
      {state.kind === 'anchored' ? (
        <AnchoredOffset
          row={props.row}
          track={state.track}
          offsetMs={state.offsetMs}
          spanMs={state.spanMs}
          onChange={props.onChange}
        />
      ) : (
        <p className="dialog-note">
          {t(
            'Сначала запускается вставка, затем сразу следующая строка. Чтобы вставка звучала в определённом месте песни, выберите песню выше.',
          )}
        </p>
      )}
    </div>
  );
}

function AnchoredOffset(props: {
  row: OverlayEntry;
  track: TrackEntry;
  offsetMs: number;
  spanMs: number;
  onChange(row: OverlayEntry): void;
}) {
  const { t } = useUiLanguage();
  const waveform = useWaveform(props.track.media);
  const cueIn = props.track.cueInMs ?? 0;
  const duration = waveform.durationMs > 0 ? waveform.durationMs : props.track.media.durationMs;
  return (
    <>
      <p className="dialog-note">
        {t(
          'Вставка запускается поверх выбранной песни. Отсчёт идёт от её Cue In; строка команды второй раз не исполняется.',
        )}
      </p>
      <div className="overlay-waveform">
        <WaveformView
          peaks={waveform.peaks}
          durationMs={duration}
          cueInMs={cueIn}
          cueOutMs={props.track.cueOutMs}
          showCues
          progressMs={cueIn + props.offsetMs}
        />
        <i
          className="overlay-marker"
          style={{ left: `${duration > 0 ? ((cueIn + props.offsetMs) / duration) * 100 : 0}%` }}
        />
      </div>
      <SecondsField
        name="overlay-offset"
        label={t('Через сколько секунд от начала песни')}
        valueMs={props.offsetMs}
        min={0}
        max={Math.max(0, props.spanMs - 100) / 1000}
        step={0.1}
        onSeconds={(value) => props.onChange(setOverlayOffset(props.row, value, props.spanMs))}
      />
      <input
        type="range"
        name="overlay-offset-slider"
        aria-label={t('Через сколько секунд от начала песни')}
        min={0}
        max={Math.max(0, props.spanMs - 100)}
        step={100}
        value={props.offsetMs}
        onChange={(e) => props.onChange(setOverlayOffset(props.row, Number(e.target.value) / 1000, props.spanMs))}
      />
      {offsetBeyondSpan(props.offsetMs, props.spanMs) && (
        <p className="dialog-alert">{t('Момент вставки находится за концом песни. Уменьшите время.')}</p>
      )}
      <p className="dialog-note">
        {t(
          'Пауза останавливает отсчёт. Пропущенные при перемотке вставки не запускаются; для повтора начните песню заново.',
        )}
      </p>
    </>
  );
}
