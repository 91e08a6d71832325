// The music database screen: folders and exclusions, tag filter, search, state filter and sort over
// the whole library, the drawn window of table rows, selection, bulk tags and the analysis bar. Shown
// in the database window (fed by snapshots) and, in a plain browser, as a dialog of the main window.
import {
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
} from 'react';
import {
  Headphones,
  ListPlus,
  Maximize2,
  Minimize2,
  Plus,
  RefreshCw,
  Search,
  Settings2,
  Trash2,
  X,
} from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import type { AnalysisSnapshot } from '../library/analysisQueue';
import { normalizeCatalogPath, type MediaItem } from '../library/mediaItem';
import {
  analysisStatusText,
  bpmSourceText,
  defaultTagSuggestions,
  formatTrackDuration,
  keySourceText,
} from '../library/metadata';
import type { DatabaseManagerSnapshot } from './catalogDraft';
import { CatalogFoldersPanel, type FolderOperations } from './CatalogFoldersPanel';
import {
  DATABASE_SORTS,
  DEFAULT_VISIBLE_HEIGHT,
  HEADER_HEIGHT,
  ROW_HEIGHT,
  STATE_FILTERS,
  allShownSelected,
  analysisBarText,
  bulkTagUpdates,
  clickSelection,
  databaseSearch,
  formatLastPlayed,
  retryTargets,
  resortDatabaseItems,
  searchDatabase,
  suggestedTags,
  tableWindow,
  toggleAll,
  toggleOne,
  warmSearchTexts,
  type DatabaseMatch,
  type DatabaseSort,
  type SortedItems,
  type Selection,
  type StateFilter,
} from './databaseModel';
import { displayPathText } from '../../shared/pathText';
import '../library/mediaList.css';
import './database.css';

export interface MusicDatabaseProps extends FolderOperations {
  items: readonly MediaItem[];
  manager: DatabaseManagerSnapshot;
  analysis: AnalysisSnapshot;
  windowed: boolean;
  inert?: boolean;
  headerActions?: ReactNode;
  onClose(): void;
  onProperties(item: MediaItem): void;
  onPrelisten(item: MediaItem): void;
  onAddTracks(items: MediaItem[]): void;
  onRemoveTracks(items: MediaItem[]): void;
  onAddFiles(): void;
  onAnalyze(items: MediaItem[]): void;
  onPauseAnalysis(): void;
  onResumeAnalysis(): void;
  onUpdateMany(updates: { id: string; patch: { tags: string[] } }[]): void;
  // Answers whether the files could be excluded (stored); the window's answer is always yes.
  excludeFiles(paths: string[]): boolean | Promise<boolean>;
}

const COLUMNS: readonly [string, number | null][] = [
  ['', 32],
  ['Исполнитель — название', null],
  ['BPM', 62],
  ['Тон.', 60],
  ['Длит.', 60],
  ['Качество', 88],
  ['Анализ', 154],
  ['Теги', 138],
  ['Играло', 58],
  ['Последний запуск', 120],
  ['', 64],
];

