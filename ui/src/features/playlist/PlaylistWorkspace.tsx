// The preparation playlist screen: the music library on the left, the draft on the right. The same
// screen runs in the detached playlist window and as a dialog of the main window; what a press does is
// given by the `actions` of its host.
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { DateField } from '../../shared/DateField';
import {
  ArrowDown,
  ArrowRight,
  ArrowUp,
  CalendarClock,
  FileDown,
  FolderOpen,
  GripVertical,
  Headphones,
  ListPlus,
  Save,
  Send,
  Sparkles,
  Trash2,
  X,
} from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import { catalogSearchText } from '../library/metadata';
import { VirtualList } from '../library/VirtualList';
import type { PreparationPlaylist, RecentPlaylist } from './draftFiles';
import { entryDurationMs, entryMedia, entryTitle, formatDuration, totalDurationMs } from './entryTimeline';
import { DRAFT_EDGE, EdgeScroller, MUSIC_EDGE, draftDropIndex, dragStarted, edgeScrollStep } from './workspaceDrag';
import '../onair/playlistTable.css';
import './playlist.css';

export interface WorkspaceActions {
  addMedia(ids: string[], index?: number): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  move(id: string, index: number): Promise<unknown>;
  clear(): Promise<unknown>;
  newDocument(): Promise<unknown>;
  setTitle(value: string): Promise<unknown>;
  setDate(value: string): Promise<unknown>;
  setTime(value: string): Promise<unknown>;
  preview(id: string): Promise<unknown>;
  append(): Promise<unknown>;
  generate(): Promise<unknown>;
  schedule(): Promise<unknown>;
  save(): Promise<unknown>;
  exportM3u8(): Promise<unknown>;
  open(): Promise<unknown>;
  openSaved(path: string): Promise<unknown>;
  confirm(text: string): Promise<boolean>;
}

export interface PlaylistWorkspaceProps {
  windowed: boolean;
  media: readonly MediaItem[];
  document: PreparationPlaylist;
  savedPlaylists: readonly RecentPlaylist[];
  previewingId: string | null;
  desktop: boolean;
  actions: WorkspaceActions;
  notice: string | null;
  error: string | null;
  headerActions?: ReactNode;
  onClose: () => void;
}

// A pointer drag: a library item or a draft row, shown beside the pointer once it has moved 5 pixels.
interface DragState {
  kind: 'media' | 'row';
  id: string;
  label: string;
  x: number;
  y: number;
  target: number | null;
}

