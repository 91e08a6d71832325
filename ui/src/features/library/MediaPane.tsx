// The media pane of the main window: the library view with its search, kind filter and sort, the
// analysis status line, the windowed list of items with their pre-listen and add buttons, the pane
// menu and the file-availability dialog; the computer tab shows the computer browser.
import {
  memo,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import {
  AudioLines,
  Disc3,
  FilePlus2,
  FolderOpen,
  Headphones,
  Library,
  Menu,
  Mic,
  Music,
  Plus,
  Search,
  X,
} from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { ComputerBrowser } from './ComputerBrowser';
import type { MediaItem } from './mediaItem';
import { normalizeCatalogPath } from './mediaItem';
import {
  KIND_FILTERS,
  NO_MEDIA_FOLDER,
  SORT_ORDERS,
  paneSearch,
  resortPaneItems,
  searchPane,
  qualityText,
  rowTitle,
  statusLine,
  type KindFilter,
  type PaneMatch,
  type PaneTab,
  type SortedPaneItems,
  type SortOrder,
} from './mediaPaneModel';
import { formatTrackDuration } from './metadata';
import { AUDIO_EXTENSIONS, type StudioLibrary } from './useStudioLibrary';
import { VirtualList } from './VirtualList';
import '../onair/playlistTable.css';
import './mediaList.css';
import './library.css';
import { keyIs } from '../../shared/keys';
import { displayPathText } from '../../shared/pathText';

export interface MediaPaneProps {
  library: StudioLibrary;
  largeText?: boolean;
  selectedId: string | null;
  onSelect(item: MediaItem): void;
  // Pre-listening through the studio's player; pressing a row starts dragging it to the playlist.
  onPrelisten(item: MediaItem): void;
  onDragStart(event: PointerEvent, item: MediaItem): void;
  // Where the computer tab's "add" inserts: after the selected playlist row (none: at the end).
  playlistInsertIndex: number | undefined;
  onOpenPlaylistEditor(): void;
  onOpenCatalogFolders(): void;
  onOpenProperties(item: MediaItem): void;
  onOpenDatabase(): void;
  onStationSettings(): void;
  onHide(): void;
  // The pane's tab, which the studio holds, and what the jingles tab shows.
  tab: PaneTab;
  onTab(tab: PaneTab): void;
  jingles: ReactNode;
}

const TABS: readonly [PaneTab, string][] = [
  ['jingles', 'Джинглы'],
  ['computer', 'Компьютер'],
  ['library', 'База'],
  ['cloud', 'Velvicast'],
];

function KindIcon({ kind }: { kind: MediaItem['kind'] }) {
  if (kind === 'jingle') return <Disc3 size={15} className="media-icon jingle" />;
  if (kind === 'bed') return <AudioLines size={15} className="media-icon bed" />;
  if (kind === 'voice') return <Mic size={15} className="media-icon" />;
  return <Music size={15} className="media-icon" />;
}

// Drawn again only when what it shows changes: the studio's root renders every second (clock, status
// answers), and a station's library has tens of thousands of items.
export const MediaPane = memo(function MediaPane(props: MediaPaneProps) {
  const { library, largeText, selectedId } = props;
  const { t } = useUiLanguage();
  const { tab, onTab: setTab } = props;
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState<KindFilter>('all');
  const [sort, setSort] = useState<SortOrder>('title');
  const [menuOpen, setMenuOpen] = useState(false);
  const [auditOpen, setAuditOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  // The rows' actions read the latest props, so the rows need not be drawn again when a callback is new.
  const latest = useRef(props);
  latest.current = props;

  const items = library.studio.library;
  const { analysis, cacheHits } = library.catalog;
  const active = useMemo(() => new Set(analysis.activeKeys), [analysis.activeKeys]);
  // From the last order of the same sort: a library change (one file analysed) touches few items.
  const orders = useRef(new Map<SortOrder, SortedPaneItems>());
  const sorted = useMemo(() => {
    const next = resortPaneItems(orders.current.get(sort) ?? null, items, sort);
    orders.current.set(sort, next);
    return paneSearch(next.rows);
  }, [items, sort]);
  // The field shows each key at once; the list follows as soon as the page is free.
  const shownSearch = useDeferredValue(search);
  const shownKind = useDeferredValue(kind);
  const lastMatch = useRef<PaneMatch | null>(null);
  const rows = useMemo(() => {
    lastMatch.current = searchPane(sorted, shownSearch, shownKind, lastMatch.current);
    return lastMatch.current.rows;
  }, [sorted, shownSearch, shownKind]);
  const status = useMemo(() => statusLine(items, analysis, cacheHits), [items, analysis, cacheHits]);
  const missingCount = useMemo(() => items.reduce((n, m) => n + (m.availability === 'missing' ? 1 : 0), 0), [items]);
  const selected = useMemo(() => items.find((m) => m.id === selectedId) ?? null, [items, selectedId]);
  const folderLabel = library.mediaFolder ?? t(NO_MEDIA_FOLDER);
  const actions = useMemo<RowActions>(
    () => ({
      select: (item) => latest.current.onSelect(item),
      add: (item) => latest.current.library.addToPlaylist([item]),
      addOrRelink: (item) => {
        const lib = latest.current.library;
        if (item.availability === 'missing') void lib.relinkMediaFile(item);
        else lib.addToPlaylist([item]);
      },
      properties: (item) => {
        latest.current.onSelect(item);
        latest.current.onOpenProperties(item);
      },
      prelisten: (item) => latest.current.onPrelisten(item),
      drag: (event, item) => latest.current.onDragStart(event, item),
    }),
    [],
  );

  useEffect(() => {
    if (!menuOpen) return;
    const close = (e: globalThis.PointerEvent) => {
      const target = e.target as Node;
      if (menu.current && !menu.current.contains(target) && !menuBox.current?.contains(target)) setMenuOpen(false);
    };
    // Laid out against the window, the menu would be left where the button was.
    const shut = () => setMenuOpen(false);
    window.addEventListener('pointerdown', close);
    window.addEventListener('resize', shut);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('resize', shut);
    };
  }, [menuOpen]);

  // The menu is drawn over the whole studio, under the button's right edge, and kept inside the window: in
  // a short window the pane can be lower than the menu, whose last entries it would cut off.
  useLayoutEffect(() => {
    const box = menuBox.current;
    const anchor = menu.current?.getBoundingClientRect();
    if (!menuOpen || !box || !anchor) return;
    const margin = 6;
    box.style.maxHeight = `${Math.max(0, innerHeight - 2 * margin)}px`;
    const height = box.offsetHeight;
    box.style.top = `${Math.max(margin, Math.min(anchor.bottom, innerHeight - margin - height))}px`;
    box.style.right = `${Math.max(margin, innerWidth - anchor.right + 4)}px`;
  }, [menuOpen]);

  const menuEntry = (label: string, action: (() => void) | undefined, badge?: number, hint?: string) => (
    <button
      type="button"
      title={hint ? t(hint) : undefined}
      disabled={!action}
      onClick={() => {
        setMenuOpen(false);
        action?.();
      }}
    >
      {t(label)}
      {badge ? <small className="media-menu-badge">{badge}</small> : null}
    </button>
  );

  const rowHeight = largeText ? 34 : 28;

  const pathLine =
    tab === 'library'
      ? t('Все добавленные и сохранённые локальные файлы')
      : tab === 'cloud'
        ? t('Файлы на сервере вашей станции')
        : folderLabel;

  return (
    <aside className="media-pane" aria-label={t('Медиатека')}>
      <div className="pane-toolbar media-toolbar">
        <div className="pane-title">
          <Library size={16} />
          <span>{t('Медиатека')}</span>
        </div>
        <div className="media-toolbar-actions" ref={menu}>
          <button
            type="button"
            className="icon-button"
            title={t('Добавить файлы')}
            aria-label={t('Добавить файлы')}
            onClick={() => (library.catalog.desktopBuild ? void library.addFiles() : fileInput.current?.click())}
          >
            <FilePlus2 size={17} />
          </button>
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            accept={AUDIO_EXTENSIONS.map((e) => `.${e}`).join(',')}
            onChange={(e) => {
              library.addLocalFiles([...(e.target.files ?? [])]);
              e.target.value = '';
            }}
          />
          <button
            type="button"
            className={`icon-button${menuOpen ? ' active' : ''}`}
            title={t('Меню медиатеки')}
            aria-label={t('Меню медиатеки')}
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <Menu size={17} />
          </button>
          {menuOpen &&
            createPortal(
              <div className="media-menu" role="menu" ref={menuBox}>
                {menuEntry('Редактор плейлистов', props.onOpenPlaylistEditor)}
                {menuEntry('Папки музыкальной базы', props.onOpenCatalogFolders)}
                {menuEntry(
                  'Проверить доступность файлов',
                  library.catalog.desktopBuild
                    ? () => {
                        void library.checkMissingFiles();
                        setAuditOpen(true);
                      }
                    : undefined,
                  missingCount,
                )}
                {menuEntry(
                  'Повторить анализ выбранного файла',
                  selected ? () => library.reanalyse(selected) : undefined,
                  undefined,
                  'Заново измерить громкость, темп и границы тишины выбранного файла',
                )}
                {menuEntry(
                  'Свойства и теги выбранного файла',
                  selected ? () => props.onOpenProperties(selected) : undefined,
                )}
                {menuEntry('Скрыть медиатеку', props.onHide)}
              </div>,
              document.querySelector('.studio-shell') ?? document.body,
            )}
        </div>
      </div>
      <div className="media-tabs" role="tablist">
        {TABS.map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="tab"
            aria-selected={tab === value}
            className={tab === value ? 'active' : ''}
            onClick={() => setTab(value)}
          >
            {t(label)}
          </button>
        ))}
      </div>
      {tab === 'jingles' ? (
        props.jingles
      ) : tab === 'computer' ? (
        <ComputerBrowser
          library={items}
          onFolderToBase={props.onOpenCatalogFolders}
          onFile={(path, mode) => {
            const [added] = library.addPaths(
              [path],
              mode === 'add'
                ? { addToPlaylist: true, insertIndex: props.playlistInsertIndex }
                : { addToPlaylist: false },
            );
            if (!added) {
              library.showMessage({
                text: 'Файл исключён из базы. Снимите исключение в управлении музыкальной базой.',
              });
              return;
            }
            props.onSelect(added);
            if (mode === 'listen') props.onPrelisten(added);
          }}
          onDrag={(event, path) => {
            const [added] = library.addPaths([path]);
            if (added) props.onDragStart(event, added);
          }}
        />
      ) : (
        <>
          <div className="media-path" title={pathLine}>
            <FolderOpen size={14} />
            <span>{pathLine}</span>
          </div>
          {tab === 'cloud' ? (
            <div className="media-explanation">
              <strong>{t('Облачная библиотека · в разработке')}</strong>
              <p>
                {t(
                  'Пока используйте файлы с компьютера и музыкальную базу Zodudu. Подключение станции для LIVE работает отдельно.',
                )}
              </p>
              <button type="button" onClick={props.onStationSettings}>
                {t('Настройки станции')}
              </button>
            </div>
          ) : (
            <>
              <div className="media-search-row">
                <label className="search-field">
                  <Search size={14} />
                  <input
                    type="text"
                    value={search}
                    placeholder={t('Поиск')}
                    aria-label={t('Поиск по медиатеке')}
                    onChange={(e) => setSearch(e.target.value)}
                  />
                  {search !== '' && (
                    <button type="button" aria-label={t('Очистить поиск')} onClick={() => setSearch('')}>
                      <X size={13} />
                    </button>
                  )}
                </label>
                <select
                  value={kind}
                  aria-label={t('Тип материала')}
                  onChange={(e) => setKind(e.target.value as KindFilter)}
                >
                  {KIND_FILTERS.map(([value, label]) => (
                    <option key={value} value={value}>
                      {t(label)}
                    </option>
                  ))}
                </select>
                <select
                  value={sort}
                  aria-label={t('Сортировка')}
                  onChange={(e) => setSort(e.target.value as SortOrder)}
                >
                  {SORT_ORDERS.map(([value, label]) => (
                    <option key={value} value={value}>
                      {t(label)}
                    </option>
                  ))}
                </select>
              </div>
              <div className={`scan-summary${status.missing ? ' has-missing' : ''}`}>
                <span>{t(status.head.text, status.head.values)}</span>
                <small>
                  {status.counts}
                  {t(status.tail.text, status.tail.values)}
                </small>
              </div>
              <div className="media-list" role="listbox" aria-label={t('Медиатека')}>
                {items.length === 0 ? (
                  <div className="media-explanation">
                    <strong>{t('База пуста')}</strong>
                    <p>{t('Добавьте файлы или подключите музыкальные папки в управлении базой.')}</p>
                  </div>
                ) : (
                  <MediaRows
                    rows={rows}
                    rowHeight={rowHeight}
                    selectedId={selectedId}
                    active={active}
                    actions={actions}
                    resetKey={`${shownSearch}|${shownKind}|${sort}|${tab}|${library.mediaFolder}`}
                  />
                )}
              </div>
            </>
          )}
        </>
      )}
      {tab === 'jingles' ? null : tab === 'library' ? (
        <button type="button" className="scan-folder" data-prelisten-clear onClick={props.onOpenDatabase}>
          <Library size={14} />
          {t('Управление музыкальной базой')}
        </button>
      ) : (
        <button
          type="button"
          className="scan-folder"
          data-prelisten-clear
          disabled={tab === 'cloud'}
          onClick={() => void library.chooseMediaFolder()}
        >
          <FolderOpen size={14} />
          {t('Выбрать папку')}
        </button>
      )}
      {auditOpen &&
        // Over the whole studio: the pane is a layout of its own, which would hold a fixed dialog inside it.
        createPortal(
          <MediaAuditDialog library={library} onClose={() => setAuditOpen(false)} />,
          document.querySelector('.studio-shell') ?? document.body,
        )}
    </aside>
  );
});

