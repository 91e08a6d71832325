// The transition editor: two or three consecutive tracks on one timeline (0 is the end of A), with the
// overlap and fades of each junction dragged or typed, a preview on the pre-listen output, values taken
// from the file analysis, and saving into the rows. A waveform that finds a file longer or shorter than
// the library says updates the library.
// Contract: TransitionEditor, TransitionEditorProps, TransitionRowUpdate.
import { Blend } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import { invoke, isInShell } from '../../platform/shell';
import { SecondsField } from '../../shared/SecondsField';
import { StudioDialog } from '../../shared/StudioDialog';
import { WaveformView } from '../library/WaveformView';
import { useWaveform } from '../library/useWaveform';
import { audibleCueOutMs, type TrackEntry } from '../library/trackCues';
import type { MediaItem } from '../library/mediaItem';
import { enqueuePrelisten } from '../prelisten/prelistenQueue';
import { readPrelisten } from '../prelisten/prelistenPreferences';
import { secondsToMs } from '../cues/cueModel';
import {
  DEFAULT_WINDOW_MS,
  clampWindow,
  junctionFromRows,
  linkJunctions,
  measuredDurations,
  normalizeJunction,
  panRange,
  previewRange,
  previewSchedule,
  rulerStepMs,
  timelineClips,
  viewLeftMs,
  wheelZoom,
  type Junction,
} from './transitionModel';
import { playInPage, type PagePreview } from './pagePreview';
import './transitions.css';

export type TransitionRowUpdate = Partial<
  Pick<TrackEntry, 'cueInMs' | 'cueOutMs' | 'fadeInMs' | 'fadeOutMs' | 'overlapNextMs' | 'transitionEdited'>
>;

export interface TransitionEditorProps {
  rows: TrackEntry[];
  onSave(updates: Record<string, TransitionRowUpdate>): void;
  onClose(): void;
  // The analysed media, written back to the library.
  onAnalyzed(media: MediaItem[]): void;
  // A track's file measured by its waveform with another duration than its media item holds.
  onDurationMeasured(mediaId: string, durationMs: number): void;
  // Reopens the editor on three tracks; given only while the row after B is a track.
  onThreeTracks?(): void;
}

const LETTERS = ['A', 'B', 'C'];
const sec = (ms: number) => (ms / 1000).toFixed(2);

function useDurations(rows: TrackEntry[], reading: number) {
  const a = useWaveform(rows[0]?.media, undefined, reading);
  const b = useWaveform(rows[1]?.media, undefined, reading);
  const c = useWaveform(rows[2]?.media, undefined, reading);
  const waves = [a, b, c].slice(0, rows.length);
  return {
    waves,
    durations: waves.map((w, i) => (w.durationMs > 0 ? w.durationMs : rows[i].media.durationMs)),
  };
}

