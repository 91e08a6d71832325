// The cue editor: one file's waveform, zoomable, with IN, OUT and fade handles, numeric fields, a
// cursor and a preview on the pre-listen output only.
// Contract: CueEditor, CueEditorProps.
import { Scissors } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { invoke, isInShell } from '../../platform/shell';
import { SecondsField } from '../../shared/SecondsField';
import { StudioDialog } from '../../shared/StudioDialog';
import { WaveformView } from '../library/WaveformView';
import { useWaveform } from '../library/useWaveform';
import type { MediaItem } from '../library/mediaItem';
import { enqueuePrelisten } from '../prelisten/prelistenQueue';
import { readPrelisten } from '../prelisten/prelistenPreferences';
import {
  MIN_SPAN_MS,
  clampCueView,
  cueDuration,
  cuePreview,
  cueSetFromMedia,
  cueViewAround,
  mediaDefaultsFromCueSet,
  moveCueHandle,
  normalizeCueSet,
  secondsToMs,
  wheelZoomFactor,
  zoomCueView,
  type CueHandle,
  type CueSet,
  type CueView,
} from './cueModel';
import './cues.css';

export interface CueEditorProps {
  item: MediaItem;
  variant: 'track' | 'cart';
  onSave(defaults: ReturnType<typeof mediaDefaultsFromCueSet>): void;
  onClose(): void;
}

const CART_FADE_LIMIT = 30_000;
const sec = (ms: number) => (ms / 1000).toFixed(2);

