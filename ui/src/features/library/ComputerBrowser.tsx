// The media pane's "Computer" tab: the drives and folders of the computer through the native folder
// listing, a folder tree, an address bar, a filter and a windowed file list.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import {
  ArrowUp,
  ChevronDown,
  ChevronRight,
  Folder,
  FolderOpen,
  Headphones,
  HardDrive,
  Monitor,
  Music,
  Plus,
  RefreshCw,
  Search,
} from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { isInShell } from '../../platform/shell';
import { errorText } from './analysisQueue';
import { shellLibraryCommands, type DirectoryEntry, type DirectoryListing, type LibraryCommands } from './commands';
import { browserWindow } from './listWindow';
import { normalizeCatalogPath, type MediaItem } from './mediaItem';
import { rowTitle } from './mediaPaneModel';
import { formatTrackDuration } from './metadata';
import { keyIs } from '../../shared/keys';
import { displayPathText } from '../../shared/pathText';
import './mediaList.css';

export const LAST_FOLDER_KEY = 'vlvc-computer-path-v024';
export const MAX_TREE_LEVEL = 20;
const ROW = 28;

export type FileMode = 'select' | 'add' | 'listen';

export interface ComputerBrowserProps {
  library: readonly MediaItem[];
  onFile(path: string, mode: FileMode): void;
  onDrag(event: PointerEvent, path: string): void;
  onFolderToBase(folder: string | null): void;
  commands?: LibraryCommands;
  desktop?: boolean;
}

interface TreeNode {
  children?: DirectoryEntry[];
  expanded: boolean;
}

function readLastFolder(): string | null {
  try {
    const v = window.localStorage.getItem(LAST_FOLDER_KEY);
    return v === null || v === '' ? null : v;
  } catch {
    return null;
  }
}