export function MusicDatabase(props: MusicDatabaseProps) {
  const { items, manager, analysis, windowed } = props;
  const { t } = useUiLanguage();
  const [query, setQuery] = useState('');
  const deferredQuery = useDeferredValue(query);
  const [requiredTags, setRequiredTags] = useState<string[]>([]);
  const [filter, setFilter] = useState<StateFilter>('all');
  const [sort, setSort] = useState<DatabaseSort>('artist');
  const [selection, setSelection] = useState<Selection>({ ids: new Set(), anchor: null });
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [bulkTag, setBulkTag] = useState('');
  const [foldersShown, setFoldersShown] = useState(true);
  const [fullScreen, setFullScreen] = useState(false);
  const [view, setView] = useState({ scroll: 0, height: DEFAULT_VISIBLE_HEIGHT });
  const scroller = useRef<HTMLDivElement>(null);

  // Sorted once per library and sort, from the last order of that sort (a new snapshot changes few
  // items); the search and filters then only pick from that order.
  const orders = useRef(new Map<DatabaseSort, SortedItems>());
  const sorted = useMemo(() => {
    const next = resortDatabaseItems(orders.current.get(sort) ?? null, items, sort);
    orders.current.set(sort, next);
    return next.rows;
  }, [items, sort]);
  // The search texts are made while the presenter looks, so that the first key finds them made.
  useEffect(() => {
    let cancelled = false;
    void warmSearchTexts(items, () => cancelled);
    return () => {
      cancelled = true;
    };
  }, [items]);
  const search = useMemo(() => databaseSearch(sorted), [sorted]);
  // The last result, so that a longer search looks only through the rows the shorter one matched.
  const lastMatch = useRef<DatabaseMatch | null>(null);
  const rows = useMemo(() => {
    const match = searchDatabase(search, deferredQuery, requiredTags, filter, lastMatch.current);
    lastMatch.current = match;
    return match.rows;
  }, [search, deferredQuery, requiredTags, filter]);
  const suggestions = useMemo(
    () => suggestedTags(manager.tagVocabulary, items, defaultTagSuggestions),
    [manager.tagVocabulary, items],
  );
  const active = useMemo(() => new Set(analysis.activeKeys), [analysis.activeKeys]);
  const selected = useMemo(() => items.filter((m) => selection.ids.has(m.id)), [items, selection.ids]);

  // A new question starts at the top of the table.
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setView((v) => ({ ...v, scroll: 0 }));
  }, [deferredQuery, requiredTags, filter, sort]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const next = { scroll: el.scrollTop, height: Math.max(1, el.clientHeight || DEFAULT_VISIBLE_HEIGHT) };
      setView((old) => (old.scroll === next.scroll && old.height === next.height ? old : next));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    el.addEventListener('scroll', schedule, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(el);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      el.removeEventListener('scroll', schedule);
      observer?.disconnect();
    };
  }, []);

  const win = tableWindow(rows.length, view.scroll, view.height);
  const drawn = rows.slice(win.first, win.end);
  const allTicked = allShownSelected(selection.ids, rows);

  const onRowClick = (event: MouseEvent, item: MediaItem) => {
    setSelection((s) =>
      clickSelection(s, rows, item.id, { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey }),
    );
    setConfirmRemove(false);
  };

  const remove = async () => {
    const paths = selected.map((m) => m.nativePath).filter((p): p is string => !!p);
    if (!(await props.excludeFiles(paths))) return;
    props.onRemoveTracks(selected);
    setSelection({ ids: new Set(), anchor: null });
    setConfirmRemove(false);
  };

  const addBulkTag = () => {
    const updates = bulkTagUpdates(items, selection.ids, bulkTag);
    if (updates && updates.length > 0) props.onUpdateMany(updates);
    setBulkTag('');
  };

  const propertiesHint = windowed
    ? 'Свойства откроются в главном окне. Вернуться к отдельной базе: кнопка «База»'
    : 'Свойства трека';
  const hasSelection = selection.ids.size > 0;

  const body = (
    <section
      className={`music-database${windowed ? ' windowed' : ' settings-dialog'}${fullScreen ? ' full-screen' : ''}`}
      role={windowed ? 'region' : 'dialog'}
      aria-modal={windowed ? undefined : true}
      aria-label={t('Музыкальная база')}
      inert={props.inert || undefined}
    >
      <header className="dialog-header music-database-header">
        <div>
          <h2>{t('Музыкальная база')}</h2>
          <p>{t('Папки, анализ и теги · аудиофайлы остаются на своих местах')}</p>
        </div>
        <div className="music-database-header-actions">
          {props.headerActions}
          {!windowed && (
            <button
              type="button"
              className="icon-button"
              title={t(fullScreen ? 'Вернуть размер' : 'На весь экран')}
              aria-label={t(fullScreen ? 'Вернуть размер' : 'На весь экран')}
              onClick={() => setFullScreen((f) => !f)}
            >
              {fullScreen ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
            </button>
          )}
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={props.onClose}>
            <X size={17} />
          </button>
        </div>
      </header>
      <div className={`music-database-body${foldersShown ? '' : ' folders-hidden'}`}>
        {foldersShown && (
          <aside className="music-database-side">
            <CatalogFoldersPanel
              items={items}
              manager={manager}
              expanded
              addFolder={props.addFolder}
              removeFolder={props.removeFolder}
              rescan={props.rescan}
              excludeFolder={props.excludeFolder}
              restoreExclusion={props.restoreExclusion}
              restoreExcluded={props.restoreExcluded}
              setAutoScan={props.setAutoScan}
            />
            <div className="tag-filter">
              <strong>{t('Фильтр по тегам')}</strong>
              <small>{t('Если выбрано несколько — нужны все теги.')}</small>
              <div className="tag-chips">
                {suggestions.map((tag) => {
                  const on = requiredTags.some((r) => r.toLowerCase() === tag.toLowerCase());
                  return (
                    <button
                      key={tag}
                      type="button"
                      className={`tag-chip${on ? ' active' : ''}`}
                      aria-pressed={on}
                      onClick={() =>
                        setRequiredTags((r) =>
                          on ? r.filter((x) => x.toLowerCase() !== tag.toLowerCase()) : [...r, tag],
                        )
                      }
                    >
                      {tag}
                    </button>
                  );
                })}
              </div>
              {requiredTags.length > 0 && (
                <button type="button" className="secondary" onClick={() => setRequiredTags([])}>
                  {t('Сбросить теги')}
                </button>
              )}
            </div>
          </aside>
        )}
        <div className="music-database-main">
          <div className="music-database-toolbar">
            <button type="button" className="secondary" onClick={() => setFoldersShown((s) => !s)}>
              <Settings2 size={14} />
              {t('Папки и теги')}
            </button>
            <button type="button" className="secondary" onClick={props.onAddFiles}>
              <Plus size={14} />
              {t('Добавить файлы')}
            </button>
            <button
              type="button"
              className="secondary"
              disabled={!hasSelection}
              onClick={() => props.onAddTracks(selected)}
            >
              <ListPlus size={14} />
              {t('В плейлист')}
            </button>
            <button
              type="button"
              className="secondary"
              disabled={!hasSelection}
              onClick={() => props.onAnalyze(selected)}
            >
              <RefreshCw size={14} />
              {t('Анализировать')}
            </button>
            <button
              type="button"
              className="secondary danger"
              disabled={!hasSelection}
              onClick={() => setConfirmRemove(true)}
            >
              <Trash2 size={14} />
              {t('Из базы')}
            </button>
          </div>
          <div className="music-database-search">
            <label className="search-field">
              <Search size={14} />
              <input
                type="search"
                value={query}
                placeholder={t('Исполнитель, трек, альбом, тег…')}
                aria-label={t('Исполнитель, трек, альбом, тег…')}
                onChange={(e) => setQuery(e.target.value)}
              />
            </label>
            <select value={filter} aria-label={t('Анализ')} onChange={(e) => setFilter(e.target.value as StateFilter)}>
              {STATE_FILTERS.map(([value, label]) => (
                <option key={value} value={value}>
                  {t(label)}
                </option>
              ))}
            </select>
            <select value={sort} aria-label={t('Сортировка')} onChange={(e) => setSort(e.target.value as DatabaseSort)}>
              {DATABASE_SORTS.map(([value, label]) => (
                <option key={value} value={value}>
                  {t(label)}
                </option>
              ))}
            </select>
          </div>
          <div className="music-database-analysis" role="status">
            <span>
              {analysisBarText(analysis)
                .map((part) => t(part.text, part.values))
                .join('')}
            </span>
            <button
              type="button"
              className="secondary"
              onClick={analysis.paused ? props.onResumeAnalysis : props.onPauseAnalysis}
            >
              {t(analysis.paused ? 'Продолжить' : 'Пауза')}
            </button>
            <button type="button" className="secondary" onClick={() => props.onAnalyze(retryTargets(items))}>
              {t('Повторить незавершённые')}
            </button>
          </div>
          {confirmRemove && (
            <div className="music-database-confirm" role="alert">
              <span>
                {t('Удалить из базы ') +
                  selection.ids.size +
                  t(' записей? Файлы и эфирный плейлист сохранятся. Автопроверка не вернёт удалённые записи.')}
              </span>
              <button type="button" className="primary" onClick={() => void remove()}>
                {t('Удалить из базы')}
              </button>
              <button type="button" className="secondary" onClick={() => setConfirmRemove(false)}>
                {t('Отмена')}
              </button>
            </div>
          )}
          <div className="music-database-table-scroll" ref={scroller} data-testid="music-database-scroll">
            <table className="music-database-table" data-rows={rows.length} data-drawn={drawn.length}>
              <colgroup>
                {COLUMNS.map(([, width], i) => (
                  <col key={i} style={width === null ? undefined : { width }} />
                ))}
              </colgroup>
              <thead style={{ height: HEADER_HEIGHT }}>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      checked={allTicked}
                      aria-label={t('Выбрать все')}
                      onChange={() => setSelection((s) => toggleAll(s, rows))}
                    />
                  </th>
                  {COLUMNS.slice(1).map(([label], i) => (
                    <th key={i}>{label === '' ? '' : t(label)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {win.before > 0 && (
                  <tr className="spacer" style={{ height: win.before }}>
                    <td colSpan={COLUMNS.length} />
                  </tr>
                )}
                {drawn.map((m) => {
                  const on = selection.ids.has(m.id);
                  const analysing = active.has(normalizeCatalogPath(m.nativePath ?? m.path));
                  const name = `${m.artist} — ${m.title}`;
                  const key = keySourceText(m);
                  return (
                    <tr
                      key={m.id}
                      className={on ? 'selected' : undefined}
                      style={{ height: ROW_HEIGHT }}
                      data-id={m.id}
                      onClick={(e) => onRowClick(e, m)}
                      onDoubleClick={() => props.onProperties(m)}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setSelection({ ids: new Set([m.id]), anchor: m.id });
                        props.onProperties(m);
                      }}
                    >
                      <td onClick={(e) => e.stopPropagation()}>
                        <input
                          type="checkbox"
                          checked={on}
                          aria-label={name}
                          onChange={() => setSelection((s) => toggleOne(s, m.id))}
                        />
                      </td>
                      <td className="name-cell" title={`${name}\n${displayPathText(m.nativePath ?? m.path)}`}>
                        {name}
                      </td>
                      <td title={t(bpmSourceText(m))}>
                        {m.bpm !== undefined ? `${m.bpm}${m.bpmSource === 'analysis' ? ' ≈' : ''}` : '—'}
                      </td>
                      <td
                        title={t(key.text, {
                          0:
                            key.score === null
                              ? ''
                              : t(' · оценка алгоритма {0} (не вероятность точности)', { 0: key.score }),
                        })}
                      >
                        {(m.camelotKey ?? m.musicalKey ?? '—') + (m.keyEstimated ? ' ≈' : '')}
                      </td>
                      <td>{formatTrackDuration(m.durationMs)}</td>
                      <td>{m.codec + (m.sourceBitrateKbps ? ` ${m.sourceBitrateKbps}k` : '')}</td>
                      <td title={m.analysisError}>{t(analysisStatusText(m, analysing))}</td>
                      <td>{m.tags && m.tags.length > 0 ? m.tags.join(', ') : '—'}</td>
                      <td>{m.playCount ?? 0}</td>
                      <td className="last-played-cell">{formatLastPlayed(m.lastPlayedAt)}</td>
                      <td className="row-actions" onClick={(e) => e.stopPropagation()}>
                        <button
                          type="button"
                          className="icon-button"
                          aria-label={t('Предпрослушать {0}', { 0: name })}
                          title={t('Предпрослушать {0}', { 0: name })}
                          onClick={() => props.onPrelisten(m)}
                        >
                          <Headphones size={14} />
                        </button>
                        <button
                          type="button"
                          className="icon-button"
                          aria-label={t('Свойства {0}', { 0: name })}
                          title={t(propertiesHint)}
                          onClick={() => props.onProperties(m)}
                        >
                          <Settings2 size={14} />
                        </button>
                      </td>
                    </tr>
                  );
                })}
                {win.after > 0 && (
                  <tr className="spacer" style={{ height: win.after }}>
                    <td colSpan={COLUMNS.length} />
                  </tr>
                )}
              </tbody>
            </table>
            {rows.length === 0 && (
              <p className="music-database-empty">
                {t(
                  items.length > 0
                    ? 'Нет треков по выбранным условиям.'
                    : 'Добавьте музыкальные папки слева или отдельные файлы.',
                )}
              </p>
            )}
          </div>
          <footer className="music-database-footer">
            <span>{t('Выбрано: ') + selection.ids.size}</span>
            <input
              type="text"
              list="music-database-tags"
              value={bulkTag}
              placeholder={t('Добавить общий тег…')}
              aria-label={t('Добавить общий тег…')}
              disabled={!hasSelection}
              onChange={(e) => setBulkTag(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') addBulkTag();
              }}
            />
            <datalist id="music-database-tags">
              {suggestions.map((tag) => (
                <option key={tag} value={tag} />
              ))}
            </datalist>
            <button type="button" className="secondary" disabled={!hasSelection} onClick={addBulkTag}>
              {t('Добавить тег')}
            </button>
            <span className="dialog-action-spacer" />
            <span data-testid="music-database-count">{t('Показано ') + rows.length + t(' из ') + items.length}</span>
          </footer>
        </div>
      </div>
    </section>
  );

  if (windowed) return body;
  return (
    <div
      className="modal-backdrop"
      role="presentation"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      {body}
    </div>
  );
}