export function CueEditor({ item, variant, onSave, onClose }: CueEditorProps) {
  const { t } = useUiLanguage();
  const waveform = useWaveform(item);
  const duration = cueDuration(waveform.durationMs, item.durationMs);
  const fadeLimit = variant === 'cart' ? CART_FADE_LIMIT : Infinity;
  const [cues, setCues] = useState<CueSet>(() => cueSetFromMedia(item, duration, fadeLimit));
  const [view, setView] = useState<CueView>({ startMs: 0, lengthMs: duration });
  const [cursor, setCursor] = useState(cues.cueInMs);
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lane = useRef<HTMLDivElement>(null);
  const playback = useRef<{ timer: number; startedAt: number; fromMs: number; endMs: number } | null>(null);
  const desktop = isInShell();

  // The real duration arrives with the waveform.
  useEffect(() => {
    setCues((c) => normalizeCueSet(c, duration, fadeLimit));
    setView((v) =>
      clampCueView(v.lengthMs >= duration || v.lengthMs === 0 ? { startMs: 0, lengthMs: duration } : v, duration),
    );
  }, [duration, fadeLimit]);

  const stopPreview = useCallback(() => {
    const p = playback.current;
    if (!p) return;
    window.clearInterval(p.timer);
    playback.current = null;
    setPlaying(false);
    setCursor(Math.min(p.endMs, p.fromMs + (Date.now() - p.startedAt)));
    void enqueuePrelisten(() => invoke('transition_preview_stop')).catch(() => undefined);
  }, []);
  useEffect(() => () => stopPreview(), [stopPreview]);

  const play = async (fromMs: number) => {
    stopPreview();
    if (!desktop || !item.nativePath) return;
    const prefs = readPrelisten(window.localStorage);
    const preview = cuePreview(item.nativePath, cues, fromMs);
    try {
      await enqueuePrelisten(() =>
        invoke('transition_preview_play', { ...preview, deviceName: prefs.deviceName || null, volume: prefs.volume }),
      );
      setError(null);
      const startedAt = Date.now();
      const timer = window.setInterval(() => {
        const at = preview.startMs + (Date.now() - startedAt);
        if (at >= preview.endMs) stopPreview();
        else setCursor(at);
      }, 50);
      playback.current = { timer, startedAt, fromMs: preview.startMs, endMs: preview.endMs };
      setPlaying(true);
    } catch {
      setError(t('Не удалось прослушать файл. Проверьте файл и устройство предпрослушивания.'));
    }
  };

  const edit = (next: CueSet) => {
    stopPreview();
    setCues(normalizeCueSet(next, duration, fadeLimit));
  };
  const move = (handle: CueHandle, value: number) => {
    stopPreview();
    setCues((c) => moveCueHandle(c, handle, value, duration, fadeLimit));
  };
  const timeAt = (clientX: number) => {
    const rect = lane.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return view.startMs;
    return view.startMs + ((clientX - rect.left) / rect.width) * view.lengthMs;
  };
  const startDrag = (handle: CueHandle) => (event: React.PointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const target = event.currentTarget as HTMLElement;
    target.setPointerCapture?.(event.pointerId);
    const onMove = (e: PointerEvent) => move(handle, timeAt(e.clientX));
    const onUp = () => {
      target.removeEventListener('pointermove', onMove);
      target.removeEventListener('pointerup', onUp);
    };
    target.addEventListener('pointermove', onMove);
    target.addEventListener('pointerup', onUp);
  };
  const handleValue = (h: CueHandle) =>
    h === 'in'
      ? cues.cueInMs
      : h === 'out'
        ? cues.cueOutMs
        : h === 'fade-in'
          ? cues.cueInMs + cues.fadeInMs
          : cues.cueOutMs - cues.fadeOutMs;
  const pos = (ms: number) => `${((ms - view.startMs) / view.lengthMs) * 100}%`;

  const onKey = (event: React.KeyboardEvent) => {
    if (event.code === 'Space' && !event.repeat && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const target = event.target as HTMLElement;
      if (target.closest('input, textarea, select')) return;
      event.preventDefault();
      if (playing) stopPreview();
      else void play(cursor);
    }
  };

  const numeric = (label: string, value: number, apply: (ms: number) => CueSet, name: string) => (
    <SecondsField
      label={label}
      name={name}
      step={0.05}
      min={0}
      valueMs={value}
      format={sec}
      onSeconds={(v) => edit(apply(secondsToMs(v)))}
    />
  );

  const texts =
    variant === 'track'
      ? [
          'Прослушивание — только в устройство предпрослушивания, не в LIVE и запись. Один фрагмент — до 2 минут. Наложение следующего трека здесь не звучит: его проверяют в редакторе перехода A/B.',
          'Сохранение меняет настройки файла в базе для новых добавлений в плейлист. Исходный аудиофайл и уже подготовленные переходы не изменяются.',
        ]
      : [
          'Прослушивание — только в устройство предпрослушивания, не в LIVE и запись. Один фрагмент — до 2 минут.',
          'Границы и плавность сохраняются только для этого пада. Файл, музыкальная база и переходы эфирного плейлиста не изменяются.',
        ];

  return (
    <StudioDialog
      id="cue-editor"
      className="cue-editor-dialog"
      title={variant === 'cart' ? t('Редактор джингла') : t('Редактор входа и выхода')}
      subtitle={`${item.artist} — ${item.title}`}
      icon={<Scissors size={18} />}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="secondary" onClick={onClose}>
            {t('Отмена')}
          </button>
          <button
            type="button"
            className="primary"
            onClick={() => {
              stopPreview();
              onSave(mediaDefaultsFromCueSet(cues));
            }}
          >
            {t('Сохранить границы')}
          </button>
        </>
      }
    >
      <div className="cue-editor" onKeyDown={onKey}>
        <div className="cue-toolbar">
          <button type="button" className="secondary" onClick={() => setView({ startMs: 0, lengthMs: duration })}>
            {t('Весь трек')}
          </button>
          <button type="button" className="secondary" onClick={() => setView(cueViewAround(cues.cueInMs, duration))}>
            {t('К началу')}
          </button>
          <button type="button" className="secondary" onClick={() => setView(cueViewAround(cues.cueOutMs, duration))}>
            {t('К концу')}
          </button>
          <button
            type="button"
            className="secondary"
            aria-label={t('Крупнее')}
            onClick={() => setView(zoomCueView(view, 0.5, view.startMs + view.lengthMs / 2, duration))}
          >
            +
          </button>
          <button
            type="button"
            className="secondary"
            aria-label={t('Мельче')}
            onClick={() => setView(zoomCueView(view, 2, view.startMs + view.lengthMs / 2, duration))}
          >
            −
          </button>
        </div>
        <div
          className="cue-lane"
          ref={lane}
          onWheel={(e) =>
            setView(zoomCueView(view, wheelZoomFactor(e.deltaY, e.deltaMode), timeAt(e.clientX), duration))
          }
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            stopPreview();
            setCursor(Math.max(0, Math.min(duration, timeAt(e.clientX))));
          }}
        >
          <WaveformView
            peaks={waveform.peaks}
            durationMs={duration}
            startMs={view.startMs}
            endMs={view.startMs + view.lengthMs}
            cueInMs={cues.cueInMs}
            cueOutMs={cues.cueOutMs}
            fadeInMs={cues.fadeInMs}
            fadeOutMs={cues.fadeOutMs}
            showCues
          />
          <span className="cue-cursor" style={{ left: pos(cursor) }} />
          {(['in', 'out', 'fade-in', 'fade-out'] as const).map((h) => (
            <span
              key={h}
              className={`cue-handle cue-handle-${h}`}
              role="slider"
              tabIndex={0}
              aria-label={h === 'in' ? 'IN' : h === 'out' ? 'OUT' : h === 'fade-in' ? 'Fade In' : 'Fade Out'}
              aria-valuenow={Math.round(handleValue(h))}
              style={{ left: pos(handleValue(h)) }}
              onPointerDown={startDrag(h)}
              onKeyDown={(e) => {
                const step = e.shiftKey ? 1_000 : 100;
                if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
                  e.preventDefault();
                  move(h, handleValue(h) + (e.key === 'ArrowRight' ? step : -step));
                }
              }}
            >
              {h === 'in' ? 'IN' : h === 'out' ? 'OUT' : ''}
            </span>
          ))}
        </div>
        <input
          type="range"
          className="cue-pan"
          aria-label={t('Прокрутка')}
          min={0}
          max={Math.max(0, duration - view.lengthMs)}
          step={10}
          value={view.startMs}
          onChange={(e) => setView(clampCueView({ ...view, startMs: Number(e.target.value) }, duration))}
        />
        {waveform.error && (
          <p className="live-error">{t('Не удалось прочитать форму волны. Проверьте доступность файла.')}</p>
        )}
        <div className="track-point-grid">
          {numeric(
            'IN, с',
            cues.cueInMs,
            (ms) => ({ ...cues, cueInMs: Math.min(ms, cues.cueOutMs - MIN_SPAN_MS) }),
            'cue-in',
          )}
          {numeric(
            'OUT, с',
            cues.cueOutMs,
            (ms) => ({ ...cues, cueOutMs: Math.max(ms, cues.cueInMs + MIN_SPAN_MS) }),
            'cue-out',
          )}
          {numeric(t('Fade In, с'), cues.fadeInMs, (ms) => ({ ...cues, fadeInMs: ms }), 'fade-in')}
          {numeric(t('Fade Out, с'), cues.fadeOutMs, (ms) => ({ ...cues, fadeOutMs: ms }), 'fade-out')}
          {variant === 'track' &&
            numeric(t('Наложение следующего, с'), cues.overlapMs, (ms) => ({ ...cues, overlapMs: ms }), 'overlap')}
          <SecondsField
            label={t('Курсор, с')}
            step={0.05}
            min={0}
            valueMs={cursor}
            format={sec}
            onSeconds={(v) => setCursor(Math.min(duration, secondsToMs(v)))}
          />
        </div>
        <div className="cue-actions">
          <button
            type="button"
            className="secondary"
            disabled={!desktop}
            onClick={() => (playing ? stopPreview() : void play(cursor))}
          >
            {playing ? t('Стоп') : t('Слушать с курсора')}
          </button>
          <button
            type="button"
            className="secondary"
            disabled={!desktop}
            onClick={() => void play(Math.max(cues.cueInMs, cues.cueOutMs - 10_000))}
          >
            {t('Слушать конец')}
          </button>
          <button type="button" className="secondary" onClick={() => move('in', cursor)}>
            {t('IN по курсору')}
          </button>
          <button type="button" className="secondary" onClick={() => move('out', cursor)}>
            {t('OUT по курсору')}
          </button>
        </div>
        {error && (
          <p className="live-error" role="alert">
            {error}
          </p>
        )}
        {!desktop && <p className="recording-note">{t('Прослушивание доступно в установленной программе.')}</p>}
        {texts.map((text) => (
          <p key={text} className="recording-note">
            {t(text)}
          </p>
        ))}
      </div>
    </StudioDialog>
  );
}