export function TransitionEditor({
  rows,
  onSave,
  onClose,
  onAnalyzed,
  onDurationMeasured,
  onThreeTracks,
}: TransitionEditorProps) {
  const { t } = useUiLanguage();
  const three = rows.length === 3;
  // Each analysis reads the waveforms again: the files may have changed since they were first read, and a
  // waveform read before the analysis must not put back the duration the analysis has just replaced.
  const [reading, setReading] = useState(0);
  const { waves, durations } = useDurations(rows, reading);
  // Each measured duration that differs from the media item's is handed on once.
  const reported = useRef(new Map<string, number>());
  useEffect(() => {
    const media = rows.map((r) => r.media);
    for (const [id, durationMs] of measuredDurations(waves, media, reading, reported.current)) {
      reported.current.set(id, durationMs);
      onDurationMeasured(id, durationMs);
    }
  });
  const ready = durations.every((d) => d > 0);
  const build = useCallback((list: TrackEntry[], d: number[]): Junction[] => {
    const first = junctionFromRows(list[0], list[1], d[0], d[1]);
    if (list.length < 3) return [first];
    const second = junctionFromRows(list[1], list[2], d[1], d[2]);
    return linkJunctions(0, [first, second], [d[0], d[1], d[2]]);
  }, []);
  const [junctions, setJunctions] = useState<Junction[]>(() => build(rows, durations));
  const durationKey = durations.join(',');
  // The durations the latest analysis found: the junctions it built already stand on them.
  const analysedKey = useRef<string | null>(null);
  useEffect(() => {
    if (durationKey === analysedKey.current) return;
    setJunctions(build(rows, durations));
    // Rebuilt when the waveforms report their real durations.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [durationKey]);

  const [windowMs, setWindowMs] = useState(DEFAULT_WINDOW_MS);
  const [panMs, setPanMs] = useState(0);
  const [cursor, setCursor] = useState<number | null>(null);
  const [playhead, setPlayhead] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [analysing, setAnalysing] = useState(false);
  // The analysis button is disabled while it runs, which drops the focus out of the dialog (and its keys
  // with it: Escape would close nothing); once it is enabled again, a focus nobody else took returns to it.
  const analyseButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (analysing) return;
    const active = document.activeElement;
    if (!active || active === document.body) analyseButton.current?.focus({ preventScroll: true });
  }, [analysing]);
  // The running preview: its display timer and, when the page plays it itself, that player.
  const preview = useRef<{ frame: number; stop: boolean; page: PagePreview | null } | null>(null);
  const timeline = useRef<HTMLDivElement>(null);
  // The editor holds the focus from the start, so that Space plays before the first click into it.
  const editor = useRef<HTMLDivElement>(null);
  useEffect(() => editor.current?.focus({ preventScroll: true }), []);
  const desktop = isInShell();

  const clips = useMemo(() => timelineClips(junctions), [junctions]);
  const left = viewLeftMs(windowMs, panMs);
  const pos = (ms: number) => `${((ms - left) / windowMs) * 100}%`;
  const width = (ms: number) => `${(ms / windowMs) * 100}%`;

  const stopPreview = useCallback(() => {
    if (!preview.current) return;
    const { page, frame } = preview.current;
    preview.current.stop = true;
    cancelAnimationFrame(frame);
    preview.current = null;
    setPlayhead(null);
    if (page) page.stop();
    else void enqueuePrelisten(() => invoke('transition_preview_stop')).catch(() => undefined);
  }, []);
  useEffect(() => () => stopPreview(), [stopPreview]);

  const edit = (index: 0 | 1, patch: Partial<Junction>) => {
    stopPreview();
    setJunctions((list) => {
      const next = list.map((j, i) => (i === index ? { ...j, ...patch } : j));
      if (next.length === 2)
        return linkJunctions(index, [next[0], next[1]], [durations[0], durations[1], durations[2]]);
      return [normalizeJunction(next[0], durations[0], durations[1])];
    });
  };

  const play = async (from: number | null) => {
    stopPreview();
    // The native preview when every track is a file on disk in the desktop program; else the page decodes
    // the tracks' source URLs (files picked in a browser) and plays the same clips itself.
    const paths = rows.map((r) => r.media.nativePath);
    const urls = rows.map((r) => r.media.sourceUrl);
    const native = desktop && paths.every((p) => !!p);
    if (!native && urls.some((u) => !u)) {
      setError(t('Для прослушивания нужны доступные локальные файлы всех дорожек.'));
      return;
    }
    const range = previewRange(junctions, from);
    const prefs = readPrelisten(window.localStorage);
    let page: PagePreview | null = null;
    try {
      if (!native) page = await playInPage(urls as string[], previewSchedule(clips, range), prefs.volume);
      else
        await enqueuePrelisten(() =>
          invoke('transition_preview_play', {
            clips: clips.map((c, i) => ({
              path: paths[i] as string,
              startMs: c.startMs,
              cueInMs: c.cueInMs,
              cueOutMs: c.cueOutMs,
              fadeInMs: c.fadeInMs,
              fadeOutMs: c.fadeOutMs,
              gain: 1,
            })),
            startMs: range.startMs,
            endMs: range.endMs,
            deviceName: prefs.deviceName || null,
            volume: prefs.volume,
          }),
        );
      setError(null);
      const startedAt = performance.now();
      const state = { frame: 0, stop: false, page };
      const tick = () => {
        if (state.stop) return;
        const at = range.startMs + (performance.now() - startedAt);
        if (at >= range.endMs) {
          preview.current = null;
          state.page?.stop();
          setPlayhead(null);
          return;
        }
        setPlayhead(at);
        state.frame = requestAnimationFrame(tick);
      };
      state.frame = requestAnimationFrame(tick);
      preview.current = state;
    } catch (e) {
      setError(t('Не удалось прослушать переход: ') + String(e instanceof Error ? e.message : e));
    }
  };

  const analyse = async () => {
    if (!desktop || rows.some((r) => !r.media.nativePath)) {
      setError(t('Автоанализ доступен для локальных файлов в установленной программе.'));
      return;
    }
    setAnalysing(true);
    try {
      const results = await Promise.all(
        rows.map((r) => invoke('analyze_audio', { path: r.media.nativePath as string })),
      );
      const media = rows.map((r, i) => ({
        ...r.media,
        durationMs: results[i].durationMs,
        audibleStartMs: results[i].audibleStartMs,
        audibleEndMs: results[i].audibleEndMs,
        suggestedFadeInMs: results[i].suggestedFadeInMs,
        suggestedFadeOutMs: results[i].suggestedFadeOutMs,
        suggestedOverlapMs: results[i].suggestedOverlapMs,
        analysisState: 'ready' as const,
      }));
      onAnalyzed(media);
      setReading((n) => n + 1);
      const d = media.map((m) => m.durationMs);
      analysedKey.current = d.join(',');
      const fromAnalysis = (a: number, b: number): Junction =>
        normalizeJunction(
          {
            outgoingCueInMs: media[a].audibleStartMs ?? 0,
            outgoingCueOutMs: audibleCueOutMs(media[a]),
            incomingCueInMs: media[b].audibleStartMs ?? 0,
            incomingCueOutMs: audibleCueOutMs(media[b]),
            overlapMs: results[a].suggestedOverlapMs ?? 900,
            fadeOutMs: results[a].suggestedFadeOutMs ?? 700,
            fadeInMs: results[b].suggestedFadeInMs ?? 120,
          },
          d[a],
          d[b],
        );
      setJunctions(
        three ? linkJunctions(0, [fromAnalysis(0, 1), fromAnalysis(1, 2)], [d[0], d[1], d[2]]) : [fromAnalysis(0, 1)],
      );
      setWindowMs(DEFAULT_WINDOW_MS);
      setPanMs(0);
      setError(null);
    } catch (e) {
      setError(t('Анализ не выполнен: ') + String(e instanceof Error ? e.message : e));
    } finally {
      setAnalysing(false);
    }
  };

  const save = () => {
    stopPreview();
    const j1 = junctions[0];
    const updates: Record<string, TransitionRowUpdate> = {
      [rows[0].id]: {
        cueInMs: j1.outgoingCueInMs,
        cueOutMs: j1.outgoingCueOutMs,
        fadeOutMs: j1.fadeOutMs,
        overlapNextMs: j1.overlapMs,
        transitionEdited: true,
      },
      [rows[1].id]: {
        cueInMs: j1.incomingCueInMs,
        cueOutMs: j1.incomingCueOutMs,
        fadeInMs: j1.fadeInMs,
        transitionEdited: true,
      },
    };
    if (three) {
      const j2 = junctions[1];
      Object.assign(updates[rows[1].id], { fadeOutMs: j2.fadeOutMs, overlapNextMs: j2.overlapMs });
      updates[rows[2].id] = {
        cueInMs: j2.incomingCueInMs,
        cueOutMs: j2.incomingCueOutMs,
        fadeInMs: j2.fadeInMs,
        transitionEdited: true,
      };
    }
    onSave(updates);
  };

  const timeAt = (clientX: number) => {
    const rect = timeline.current?.getBoundingClientRect();
    return rect && rect.width > 0 ? left + ((clientX - rect.left) / rect.width) * windowMs : 0;
  };
  // A click on the timeline (not a drag): the cursor goes there, and a running preview restarts there.
  const clickAt = (clientX: number) => {
    const at = timeAt(clientX);
    setCursor(at);
    if (preview.current) void play(at);
  };
  const drag =
    (apply: (deltaMs: number) => void, onClick?: (clientX: number) => void) => (event: React.PointerEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const startX = event.clientX;
      const rect = timeline.current?.getBoundingClientRect();
      const perPx = rect && rect.width > 0 ? windowMs / rect.width : 0;
      let moved = false;
      const target = event.currentTarget as HTMLElement;
      target.setPointerCapture?.(event.pointerId);
      const onMove = (e: PointerEvent) => {
        if (!moved && Math.abs(e.clientX - startX) < 4) return;
        if (!moved) stopPreview();
        moved = true;
        apply(Math.round((e.clientX - startX) * perPx));
      };
      const onUp = (e: PointerEvent) => {
        target.removeEventListener('pointermove', onMove);
        target.removeEventListener('pointerup', onUp);
        if (!moved) onClick?.(e.clientX);
      };
      target.addEventListener('pointermove', onMove);
      target.addEventListener('pointerup', onUp);
    };

  const onKey = (event: React.KeyboardEvent) => {
    if (event.code !== 'Space' || event.repeat) return;
    if ((event.target as HTMLElement).closest('input, textarea, select')) return;
    event.preventDefault();
    if (preview.current) stopPreview();
    else void play(cursor);
  };

  const step = rulerStepMs(windowMs);
  const ticks: number[] = [];
  for (let ms = Math.ceil(left / step) * step; ms <= left + windowMs; ms += step) ticks.push(ms);
  const range = panRange(clips);
  const j1 = junctions[0];
  const j2 = junctions[1];
  // The fade handles: out-a and in-b of the first junction, out-b and in-c of the second.
  const handles: {
    kind: 'out' | 'in';
    label: string;
    value: number;
    at: number;
    top: string;
    set(ms: number): void;
  }[] = [
    {
      kind: 'out',
      label: 'Затухание A',
      value: j1.fadeOutMs,
      at: -j1.fadeOutMs,
      top: '26px',
      set: (ms) => edit(0, { fadeOutMs: ms }),
    },
    {
      kind: 'in',
      label: 'Нарастание B',
      value: j1.fadeInMs,
      at: -j1.overlapMs + j1.fadeInMs,
      top: '80px',
      set: (ms) => edit(0, { fadeInMs: ms }),
    },
  ];
  if (j2 && clips[2])
    handles.push(
      {
        kind: 'out',
        label: 'Затухание B',
        value: j2.fadeOutMs,
        at: clips[1].startMs + clips[1].spanMs - j2.fadeOutMs,
        top: '80px',
        set: (ms) => edit(1, { fadeOutMs: ms }),
      },
      {
        kind: 'in',
        label: 'Нарастание C',
        value: j2.fadeInMs,
        at: clips[2].startMs + j2.fadeInMs,
        top: '136px',
        set: (ms) => edit(1, { fadeInMs: ms }),
      },
    );
  const laneTitle = (i: number) =>
    `${LETTERS[i]} · ${i === 0 ? t('Конец') : three && i === 1 ? t('Вставка') : t('Начало')} · ${rows[i].media.artist} — ${rows[i].media.title}`;
  const field = (label: string, value: number, apply: (ms: number) => void) => (
    <SecondsField
      label={label}
      valueMs={value}
      min={0}
      max={30}
      step={0.05}
      format={sec}
      onSeconds={(v) => apply(Math.min(30_000, secondsToMs(v)))}
    />
  );

  return (
    <StudioDialog
      id="transition-editor"
      className="segue-dialog transition-editor-dialog"
      title={t('Настройка перехода')}
      subtitle={t('Щелчок — откуда слушать · Пробел — пуск/стоп · Колесо — масштаб · Shift + колесо — прокрутка')}
      icon={<Blend size={18} />}
      onClose={() => {
        stopPreview();
        onClose();
      }}
      actions={
        <>
          <button
            ref={analyseButton}
            type="button"
            className="secondary"
            disabled={analysing}
            onClick={() => void analyse()}
          >
            {t('Автоматически по анализу')}
          </button>
          <button type="button" className="secondary" onClick={onClose}>
            {t('Отмена')}
          </button>
          <button type="button" className="primary" disabled={!ready} onClick={save}>
            {t('Сохранить ')}
            {three ? t('оба перехода') : t('переход')}
          </button>
        </>
      }
    >
      <div className="segue-editor" ref={editor} onKeyDown={onKey} tabIndex={-1} style={{ outline: 'none' }}>
        <div className="segue-tools">
          <button
            type="button"
            className="secondary"
            onClick={() => (preview.current ? stopPreview() : void play(cursor))}
          >
            {playhead !== null ? t('Стоп') : t('Слушать переход')}
          </button>
          <button
            type="button"
            className="secondary"
            onClick={() => {
              setWindowMs(DEFAULT_WINDOW_MS);
              setPanMs(0);
              setCursor(null);
            }}
          >
            {t('К стыку')}
          </button>
          {!three && onThreeTracks && (
            <button type="button" className="secondary" onClick={onThreeTracks}>
              {t('3 трека · A/B/C')}
            </button>
          )}
          {three && (
            <button
              type="button"
              className="secondary"
              onClick={() => {
                const bEnd = clips[1].startMs + clips[1].spanMs;
                setPanMs(bEnd + 0.65 * windowMs - windowMs / 2);
                setCursor(Math.max(clips[1].startMs, bEnd - j2.overlapMs - 2_000));
              }}
            >
              {t('К стыку B/C')}
            </button>
          )}
          <button
            type="button"
            className="secondary"
            aria-label={t('Крупнее')}
            onClick={() => setWindowMs(clampWindow(windowMs / 2))}
          >
            +
          </button>
          <button
            type="button"
            className="secondary"
            aria-label={t('Мельче')}
            onClick={() => setWindowMs(clampWindow(windowMs * 2))}
          >
            −
          </button>
        </div>
        <div
          className="segue-timeline"
          ref={timeline}
          onWheel={(e) => {
            const rect = timeline.current?.getBoundingClientRect();
            if (e.shiftKey) setPanMs(panMs + (e.deltaY / 500) * windowMs);
            else {
              const z = wheelZoom(windowMs, panMs, e.deltaY, rect ? (e.clientX - rect.left) / rect.width : 0.65);
              setWindowMs(z.windowMs);
              setPanMs(z.panMs);
            }
          }}
          onPointerDown={(e) => {
            if (e.button === 0) clickAt(e.clientX);
          }}
        >
          <div className="segue-ruler">
            {ticks.map((ms) => (
              <span key={ms} style={{ left: pos(ms) }}>
                {ms > 0 ? '+' : ''}
                {formatDecimal(ms / 1000, step < 1000 ? 1 : 0)} {t('с')}
              </span>
            ))}
          </div>
          <span className="segue-zero" style={{ left: pos(0) }} />
          {clips.map((clip, i) => (
            <div className="segue-lane" key={rows[i].id}>
              <div
                className="segue-clip"
                style={{ left: pos(clip.startMs), width: width(clip.spanMs) }}
                onPointerDown={
                  i === 0
                    ? undefined
                    : drag(
                        (delta) =>
                          edit(i === 1 ? 0 : 1, { overlapMs: (i === 1 ? j1.overlapMs : j2.overlapMs) - delta }),
                        clickAt,
                      )
                }
              >
                <WaveformView
                  peaks={waves[i]?.peaks ?? []}
                  durationMs={durations[i]}
                  startMs={clip.cueInMs}
                  endMs={clip.cueOutMs}
                />
                {/* The title stays at the view's left edge when the clip begins before it. */}
                <span
                  className="segue-lane-title"
                  style={
                    clip.startMs < left && clip.spanMs > 0
                      ? { left: `calc(${((left - clip.startMs) / clip.spanMs) * 100}% + 6px)` }
                      : undefined
                  }
                >
                  {laneTitle(i)}
                </span>
              </div>
            </div>
          ))}
          {handles.map((h) => (
            <span
              key={h.label}
              className={`segue-handle ${h.kind}`}
              role="slider"
              tabIndex={0}
              aria-label={t(h.label)}
              aria-valuenow={h.value}
              style={{ left: pos(h.at), top: h.top }}
              onPointerDown={drag((d) => h.set(h.kind === 'out' ? h.value - d : h.value + d))}
              onKeyDown={(e) => {
                // A fade-out handle moves against its value: left lengthens the fade.
                const step = h.kind === 'out' ? -100 : 100;
                if (e.key === 'ArrowLeft') h.set(h.value - step);
                if (e.key === 'ArrowRight') h.set(h.value + step);
              }}
            />
          ))}
          {(cursor !== null || playhead !== null) && (
            <span className="segue-cursor" style={{ left: pos(playhead ?? cursor ?? 0) }} />
          )}
        </div>
        <input
          type="range"
          className="segue-pan"
          aria-label={t('Прокрутка')}
          min={range.min}
          max={range.max}
          step={250}
          value={Math.min(range.max, Math.max(range.min, panMs))}
          onChange={(e) => setPanMs(Number(e.target.value))}
        />
        <div className="segue-values">
          {field(t('Затухание A'), j1.fadeOutMs, (ms) => edit(0, { fadeOutMs: ms }))}
          {field(t('Наложение A/B'), j1.overlapMs, (ms) => edit(0, { overlapMs: ms }))}
          {field(t('Нарастание B'), j1.fadeInMs, (ms) => edit(0, { fadeInMs: ms }))}
          {j2 && field(t('Затухание B'), j2.fadeOutMs, (ms) => edit(1, { fadeOutMs: ms }))}
          {j2 && field(t('Наложение B/C'), j2.overlapMs, (ms) => edit(1, { overlapMs: ms }))}
          {j2 && field(t('Нарастание C'), j2.fadeInMs, (ms) => edit(1, { fadeInMs: ms }))}
        </div>
        <details className="segue-cues">
          <summary>{t('Границы треков и пропуск тишины')}</summary>
          <div className="segue-values">
            {field(`${t('Начало')} A`, j1.outgoingCueInMs, (ms) => edit(0, { outgoingCueInMs: ms }))}
            {field(`${t('Конец')} A`, j1.outgoingCueOutMs, (ms) => edit(0, { outgoingCueOutMs: ms }))}
            {field(`${t('Начало')} B`, j1.incomingCueInMs, (ms) => edit(0, { incomingCueInMs: ms }))}
            {field(`${t('Конец')} B`, j1.incomingCueOutMs, (ms) => edit(0, { incomingCueOutMs: ms }))}
            {j2 && field(`${t('Начало')} C`, j2.incomingCueInMs, (ms) => edit(1, { incomingCueInMs: ms }))}
            {j2 && field(`${t('Конец')} C`, j2.incomingCueOutMs, (ms) => edit(1, { incomingCueOutMs: ms }))}
          </div>
        </details>
        <p className="segue-hint">
          {!ready && t('Читаем длительность файлов… ')}
          {t('Предпрослушивание отдельно от LIVE, в наушники. ')}
          {cursor !== null
            ? t('Старт: {0} с от конца A. ', { 0: formatDecimal(cursor / 1000, 1) })
            : t('0 — конец A. ')}
          {t('Изменения применятся после сохранения.')}
          {three && t(' Одна проверка — до 2 минут; для второго стыка нажмите «К стыку B/C».')}
        </p>
        {waves.some((w) => w.error) && (
          <p className="live-error">{t('Не удалось уточнить форму волны. Проверьте доступность исходного файла.')}</p>
        )}
        {error && (
          <p className="live-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </StudioDialog>
  );
}