export function PlaylistWorkspace(props: PlaylistWorkspaceProps) {
  const { t } = useUiLanguage();
  const { document: doc, media, actions } = props;
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<MediaItem | null>(null);
  const [chosenSaved, setChosenSaved] = useState('');
  const [title, setTitle] = useState<string | null>(null);

  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return q === '' ? media : media.filter((m) => catalogSearchText(m).includes(q));
  }, [media, query]);
  const total = totalDurationMs(doc.entries);
  const exportable = doc.entries.some((e) => (e.kind === 'track' || e.kind === 'loop') && !!entryMedia(e)?.nativePath);
  const askFirst = async (text: string, run: () => Promise<unknown>) => {
    if (doc.entries.length > 0 && !(await actions.confirm(t(text)))) return;
    await run();
  };
  const musicList = useRef<HTMLDivElement>(null);
  const draftList = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  // The insertion index in the draft under the pointer (the end over the list's empty part), or null
  // outside the draft list.
  const dropTarget = (x: number, y: number): number | null =>
    draftDropIndex(document.elementFromPoint(x, y), draftList.current, y, doc.entries.length);
  const beginDrag = (event: React.PointerEvent, kind: DragState['kind'], id: string, label: string) => {
    if (event.button !== 0 || !event.isPrimary) return;
    if ((event.target as HTMLElement).closest('button, input, select, textarea, a')) return;
    const origin = { x: event.clientX, y: event.clientY };
    const pointer = event.pointerId;
    let started = false;
    const scroller = new EdgeScroller({
      setInterval: (run, ms) => window.setInterval(run, ms),
      clearInterval: (timer) => window.clearInterval(timer),
      scroll: ({ x, y }) => {
        let moved = false;
        for (const [list, edge] of [
          [musicList.current, MUSIC_EDGE],
          [draftList.current, DRAFT_EDGE],
        ] as const) {
          if (!list) continue;
          const box = list.getBoundingClientRect();
          if (x < box.left || x > box.right) continue;
          const before = list.scrollTop;
          list.scrollTop += edgeScrollStep(y, box.top, box.bottom, edge);
          moved ||= list.scrollTop !== before;
        }
        return moved;
      },
      onScrolled: ({ x, y }) => setDrag({ kind, id, label, x, y, target: dropTarget(x, y) }),
    });
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointer) return;
      if (!started && !dragStarted(origin, { x: e.clientX, y: e.clientY })) return;
      started = true;
      scroller.hold({ x: e.clientX, y: e.clientY });
      setDrag({ kind, id, label, x: e.clientX, y: e.clientY, target: dropTarget(e.clientX, e.clientY) });
    };
    const end = (e: PointerEvent) => {
      if (e.pointerId !== pointer) return;
      scroller.stop();
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      setDrag(null);
      if (!started || e.type === 'pointercancel') return;
      // The click that ends a drag is not a click on what lies under the pointer.
      const swallow = (c: MouseEvent) => {
        c.stopPropagation();
        c.preventDefault();
      };
      window.addEventListener('click', swallow, { capture: true, once: true });
      window.setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
      const target = dropTarget(e.clientX, e.clientY);
      if (target === null) return;
      if (kind === 'media') void actions.addMedia([id], target);
      else void actions.move(id, target);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };

  return (
    <section className={`playlist-workspace${props.windowed ? ' windowed' : ''}`} aria-label={t('Редактор плейлистов')}>
      <header className="playlist-workspace-header">
        <div>
          <h2>{t('Редактор плейлистов')}</h2>
          <p>{t('База слева → отдельный плейлист справа. Текущий эфир не меняется.')}</p>
        </div>
        <div className="playlist-header-actions">
          {props.headerActions}
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={props.onClose}>
            <X size={16} />
          </button>
        </div>
      </header>
      <div className="playlist-library-bar">
        <button
          type="button"
          onClick={() =>
            void askFirst(
              'Создать новый черновик? Сначала сохраните нужный плейлист в файл. Эфир не изменится.',
              actions.newDocument,
            )
          }
        >
          <ListPlus size={15} />
          {t('Новый плейлист')}
        </button>
        <label>
          <span>{t('Сохранённые плейлисты')}</span>
          <select value={chosenSaved} onChange={(e) => setChosenSaved(e.target.value)}>
            <option value="">{t('Выберите сохранённый плейлист…')}</option>
            {props.savedPlaylists.map((p) => (
              <option key={p.path} value={p.path}>
                {[p.title, p.plannedDate, String(p.count)].join(' · ')}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          disabled={chosenSaved === ''}
          onClick={() =>
            void askFirst(
              'Открыть другой плейлист вместо текущего черновика? Эфир не изменится. Сначала сохраните нужные правки.',
              () => actions.openSaved(chosenSaved),
            )
          }
        >
          {t('Открыть выбранный')}
        </button>
      </div>
      <div className="playlist-columns">
        <div className="playlist-music">
          <div className="playlist-column-title">
            <strong>{t('Музыкальная база')}</strong>
            <span>{shown.length}</span>
          </div>
          <input
            type="search"
            className="playlist-search"
            placeholder={t('Исполнитель, название, альбом или тег')}
            aria-label={t('Исполнитель, название, альбом или тег')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <div className="playlist-scroll" data-testid="playlist-music-list" ref={musicList}>
            {shown.length === 0 ? (
              <p className="playlist-empty">{t('Ничего не найдено. Измените поиск или добавьте музыку в базу.')}</p>
            ) : (
              <VirtualList
                items={shown}
                rowHeight={40}
                rowKey={(m) => m.id}
                render={(m) => (
                  <div
                    className={`playlist-music-row${selected?.id === m.id ? ' selected' : ''}`}
                    onPointerDown={(e) => beginDrag(e, 'media', m.id, `${m.artist} — ${m.title}`)}
                    onClick={() => setSelected(m)}
                    onDoubleClick={() => void actions.addMedia([m.id])}
                    data-media-id={m.id}
                  >
                    <span className="playlist-row-title">{`${m.artist} — ${m.title}`}</span>
                    <span className="playlist-row-duration">{formatDuration(m.durationMs)}</span>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('Предпрослушать')}
                      disabled={m.availability === 'missing' || !m.nativePath}
                      aria-pressed={props.previewingId === m.id}
                      onClick={(e) => {
                        e.stopPropagation();
                        void actions.preview(m.id);
                      }}
                    >
                      <Headphones size={14} />
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('Добавить в подготовку')}
                      title={t('Добавить в подготовку')}
                      onClick={(e) => {
                        e.stopPropagation();
                        void actions.addMedia([m.id]);
                      }}
                    >
                      <ArrowRight size={14} />
                    </button>
                  </div>
                )}
              />
            )}
          </div>
          <p className="playlist-tip">
            {t('Перетащите трек вправо, дважды нажмите на строку или используйте стрелку →.')}
          </p>
        </div>
        <div className="playlist-draft">
          <div className="playlist-column-title">
            <strong>{t('Подготовка плейлиста')}</strong>
            <span className="playlist-off-air">{t('Не в эфире')}</span>
          </div>
          <div className="playlist-fields">
            <label className="wide">
              <span>{t('Название плейлиста')}</span>
              <input
                maxLength={160}
                value={title ?? doc.title}
                onChange={(e) => setTitle(e.target.value)}
                onBlur={() => {
                  if (title !== null && title !== doc.title) void actions.setTitle(title);
                  setTitle(null);
                }}
              />
            </label>
            <label>
              <span>{t('Дата запуска')}</span>
              <DateField value={doc.plannedDate} onChange={(value) => void actions.setDate(value)} />
            </label>
            <label>
              <span>{t('Время · чч:мм')}</span>
              <input type="time" value={doc.plannedTime} onChange={(e) => void actions.setTime(e.target.value)} />
            </label>
          </div>
          <div className="playlist-draft-actions">
            <button type="button" onClick={() => void actions.generate()}>
              <Sparkles size={15} />
              {t('Генератор')}
            </button>
            <button
              type="button"
              disabled={doc.entries.length === 0 || !props.desktop}
              onClick={() => void actions.schedule()}
            >
              <CalendarClock size={15} />
              {t('Назначить запуск')}
            </button>
            <button
              type="button"
              onClick={() =>
                void askFirst(
                  'Заменить подготовленный плейлист содержимым файла? Эфирный плейлист не изменится.',
                  actions.open,
                )
              }
            >
              <FolderOpen size={15} />
              {t('Открыть')}
            </button>
            <button type="button" onClick={() => void actions.save()}>
              <Save size={15} />
              {t('Сохранить')}
            </button>
            <button
              type="button"
              disabled={!exportable}
              title={t('Экспортировать локальные треки в M3U8 (без переходов и команд)')}
              aria-label={t('Экспортировать локальные треки в M3U8 (без переходов и команд)')}
              onClick={() => void actions.exportM3u8()}
            >
              <FileDown size={15} />
              M3U8
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label={t('Очистить')}
              disabled={doc.entries.length === 0}
              onClick={() =>
                void askFirst('Очистить только подготовленный плейлист? Эфир останется без изменений.', actions.clear)
              }
            >
              <Trash2 size={15} />
            </button>
          </div>
          <p className="playlist-help">
            {t(
              'Дата и время здесь — план. Для автоматического запуска нажмите «Назначить запуск» и сохраните расписание.',
            )}
          </p>
          <div className="playlist-scroll" data-testid="playlist-draft-list" data-draft-list ref={draftList}>
            <VirtualList
              items={doc.entries}
              rowHeight={36}
              rowKey={(e) => e.id}
              render={(entry, index) => {
                const m = entryMedia(entry);
                return (
                  <div
                    className={`playlist-draft-row${drag?.target === index ? ' drop-before' : ''}${
                      drag?.kind === 'row' && drag.id === entry.id ? ' dragging' : ''
                    }`}
                    data-entry-id={entry.id}
                    data-entry-index={index}
                    onPointerDown={(e) => beginDrag(e, 'row', entry.id, t(entryTitle(entry)))}
                  >
                    <GripVertical size={14} className="playlist-grip" />
                    <span className="playlist-row-number">{index + 1}</span>
                    <span className="playlist-row-title">{t(entryTitle(entry))}</span>
                    <span className="playlist-row-duration">{formatDuration(entryDurationMs(entry))}</span>
                    {m && (
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={t('Предпрослушать')}
                        onClick={() => void actions.preview(entry.id)}
                      >
                        <Headphones size={14} />
                      </button>
                    )}
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('Выше')}
                      disabled={index === 0}
                      onClick={() => void actions.move(entry.id, index - 1)}
                    >
                      <ArrowUp size={14} />
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('Ниже')}
                      disabled={index === doc.entries.length - 1}
                      onClick={() => void actions.move(entry.id, index + 2)}
                    >
                      <ArrowDown size={14} />
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('Удалить')}
                      onClick={() => void actions.remove(entry.id)}
                    >
                      <X size={14} />
                    </button>
                  </div>
                );
              }}
            />
            <div className={`playlist-drop-end${drag?.target === doc.entries.length ? ' drop-before' : ''}`}>
              {doc.entries.length === 0
                ? t('Перетащите треки сюда или добавьте выбранный файл')
                : t('Перетащите сюда, чтобы добавить в конец')}
            </div>
          </div>
          <footer className="playlist-footer">
            <span data-testid="playlist-draft-summary">{`${doc.entries.length} · ${formatDuration(total)}`}</span>
            <button
              type="button"
              disabled={!selected}
              title={
                selected
                  ? t('В черновик: {0} — {1}', { 0: selected.artist, 1: selected.title })
                  : t('Выберите трек в медиатеке')
              }
              onClick={() => selected && void actions.addMedia([selected.id])}
            >
              {t('Выбранный трек в черновик')}
            </button>
            <button
              type="button"
              className="primary"
              disabled={doc.entries.length === 0}
              onClick={() => void actions.append()}
            >
              <Send size={15} />
              {t('В конец эфира')}
            </button>
          </footer>
          {(props.notice || props.error) && (
            <p role={props.error ? 'alert' : 'status'} className={props.error ? 'playlist-error' : 'playlist-notice'}>
              {t(props.error ?? props.notice!)}
            </p>
          )}
        </div>
      </div>
      {drag && (
        <div className="playlist-drag-label" style={{ left: drag.x + 12, top: drag.y + 12 }} aria-hidden="true">
          {drag.label}
        </div>
      )}
    </section>
  );
}
