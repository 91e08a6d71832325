// The on-air playlist pane: the table with planned starts, types, titles, quality, tempo, durations and
// transitions; reordering by pointer drag, files dropped from the desktop, the row context menu, the
// toolbar with undo/redo, the playback order dialog and the commands, and the footer with the plan.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import {
  ArrowDown,
  ArrowUp,
  Disc3,
  FilePlus2,
  Headphones,
  GitMerge,
  Library,
  ListMusic,
  Music,
  MoreHorizontal,
  Pause,
  Play,
  Plus,
  Redo2,
  Repeat,
  SlidersHorizontal,
  Square,
  Timer,
  Trash2,
  Undo2,
} from 'lucide-react';
import { uiLocale, useUiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import {
  dropIndex,
  entryDurationMs,
  entryMedia,
  formatDuration,
  moveEntry,
  rowTexts,
  totalDurationMs,
  type PlaylistEntry,
} from './playlistLibrary';
import type { PlaybackOrder } from './playoutEngine';
import { isAllMusic } from './playoutEngine';
import { PLAYLIST_COLUMN_DEFAULTS, type ColumnKey, type ColumnWidths } from './studioState';
import './playlistTable.css';
import './playlistPane.css';
import { CommandDialog, TrackEditorDialog } from './EntryDialogs';
import { subscribeEntryDialog } from './entryDialogs';
import { transitionWindow } from '../transitions/transitionModel';
import { requestCueEditor, requestTransitionEditor } from '../prelisten/panelRequests';
import { dragStarted, type MediaDrag } from './mediaDrag';
import { screenRectContains, type DraftDropTarget, type DraftWindowPlace } from '../playlist/draftWindowDrop';

const COLUMNS: readonly [ColumnKey, string][] = [
  ['number', '№'],
  ['start', 'Начало'],
  ['type', 'Тип'],
  ['title', 'Название'],
  ['quality', 'Качество'],
  ['bpm', 'BPM'],
  ['duration', 'Длит.'],
  ['transition', 'Переход'],
];
const MINIMUMS: ColumnWidths = {
  number: 30,
  start: 58,
  type: 32,
  title: 180,
  quality: 82,
  bpm: 42,
  duration: 48,
  transition: 120,
};

export function autoFitWidths(paneWidth: number, large: boolean): ColumnWidths {
  const f = large ? 1.15 : 1;
  const up = (v: number) => Math.ceil(v * f);
  const fixed = { number: up(30), start: up(80), type: up(36), quality: up(90), bpm: up(52), duration: up(64) };
  const transition = large ? 130 : 120;
  const used = Object.values(fixed).reduce((a, b) => a + b, 0) + transition;
  return { ...fixed, transition, title: Math.max(Math.ceil(128 * f), paneWidth - used) };
}

export interface PlaylistPaneProps {
  playlist: PlaylistEntry[];
  selectedId: string;
  currentId: string | null;
  starts: ReadonlyMap<string, number | null>;
  endMs: number | null;
  actualStarts: ReadonlyMap<string, number>;
  order: PlaybackOrder;
  transitioning: boolean;
  maintenance: boolean;
  largeText: boolean;
  autofit: boolean;
  widths: ColumnWidths;
  undoCount: number;
  redoCount: number;
  mediaVisible: boolean;
  cartsVisible: boolean;
  dragMedia: MediaDrag | null;
  // A row released over the detached draft window goes to the draft.
  draftDrop: DraftDropTarget;
  // The library, for the media picker of loop and overlay rows.
  library: readonly MediaItem[];
  onSelect(id: string): void;
  onPlay(index: number): void;
  onChange(list: PlaylistEntry[]): void;
  onRemove(id: string): void;
  onMove(delta: -1 | 1): void;
  onInsertCommand(kind: 'pause' | 'stop' | 'loop' | 'overlay' | 'time-marker'): void;
  onAddFiles(): void;
  onAddMedia(items: MediaItem[], index: number): void;
  onUndo(): void;
  onRedo(): void;
  onToggleMedia(): void;
  onToggleCarts(): void;
  onOrder(order: PlaybackOrder): void;
  onShuffle(): void;
  onAutoAll(): void;
  onAutoOne(id: string): void;
  onClear(): void;
  onColumns(widths: ColumnWidths, autofit: boolean): void;
  onPrelisten(entry: PlaylistEntry): void;
}

function timeText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '—';
  return new Date(ms).toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

interface RowDrag {
  id: string;
  // Where the row was pressed.
  origin: { x: number; y: number };
  started: boolean;
  x: number;
  y: number;
}

// Drawn again only when one of its props changes: the main window renders on every status answer.
export const PlaylistPane = memo(function PlaylistPane(p: PlaylistPaneProps) {
  const { t, language } = useUiLanguage();
  const locale = uiLocale();
  const wrap = useRef<HTMLDivElement>(null);
  const [paneWidth, setPaneWidth] = useState(900);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [orderOpen, setOrderOpen] = useState(false);
  const [drag, setDrag] = useState<RowDrag | null>(null);
  const [drop, setDrop] = useState<number | null>(null);
  const [fileOver, setFileOver] = useState(false);
  const swallowClick = useRef(false);
  // Where the draft window was on the screen when the current row drag started.
  // The detached draft window, located when a drag starts.
  const draftPlace = useRef<DraftWindowPlace | null>(null);
  const overDraft = (e: { screenX: number; screenY: number }) =>
    screenRectContains(draftPlace.current?.frame, e.screenX, e.screenY);
  const [dialogId, setDialogId] = useState<string | null>(null);
  useEffect(() => subscribeEntryDialog(setDialogId), []);

  useEffect(() => {
    const el = wrap.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setPaneWidth(el.clientWidth));
    observer.observe(el);
    setPaneWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const key = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('pointerdown', close);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', key);
    };
  }, [menu]);

  // The current row is kept in view.
  useEffect(() => {
    const el = wrap.current?.querySelector<HTMLElement>('tr.current');
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [p.currentId]);

  const widths = p.autofit ? autoFitWidths(paneWidth, p.largeText) : p.widths;

  const indexAt = (clientY: number): number => {
    const rows = [...(wrap.current?.querySelectorAll<HTMLTableRowElement>('tbody tr[data-index]') ?? [])];
    for (const row of rows) {
      const box = row.getBoundingClientRect();
      if (clientY >= box.top && clientY < box.bottom)
        return dropIndex(Number(row.dataset.index), box.top, box.height, clientY, p.playlist.length);
    }
    return p.playlist.length;
  };

  // Row drag with the pointer; a media drag from the library comes in through `dragMedia`.
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const started = drag.started || dragStarted(drag.origin, e.clientX, e.clientY);
      if (started && !drag.started) {
        draftPlace.current = null;
        void p.draftDrop.locate().then((place) => (draftPlace.current = place));
      }
      setDrag({ ...drag, started, x: e.clientX, y: e.clientY });
      if (started && overDraft(e)) {
        setDrop(null);
      } else if (started) {
        setDrop(indexAt(e.clientY));
        const box = wrap.current?.getBoundingClientRect();
        if (box && wrap.current) {
          if (e.clientY - box.top < 38) wrap.current.scrollTop -= 14;
          else if (box.bottom - e.clientY < 38) wrap.current.scrollTop += 14;
        }
      }
    };
    const up = (e: PointerEvent) => {
      if (drag.started) {
        // The click the release brings, dispatched before any timer, is the drag's own. A release over
        // another row brings none (the click goes to what the two rows share), so the mark is dropped
        // right after and the presenter's next click counts.
        swallowClick.current = true;
        window.setTimeout(() => (swallowClick.current = false), 0);
        const box = wrap.current?.getBoundingClientRect();
        // The draft window lies above the main window: a release over it counts there first.
        const place = draftPlace.current;
        if (place && overDraft(e)) {
          const entry = p.playlist.find((row) => row.id === drag.id);
          if (entry) void p.draftDrop.drop(place, { x: e.screenX, y: e.screenY }, { entries: [entry] });
        } else if (
          box &&
          e.clientX >= box.left &&
          e.clientX <= box.right &&
          e.clientY >= box.top &&
          e.clientY <= box.bottom
        ) {
          p.onChange(moveEntry(p.playlist, drag.id, indexAt(e.clientY)));
          p.onSelect(drag.id);
        }
      }
      setDrag(null);
      setDrop(null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  });

  useEffect(() => {
    if (!p.dragMedia) return;
    const box = wrap.current?.getBoundingClientRect();
    const over =
      !overDraft(p.dragMedia) &&
      box &&
      p.dragMedia.x >= box.left &&
      p.dragMedia.x <= box.right &&
      p.dragMedia.y >= box.top &&
      p.dragMedia.y <= box.bottom;
    setDrop(over ? indexAt(p.dragMedia.y) : null);
  }, [p.dragMedia?.x, p.dragMedia?.y]);
  // A media item released over the table is added at the drop row.
  const dragItem = p.dragMedia?.item;
  useEffect(() => {
    draftPlace.current = null;
    if (dragItem) void p.draftDrop.locate().then((place) => (draftPlace.current = place));
  }, [dragItem, p.draftDrop]);
  // The drop row of a media drag goes with it (a row drag keeps its own).
  useEffect(() => {
    if (!dragItem) setDrop(null);
  }, [dragItem]);
  useEffect(() => {
    if (!dragItem) return;
    const up = (e: PointerEvent) => {
      const box = wrap.current?.getBoundingClientRect();
      const place = draftPlace.current;
      // The draft window lies above the main window: a release over it counts there first.
      if (place && overDraft(e)) void p.draftDrop.drop(place, { x: e.screenX, y: e.screenY }, { media: [dragItem] });
      else if (
        box &&
        e.clientX >= box.left &&
        e.clientX <= box.right &&
        e.clientY >= box.top &&
        e.clientY <= box.bottom
      )
        p.onAddMedia([dragItem], indexAt(e.clientY));
      setDrop(null);
    };
    window.addEventListener('pointerup', up);
    return () => window.removeEventListener('pointerup', up);
  });

  const total = useMemo(() => totalDurationMs(p.playlist), [p.playlist]);
  const firstStart = p.playlist.length > 0 ? p.starts.get(p.playlist[0].id) : null;
  const trackCount = p.playlist.filter((e) => e.kind === 'track').length;
  const menuEntry = menu ? p.playlist.find((e) => e.id === menu.id) : undefined;
  const dialogEntry = dialogId ? p.playlist.find((e) => e.id === dialogId) : undefined;
  const selectedEntry = p.playlist.find((e) => e.id === p.selectedId);
  const replaceEntry = (row: PlaylistEntry) => p.onChange(p.playlist.map((e) => (e.id === row.id ? row : e)));
  const canPrelisten = (entry: PlaylistEntry | undefined) => {
    const media = entry && entryMedia(entry);
    return !!media && !!(media.nativePath || media.sourceUrl) && media.availability !== 'missing';
  };
  const selectedIndex = p.playlist.findIndex((e) => e.id === p.selectedId);
  const allMusic = isAllMusic(p.playlist);

  const typeIcon = (entry: PlaylistEntry) => {
    const media = entryMedia(entry);
    if (entry.kind === 'track') return media?.kind === 'jingle' ? <Disc3 size={14} /> : <Music size={14} />;
    if (entry.kind === 'loop') return <Repeat size={14} />;
    if (entry.kind === 'overlay') return <Disc3 size={14} />;
    if (entry.kind === 'pause') return <Pause size={14} />;
    if (entry.kind === 'stop') return <Square size={14} />;
    return <Timer size={14} />;
  };

  const orderLabel =
    (p.order.random ? t('Случайно') : t('Порядок')) + (p.order.repeat ? ' ↻' : '') + (p.order.stopAfter ? ' ■' : '');

  return (
    <section
      className={`playlist-pane${fileOver ? ' file-over' : ''}`}
      aria-label={t('Эфирный плейлист')}
      tabIndex={-1}
      onDragOver={(e) => {
        if ([...e.dataTransfer.types].some((ty) => ty === 'Files' || ty === 'text/uri-list')) {
          e.preventDefault();
          setFileOver(true);
          setDrop(indexAt(e.clientY));
        }
      }}
      onDragLeave={() => {
        setFileOver(false);
        setDrop(null);
      }}
      onDrop={(e) => {
        // The page is handed no local paths: the shell reports the drop itself (fileDrop.ts). The drop is
        // taken here only so that the web view does not open the file.
        setFileOver(false);
        setDrop(null);
        if ([...e.dataTransfer.types].some((ty) => ty === 'Files' || ty === 'text/uri-list')) e.preventDefault();
      }}
    >
      <div className="pane-toolbar">
        <div className="pane-title">
          <ListMusic size={16} />
          <strong>{t('Эфирный плейлист')}</strong>
          <span>{`${p.playlist.length}${t(' элементов')}`}</span>
        </div>
        <div className="toolbar-actions">
          <button
            type="button"
            className="icon-button"
            disabled={p.undoCount === 0}
            title={t('Отменить изменение плейлиста ({0})', { 0: 'Ctrl+Z' })}
            aria-label={t('Отменить изменение плейлиста ({0})', { 0: 'Ctrl+Z' })}
            onClick={p.onUndo}
          >
            <Undo2 size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            disabled={p.redoCount === 0}
            title={t('Повторить изменение плейлиста ({0})', { 0: 'Ctrl+Y' })}
            aria-label={t('Повторить изменение плейлиста ({0})', { 0: 'Ctrl+Y' })}
            onClick={p.onRedo}
          >
            <Redo2 size={16} />
          </button>
          <button type="button" className={`pane-toggle${p.mediaVisible ? ' active' : ''}`} onClick={p.onToggleMedia}>
            <Library size={15} />
            <span>{t('Медиатека')}</span>
          </button>
          <button
            type="button"
            className={`pane-toggle${p.cartsVisible ? ' active' : ''}`}
            title={t('Показать / скрыть джинглы · F1–F12 работают и без панели')}
            onClick={p.onToggleCarts}
          >
            <Disc3 size={15} />
            <span>{t('Джинглы')}</span>
          </button>
          <button
            type="button"
            className="pane-toggle"
            disabled={p.transitioning || p.maintenance}
            onClick={() => setOrderOpen(true)}
          >
            <Repeat size={15} />
            <span>{orderLabel}</span>
          </button>
          <button type="button" className="pane-toggle" onClick={p.onAddFiles}>
            <FilePlus2 size={15} />
            <span>{t('Добавить файл')}</span>
          </button>
          <div className="command-menu" tabIndex={-1}>
            <button type="button" className="pane-toggle">
              <Plus size={15} />
              <span>{t('Вставить команду')}</span>
            </button>
            <div className="command-popover">
              <button type="button" onClick={() => p.onInsertCommand('pause')}>
                <Pause size={14} />
                {t('Пауза')}
              </button>
              <button type="button" onClick={() => p.onInsertCommand('stop')}>
                <Square size={14} />
                {t('Остановка плейлиста')}
              </button>
              <button type="button" onClick={() => p.onInsertCommand('loop')}>
                <Repeat size={14} />
                {t('Подложка циклом')}
              </button>
            </div>
          </div>
          <div className="command-menu" tabIndex={-1}>
            <button
              type="button"
              className="icon-button"
              title={t('Другие действия')}
              aria-label={t('Другие действия')}
            >
              <MoreHorizontal size={16} />
            </button>
            <div className="command-popover">
              <button type="button" disabled={trackCount === 0} onClick={p.onAutoAll}>
                {t('Автопереходы для всех треков…')}
              </button>
              <button type="button" onClick={() => p.onColumns({ ...PLAYLIST_COLUMN_DEFAULTS }, true)}>
                {t('Сбросить ширину колонок')}
              </button>
              <button type="button" disabled={p.playlist.length === 0} onClick={p.onClear}>
                {t('Очистить плейлист')}
              </button>
            </div>
          </div>
        </div>
      </div>
      <div className={`playlist-table-wrap${drop === p.playlist.length ? ' drop-at-end' : ''}`} ref={wrap}>
        <table className="playlist-table" style={{ width: Object.values(widths).reduce((a, b) => a + b, 0) }}>
          <colgroup>
            {COLUMNS.map(([key]) => (
              <col key={key} style={{ width: widths[key] }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {COLUMNS.map(([key, label]) => (
                <th key={key}>
                  <span>{t(label)}</span>
                  <i
                    className="column-resizer"
                    onPointerDown={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      const startX = e.clientX;
                      const base = { ...widths };
                      const scroll = wrap.current?.scrollLeft ?? 0;
                      const onMove = (ev: PointerEvent) => {
                        const min = key === 'transition' && p.largeText ? 130 : MINIMUMS[key];
                        p.onColumns({ ...base, [key]: Math.max(min, base[key] + ev.clientX - startX) }, false);
                        if (wrap.current) wrap.current.scrollLeft = scroll;
                      };
                      const onUp = () => {
                        window.removeEventListener('pointermove', onMove);
                        window.removeEventListener('pointerup', onUp);
                      };
                      window.addEventListener('pointermove', onMove);
                      window.addEventListener('pointerup', onUp);
                    }}
                  />
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {p.playlist.map((entry, index) => {
              const texts = rowTexts(entry, language);
              const media = entryMedia(entry);
              const start = p.starts.get(entry.id);
              const actual = p.actualStarts.has(entry.id);
              const classes: string[] = [];
              if (entry.id === p.selectedId) classes.push('selected');
              if (entry.id === p.currentId) classes.push('current');
              if (entry.kind !== 'track') classes.push('command-row');
              if (drag?.started && drag.id === entry.id) classes.push('dragging-row');
              if (drop === index) classes.push('drop-before');
              return (
                <tr
                  key={entry.id}
                  data-index={index}
                  data-entry={entry.id}
                  className={classes.join(' ')}
                  onPointerDown={(e) => {
                    if (e.button !== 0 || !e.isPrimary || (e.target as HTMLElement).closest('input,button,a')) return;
                    setDrag({
                      id: entry.id,
                      origin: { x: e.clientX, y: e.clientY },
                      started: false,
                      x: e.clientX,
                      y: e.clientY,
                    });
                  }}
                  onClick={() => {
                    if (swallowClick.current) {
                      swallowClick.current = false;
                      return;
                    }
                    p.onSelect(entry.id);
                  }}
                  onDoubleClick={() => {
                    if (entry.kind !== 'track') setDialogId(entry.id);
                    else if (entry.media.nativePath) p.onPlay(index);
                    else requestTransitionEditor(entry.id);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    p.onSelect(entry.id);
                    setMenu({
                      id: entry.id,
                      x: Math.min(e.clientX, window.innerWidth - 294),
                      y: Math.min(e.clientY, window.innerHeight - 200),
                    });
                  }}
                >
                  <td className="row-number">{entry.id === p.currentId ? <Play size={12} /> : index + 1}</td>
                  <td
                    className="planned-time"
                    title={
                      start === null || start === undefined
                        ? t(
                            'Время пока не определено: пауза, остановка, неизвестная длительность или правило повторов.',
                          )
                        : actual
                          ? t('Фактическое время старта')
                          : t('Расчётное время с учётом входа, выхода и наложения треков')
                    }
                  >
                    {timeText(start)}
                  </td>
                  <td title={t(texts.type)}>{typeIcon(entry)}</td>
                  <td className="track-cell" title={t(texts.subtitle, texts.subtitleValues)}>
                    <strong>{t(texts.title, texts.titleValues)}</strong>
                    <span>{t(texts.subtitle, texts.subtitleValues)}</span>
                  </td>
                  <td className="quality-cell">
                    {media ? `${media.codec}${media.sourceBitrateKbps ? ` · ${media.sourceBitrateKbps}k` : ''}` : '—'}
                  </td>
                  <td className="numeric">{entry.kind === 'track' && media?.bpm ? Math.round(media.bpm) : '—'}</td>
                  <td className="numeric">{formatDuration(entryDurationMs(entry))}</td>
                  <td className="transition-cell">
                    {entry.kind === 'track' && p.playlist[index + 1]?.kind === 'track' ? (
                      <button
                        type="button"
                        title={t('Открыть ручную настройку перехода')}
                        onClick={() => requestTransitionEditor(entry.id)}
                      >
                        {t(texts.transition, texts.transitionValues)}
                      </button>
                    ) : (
                      t(texts.transition, texts.transitionValues)
                    )}
                    {entry.kind === 'track' && entry.transitionEdited && (
                      <b title={t('Переход настроен вручную')}> ✎</b>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {p.playlist.length === 0 && <div className="playlist-filler">{t('Отпустите аудиофайлы или папку')}</div>}
      </div>
      {drag?.started && (
        <div className="pointer-drag-ghost" style={{ left: drag.x + 12, top: drag.y + 8 }}>
          {t('Изменить порядок')}
        </div>
      )}
      {p.dragMedia && (
        <div className="pointer-drag-ghost" style={{ left: p.dragMedia.x + 12, top: p.dragMedia.y + 8 }}>
          <Music size={14} />
          <strong>{t('Добавить в плейлист')}</strong>
          <span>
            {p.dragMedia.item.artist
              ? `${p.dragMedia.item.artist} — ${p.dragMedia.item.title}`
              : p.dragMedia.item.title}
          </span>
        </div>
      )}
      {menu && menuEntry && (
        <div
          className="playlist-context-menu"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {canPrelisten(menuEntry) && (
            <button type="button" onClick={() => (setMenu(null), p.onPrelisten(menuEntry))}>
              {t('Предпрослушать · не в эфире')}
            </button>
          )}
          <button
            type="button"
            disabled={!transitionWindow(p.playlist, menuEntry.id, 2)}
            title={t(
              transitionWindow(p.playlist, menuEntry.id, 2)
                ? 'Два соседних трека; можно редактировать во время LIVE'
                : 'Нужны две соседние аудиостроки. Пауза, остановка и команды разделяют переход.',
            )}
            onClick={() => (setMenu(null), requestTransitionEditor(menuEntry.id, 2))}
          >
            {t('Переход · 2 трека…')}
          </button>
          <button
            type="button"
            disabled={!transitionWindow(p.playlist, menuEntry.id, 3)}
            title={t(
              transitionWindow(p.playlist, menuEntry.id, 3)
                ? 'Два стыка: музыка — вставка — музыка'
                : 'Нужны три соседние аудиостроки без пауз и команд между ними.',
            )}
            onClick={() => (setMenu(null), requestTransitionEditor(menuEntry.id, 3))}
          >
            {t('Переход · 3 трека…')}
          </button>
          {!transitionWindow(p.playlist, menuEntry.id, 2) && (
            <p className="context-menu-note">{t('Для перехода нужны соседние песни, без пауз и команд между ними.')}</p>
          )}
          {menuEntry.kind === 'track' && (
            <button type="button" onClick={() => (setMenu(null), requestCueEditor(menuEntry.id))}>
              {t('Вход и выход на диаграмме…')}
            </button>
          )}
          <button type="button" onClick={() => (setMenu(null), setDialogId(menuEntry.id))}>
            {t('Параметры трека…')}
          </button>
          {menuEntry.kind === 'track' && (
            <button type="button" onClick={() => (setMenu(null), p.onAutoOne(menuEntry.id))}>
              {t('Автонастройка по анализу')}
            </button>
          )}
          <button type="button" onClick={() => (setMenu(null), p.onRemove(menuEntry.id))}>
            {t('Удалить из плейлиста')}
          </button>
        </div>
      )}
      <footer className="playlist-footer">
        <div className="footer-start">
          <span>{t('Начало')}</span>
          <strong>
            {firstStart === null || firstStart === undefined
              ? '—'
              : new Date(firstStart).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })}
          </strong>
        </div>
        <div>
          <span>{t('Расчётное окончание')}</span>
          <strong>{p.endMs === null ? t('не определено') : timeText(p.endMs)}</strong>
        </div>
        <div>
          <span>{t('Длительность')}</span>
          <strong>{formatDuration(total)}</strong>
        </div>
        <div className="footer-queue">
          <span>{t('В очереди')}</span>
          <strong>{`${trackCount}${t(' трека')}`}</strong>
        </div>
        <span className="footer-spacer" />
        <button
          type="button"
          className="footer-action"
          disabled={!canPrelisten(selectedEntry)}
          title={t('Слушать')}
          onClick={() => selectedEntry && p.onPrelisten(selectedEntry)}
        >
          <Headphones size={14} />
          <span>{t('Слушать')}</span>
        </button>
        <button
          type="button"
          className="footer-action"
          disabled={!selectedEntry || !transitionWindow(p.playlist, selectedEntry.id, 2)}
          title={t('Переход')}
          onClick={() => selectedEntry && requestTransitionEditor(selectedEntry.id, 2)}
        >
          <GitMerge size={14} />
          <span>{t('Переход')}</span>
        </button>
        <button
          type="button"
          className="footer-action"
          disabled={!selectedEntry}
          title={t('Параметры')}
          onClick={() => selectedEntry && setDialogId(selectedEntry.id)}
        >
          <SlidersHorizontal size={14} />
          <span>{t('Параметры')}</span>
        </button>
        <button
          type="button"
          disabled={selectedIndex <= 0}
          title={t('Выше')}
          aria-label={t('Выше')}
          onClick={() => p.onMove(-1)}
        >
          <ArrowUp size={14} />
        </button>
        <button
          type="button"
          disabled={selectedIndex < 0 || selectedIndex >= p.playlist.length - 1}
          title={t('Ниже')}
          aria-label={t('Ниже')}
          onClick={() => p.onMove(1)}
        >
          <ArrowDown size={14} />
        </button>
        <button
          type="button"
          disabled={selectedIndex < 0}
          title={t('Удалить выбранное')}
          aria-label={t('Удалить выбранное')}
          className="footer-action"
          onClick={() => p.onRemove(p.selectedId)}
        >
          <Trash2 size={14} />
          <span>{t('Удалить выбранное')}</span>
        </button>
      </footer>
      {dialogEntry?.kind === 'track' && (
        <TrackEditorDialog
          key={dialogEntry.id}
          row={dialogEntry}
          onSave={replaceEntry}
          onClose={() => setDialogId(null)}
        />
      )}
      {dialogEntry && dialogEntry.kind !== 'track' && (
        <CommandDialog
          key={dialogEntry.id}
          row={dialogEntry}
          playlist={p.playlist}
          library={p.library}
          onChange={replaceEntry}
          onRemove={() => p.onRemove(dialogEntry.id)}
          onClose={() => setDialogId(null)}
        />
      )}
      {orderOpen && (
        <div className="modal-backdrop" role="presentation">
          <section
            className="settings-dialog playback-order-dialog"
            role="dialog"
            aria-modal="true"
            aria-label={t('Порядок')}
          >
            <header className="dialog-header">
              <div>
                <h2>{t('Порядок')}</h2>
              </div>
            </header>
            <div className="cart-dialog-body">
              <label className="check-row">
                <input
                  type="radio"
                  checked={!p.order.random}
                  onChange={() => p.onOrder({ ...p.order, random: false })}
                />
                <span>{t('По порядку')}</span>
              </label>
              {allMusic ? (
                <label className="check-row">
                  <input
                    type="radio"
                    checked={p.order.random}
                    onChange={() => p.onOrder({ ...p.order, random: true })}
                  />
                  <span>{t('Случайный порядок с правилами повторов')}</span>
                </label>
              ) : (
                <p className="dialog-note">
                  {t(
                    'Случайный режим — для списка музыкальных треков. Команды, ID и рекламные вставки требуют последовательного порядка.',
                  )}
                </p>
              )}
              {p.order.random && (
                <>
                  <p className="dialog-note">
                    {t(
                      'Случайный порядок уже показан в эфирном плейлисте. Треки идут сверху вниз; время старта учитывает вход, выход и переходы. Добавление и перестановка строк не перемешивают очередь заново.',
                    )}
                  </p>
                  <button type="button" className="secondary" onClick={p.onShuffle}>
                    {t('Перемешать оставшуюся очередь')}
                  </button>
                </>
              )}
              <label className="check-row">
                <input
                  type="checkbox"
                  checked={p.order.repeat}
                  onChange={(e) => p.onOrder({ ...p.order, repeat: e.target.checked })}
                />
                <span>{t(' Повторять плейлист после последнего трека')}</span>
              </label>
              <label className="check-row">
                <input
                  type="checkbox"
                  checked={p.order.stopAfter}
                  onChange={(e) => p.onOrder({ ...p.order, stopAfter: e.target.checked })}
                />
                <span>{t(' Остановиться после текущего трека')}</span>
              </label>
              <strong>{t('Запреты в случайном режиме · минуты между началами')}</strong>
              {(
                [
                  ['artistMinutes', 'Исполнитель'],
                  ['songMinutes', 'Та же песня'],
                  ['albumMinutes', 'Тот же альбом'],
                ] as const
              ).map(([key, label]) => (
                <label key={key}>
                  <span>{t(label)}</span>
                  <input
                    type="number"
                    min={0}
                    max={43200}
                    value={p.order.rules[key]}
                    onChange={(e) => {
                      const v = Number(e.target.value);
                      p.onOrder({
                        ...p.order,
                        rules: { ...p.order.rules, [key]: Number.isFinite(v) ? Math.min(43200, Math.max(0, v)) : 0 },
                      });
                    }}
                  />
                </label>
              ))}
              <p className="dialog-note">
                {t(
                  '0 — запрет отключён. История повторов сохраняется между кругами и запусками; предпрослушка в неё не входит. Если следующая строка нарушает правило, её время не показывается и автопереход остановится с объяснением. Перемешайте оставшуюся очередь или измените интервалы.',
                )}
              </p>
            </div>
            <footer className="dialog-actions">
              <span className="dialog-action-spacer" />
              <button type="button" className="primary" onClick={() => setOrderOpen(false)}>
                {t('Готово')}
              </button>
            </footer>
          </section>
        </div>
      )}
    </section>
  );
});