interface RowActions {
  select(item: MediaItem): void;
  add(item: MediaItem): void;
  // A missing file is looked for; a present one goes to the playlist.
  addOrRelink(item: MediaItem): void;
  properties(item: MediaItem): void;
  prelisten(item: MediaItem): void;
  drag(event: PointerEvent, item: MediaItem): void;
}

interface MediaRowsProps {
  rows: readonly MediaItem[];
  rowHeight: number;
  selectedId: string | null;
  // The catalog keys being analysed now.
  active: ReadonlySet<string>;
  actions: RowActions;
  resetKey: string;
}

// The windowed list of items: only the rows in view are drawn, and only when the rows, the selection or
// the analysis change.
const MediaRows = memo(function MediaRows({ rows, rowHeight, selectedId, active, actions, resetKey }: MediaRowsProps) {
  const { t } = useUiLanguage();
  const renderRow = (item: MediaItem) => {
    const analysing = !!item.nativePath && active.has(normalizeCatalogPath(item.nativePath));
    const quality = qualityText(item, analysing);
    const title = rowTitle(item);
    const hint = [
      `${item.artist} — ${item.title}`,
      item.nativePath ?? item.path,
      item.analysisState === 'error'
        ? (item.album ?? t('Ошибка анализа'))
        : t('Перетащите в плейлист или дважды щёлкните'),
    ].join('\n');
    const tempo =
      item.bpm !== undefined
        ? `${Math.round(item.bpm)} BPM${item.bpmSource === 'analysis' ? t(' · приблизительно') : ''}`
        : t('BPM не определён');
    const classes = ['media-item'];
    if (item.id === selectedId) classes.push('selected-media');
    if (item.availability === 'missing') classes.push('missing-media');
    return (
      <div
        className={classes.join(' ')}
        role="option"
        aria-selected={item.id === selectedId}
        tabIndex={0}
        title={hint}
        style={{ height: rowHeight }}
        data-path={item.nativePath ?? item.path}
        onClick={() => actions.select(item)}
        onDoubleClick={() => actions.addOrRelink(item)}
        onContextMenu={(e) => {
          e.preventDefault();
          actions.properties(item);
        }}
        onKeyDown={(e: KeyboardEvent) => {
          if (keyIs(e, 'Enter')) {
            e.preventDefault();
            actions.add(item);
          }
        }}
        onPointerDown={(e) => {
          if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
          actions.drag(e, item);
        }}
      >
        <KindIcon kind={item.kind} />
        <span className="media-copy">
          <strong>{title}</strong>
        </span>
        <span className="media-facts">
          <span className={`media-quality${quality.error ? ' error' : ''}`}>
            {quality.translate ? t(quality.text) : quality.text}
          </span>
          <strong>{formatTrackDuration(item.durationMs)}</strong>
        </span>
        <span className="media-tempo" title={tempo}>
          {item.bpm !== undefined ? Math.round(item.bpm) : '—'}
        </span>
        <button
          type="button"
          className="prelisten-media"
          title={t('Предпрослушать — не в LIVE')}
          aria-label={t('Предпрослушать — не в LIVE')}
          disabled={item.availability === 'missing' || (!item.nativePath && !item.sourceUrl)}
          onClick={() => actions.prelisten(item)}
        >
          <Headphones size={14} />
        </button>
        <button
          type="button"
          className="add-media"
          title={t('Добавить {0} в эфирный плейлист', { 0: title })}
          aria-label={t('Добавить {0} в эфирный плейлист', { 0: title })}
          onClick={() => actions.add(item)}
        >
          <Plus size={15} />
        </button>
      </div>
    );
  };
  return <VirtualList items={rows} rowHeight={rowHeight} render={renderRow} rowKey={rowId} resetKey={resetKey} />;
});