export function ComputerBrowser({
  library,
  onFile,
  onDrag,
  onFolderToBase,
  commands = shellLibraryCommands,
  desktop = isInShell(),
}: ComputerBrowserProps) {
  const { t } = useUiLanguage();
  const [listing, setListing] = useState<DirectoryListing | null>(null);
  const [drives, setDrives] = useState<DirectoryEntry[]>([]);
  const [tree, setTree] = useState<Record<string, TreeNode>>({});
  const [address, setAddress] = useState('');
  const [filter, setFilter] = useState('');
  const [listingNow, setListingNow] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [view, setView] = useState({ scroll: 0, height: 300 });
  const generation = useRef(0);
  const list = useRef<HTMLDivElement>(null);

  const known = useMemo(() => {
    const map = new Map<string, MediaItem>();
    for (const m of library) if (m.nativePath) map.set(normalizeCatalogPath(m.nativePath), m);
    return map;
  }, [library]);

  const open = useCallback(
    async (path: string | null) => {
      const mine = ++generation.current;
      if (!desktop) {
        setError('Диски и папки доступны в Windows-версии студии.');
        return;
      }
      setListingNow(true);
      try {
        const answer = await commands.listAudioDirectory(path);
        if (mine !== generation.current) return;
        setListing(answer);
        setAddress(displayPathText(answer.path ?? ''));
        setFilter('');
        setError(null);
        if (list.current) list.current.scrollTop = 0;
        if (answer.path === null) setDrives(answer.entries.filter((e) => e.directory));
        else {
          const folders = answer.entries.filter((e) => e.directory);
          setTree((old) => ({ ...old, [answer.path!]: { children: folders, expanded: true } }));
        }
        try {
          window.localStorage.setItem(LAST_FOLDER_KEY, answer.path ?? '');
        } catch {
          // The last folder is a convenience only.
        }
      } catch (e) {
        if (mine === generation.current) setError(errorText(e));
      } finally {
        if (mine === generation.current) setListingNow(false);
      }
    },
    [commands, desktop],
  );

  useEffect(() => {
    if (desktop) {
      commands.listAudioDirectory(null).then(
        (root) => setDrives(root.entries.filter((e) => e.directory)),
        () => undefined,
      );
    }
    void open(readLastFolder());
  }, [commands, desktop, open]);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () =>
      setView((old) =>
        old.scroll === el.scrollTop && old.height === (el.clientHeight || 300)
          ? old
          : { scroll: el.scrollTop, height: el.clientHeight || 300 },
      );
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, []);

  const toggle = async (entry: DirectoryEntry) => {
    const node = tree[entry.path];
    if (node?.children) {
      setTree((old) => ({ ...old, [entry.path]: { ...node, expanded: !node.expanded } }));
      return;
    }
    try {
      const answer = await commands.listAudioDirectory(entry.path);
      setTree((old) => ({
        ...old,
        [entry.path]: { children: answer.entries.filter((e) => e.directory), expanded: true },
      }));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const renderTree = (entries: readonly DirectoryEntry[], level: number): React.ReactNode =>
    entries.map((entry) => {
      const node = tree[entry.path];
      const current =
        listing?.path !== null &&
        listing?.path !== undefined &&
        normalizeCatalogPath(listing.path) === normalizeCatalogPath(entry.path);
      return (
        <div key={entry.path}>
          <div className={`computer-tree-row${current ? ' active' : ''}`} style={{ paddingLeft: 4 + level * 10 }}>
            <button
              type="button"
              className="computer-tree-arrow"
              aria-label={node?.expanded ? t('Свернуть') : t('Развернуть {0}', { 0: entry.name })}
              onClick={() => void toggle(entry)}
            >
              {node?.expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
            <button
              type="button"
              className="computer-tree-name"
              title={displayPathText(entry.path)}
              onClick={() => void open(entry.path)}
            >
              {level === 0 ? <HardDrive size={13} /> : <Folder size={13} />}
              <span>{entry.name}</span>
            </button>
          </div>
          {node?.expanded && node.children && level < MAX_TREE_LEVEL && renderTree(node.children, level + 1)}
        </div>
      );
    });

  const entries = (listing?.entries ?? []).filter(
    (e) => filter === '' || e.name.toLowerCase().includes(filter.toLowerCase()),
  );
  const w = browserWindow(entries.length, view.scroll, view.height, ROW);

  const activate = (entry: DirectoryEntry) => {
    if (entry.directory) void open(entry.path);
    else onFile(entry.path, 'add');
  };

  const footer = listing?.truncated
    ? t('Показаны первые 20 000 элементов')
    : t('{0} элементов', { 0: listing?.entries.length ?? 0 });

  return (
    <div className="computer-browser">
      <div className="computer-address">
        <button
          type="button"
          className="icon-button"
          title={t('Мой компьютер')}
          aria-label={t('Мой компьютер')}
          onClick={() => void open(null)}
        >
          <Monitor size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          title={t('На уровень вверх')}
          aria-label={t('На уровень вверх')}
          disabled={!listing || listing.path === null || listingNow}
          onClick={() => void open(listing?.parent ?? null)}
        >
          <ArrowUp size={15} />
        </button>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            // The shown folder's own address reads U+FFFD for bytes that are not text: its record path goes.
            const typed = address.trim();
            const shown = listing?.path ?? null;
            void open(typed === '' ? null : shown !== null && typed === displayPathText(shown) ? shown : typed);
          }}
        >
          <input
            value={address}
            aria-label={t('Путь к папке')}
            placeholder={t('Путь к папке')}
            onChange={(e) => setAddress(e.target.value)}
          />
        </form>
        <button
          type="button"
          className="icon-button"
          title={t('Обновить папку')}
          aria-label={t('Обновить папку')}
          onClick={() => void open(listing?.path ?? null)}
        >
          <RefreshCw size={15} />
        </button>
      </div>
      <div className="computer-body">
        <nav className="computer-tree" aria-label={t('Диски и папки')}>
          {renderTree(drives, 0)}
        </nav>
        <div className="computer-files">
          <label className="search-field computer-filter">
            <Search size={13} />
            <input
              value={filter}
              placeholder={t('Поиск в этой папке')}
              aria-label={t('Поиск в этой папке')}
              onChange={(e) => setFilter(e.target.value)}
            />
          </label>
          {error && <p className="computer-error">{t(error)}</p>}
          <div className="computer-list" ref={list} role="listbox" aria-label={t('Файлы компьютера')}>
            {listingNow && <p className="computer-note">{t('Чтение папки…')}</p>}
            {!listingNow && listing && entries.length === 0 && (
              <p className="computer-note">{t('Нет папок или поддерживаемых аудиофайлов.')}</p>
            )}
            <div style={{ height: w.before }} className="virtual-spacer" />
            {entries.slice(w.first, w.end).map((entry) => {
              const item = entry.directory ? undefined : known.get(normalizeCatalogPath(entry.path));
              return (
                <div
                  key={entry.path}
                  role="option"
                  tabIndex={0}
                  aria-selected={selected === entry.path}
                  className={`computer-row${selected === entry.path ? ' selected' : ''}`}
                  title={displayPathText(entry.path)}
                  onClick={() => {
                    setSelected(entry.path);
                    if (!entry.directory) onFile(entry.path, 'select');
                  }}
                  onDoubleClick={() => activate(entry)}
                  onKeyDown={(e) => {
                    if (keyIs(e, 'Enter')) activate(entry);
                  }}
                  onPointerDown={(e) => {
                    if (entry.directory || e.button !== 0 || (e.target as HTMLElement).closest('button,input')) return;
                    onDrag(e, entry.path);
                  }}
                >
                  {entry.directory ? <FolderOpen size={14} /> : <Music size={14} />}
                  <span className="computer-name">
                    {item ? rowTitle(item) : entry.name}
                    {item && <small>{formatTrackDuration(item.durationMs)}</small>}
                  </span>
                  {entry.directory ? (
                    <button
                      type="button"
                      className="add-media"
                      title={t('Открыть папку')}
                      aria-label={t('Открыть папку')}
                      onClick={() => void open(entry.path)}
                    >
                      <ChevronRight size={14} />
                    </button>
                  ) : (
                    <>
                      <button
                        type="button"
                        className="prelisten-media"
                        title={t('Предпрослушать — не в LIVE')}
                        aria-label={t('Предпрослушать — не в LIVE')}
                        onClick={() => onFile(entry.path, 'listen')}
                      >
                        <Headphones size={13} />
                      </button>
                      <button
                        type="button"
                        className="add-media"
                        title={t('Добавить в плейлист')}
                        aria-label={t('Добавить в плейлист')}
                        onClick={() => onFile(entry.path, 'add')}
                      >
                        <Plus size={14} />
                      </button>
                    </>
                  )}
                </div>
              );
            })}
            <div style={{ height: w.after }} className="virtual-spacer" />
          </div>
          <div className="computer-footer">
            <span>
              {footer}
              {listing && listing.skipped > 0 ? t(' · недоступно {0}', { 0: listing.skipped }) : ''}
            </span>
            <button
              type="button"
              className="secondary"
              title={t('Управление папками базы — сканирование настраивается отдельно')}
              onClick={() => onFolderToBase(listing?.path ?? null)}
            >
              {t('Папки базы…')}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