const rowId = (m: MediaItem) => m.id;

function MediaAuditDialog({ library, onClose }: { library: StudioLibrary; onClose(): void }) {
  const { t } = useUiLanguage();
  const local = library.studio.library.filter((m) => m.nativePath);
  const missing = local.filter((m) => m.availability === 'missing');
  return (
    <div className="modal-backdrop" role="presentation">
      <section
        className="settings-dialog media-audit-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('Целостность медиатеки')}
      >
        <header className="dialog-header">
          <div>
            <h2>{t('Целостность медиатеки')}</h2>
            <p>{t('Проверка сохранённых путей без потери плейлиста и переходов')}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={onClose}>
            <X size={17} />
          </button>
        </header>
        <div className="media-audit-body">
          {missing.length > 0 ? (
            <>
              <strong>{t('Не найдено файлов: {0}', { 0: missing.length })}</strong>
              <p>{t('Файл мог быть перемещён, переименован или находиться на отключённом диске.')}</p>
              <ul className="media-audit-list">
                {missing.map((m) => (
                  <li key={m.id}>
                    <span>
                      <strong>{`${m.artist} — ${m.title}`}</strong>
                      <small>{m.nativePath && displayPathText(m.nativePath)}</small>
                    </span>
                    <button type="button" className="secondary" onClick={() => void library.relinkMediaFile(m)}>
                      {t('Найти файл…')}
                    </button>
                  </li>
                ))}
              </ul>
            </>
          ) : (
            <>
              <strong>{t('Все локальные файлы доступны')}</strong>
              <p>{t('Проверено локальных файлов: {0}', { 0: local.length })}</p>
            </>
          )}
          <p className="media-audit-note">
            {t(
              'При перепривязке сохраняются позиция в плейлисте, параметры перехода, назначение быстрой кнопки и пользовательский тип материала.',
            )}
          </p>
        </div>
        <footer className="dialog-actions">
          <button type="button" className="secondary" onClick={() => void library.checkMissingFiles()}>
            {t('Проверить снова')}
          </button>
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" onClick={onClose}>
            {t('Готово')}
          </button>
        </footer>
      </section>
    </div>
  );
}
