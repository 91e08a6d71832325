// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import type { CatalogState } from './catalogManager';
import type { DirectoryListing, LibraryCommands } from './commands';
import { ComputerBrowser } from './ComputerBrowser';
import { MediaPane } from './MediaPane';
import type { MediaItem } from './mediaItem';
import { MediaPicker } from './MediaPicker';
import type { StudioLibrary } from './useStudioLibrary';

const idleCatalog: CatalogState = {
  roots: [],
  exclusions: { files: [], roots: [] },
  autoScan: true,
  tagVocabulary: [],
  loaded: true,
  restored: true,
  busy: false,
  scanningPath: null,
  error: null,
  storageError: null,
  desktopBuild: true,
  cacheHits: 0,
  analysis: { paused: false, activeKeys: [], queued: 0, completed: 0, failed: 0, failures: {} },
};

function items(n: number): MediaItem[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    path: `/music/${i}.mp3`,
    nativePath: `/music/${i}.mp3`,
    title: `Song ${String(i).padStart(5, '0')}`,
    artist: i % 10 === 0 ? 'Кино' : 'Artist',
    durationMs: 180_000,
    codec: 'MP3' as const,
    kind: 'music' as const,
    analysisState: 'ready' as const,
    sourceBitrateKbps: 192,
  }));
}

function fakeLibrary(library: MediaItem[]): StudioLibrary {
  return {
    studio: { library, playlist: [], pads: [] },
    snapshot: () => ({ library, playlist: [], pads: [] }),
    catalog: idleCatalog,
    catalogReady: true,
    isExcluded: () => false,
    selectedEntryId: null,
    setMediaFolder: () => undefined,
    mediaFolder: null,
    showMessage: vi.fn(),
    addFiles: vi.fn(async () => {}),
    addLocalFiles: vi.fn(),
    chooseMediaFolder: vi.fn(async () => {}),
    addToPlaylist: vi.fn(),
    updateStudio: vi.fn(),
    addPaths: vi.fn(() => []),
    checkMissingFiles: vi.fn(async () => true),
    relinkMediaFile: vi.fn(async () => {}),
    reanalyse: vi.fn(),
    manager: () => null,
  };
}

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

// jsdom lays nothing out: give scrolling lists a height.
function stubHeights(height: number) {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => height });
}

beforeEach(() => {
  setLanguage('ru');
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
});

const paneCallbacks = {
  onPrelisten: () => {},
  onDragStart: () => {},
  onStationSettings: () => {},
  onOpenPlaylistEditor: () => {},
  onOpenCatalogFolders: () => {},
  onOpenProperties: () => {},
  onOpenDatabase: () => {},
  onHide: () => {},
  tab: 'library' as const,
  onTab: () => {},
  jingles: null,
  playlistInsertIndex: undefined,
};

describe('media pane', () => {
  it('keeps the rows in the document bounded for 50,000 items and narrows them by a search', () => {
    stubHeights(500);
    const lib = fakeLibrary(items(50_000));
    render(<MediaPane library={lib} selectedId={null} onSelect={() => {}} {...paneCallbacks} />);
    const rows = () => document.querySelectorAll('.media-item');
    expect(rows().length).toBeLessThanOrEqual(30);
    expect(rows()[0].textContent).toContain('Song 00000');
    expect(screen.getByText('База готова')).toBeTruthy();
    expect(screen.getByText('50000/50000 проанализировано')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Поиск по медиатеке'), { target: { value: 'кино' } });
    expect(rows()[0].textContent).toContain('Кино — Song 00000');
    expect([...rows()].every((r) => r.textContent!.includes('Кино'))).toBe(true);
  });

  it('adds a row on Enter and by its add button, and relinks a missing one on double-click', () => {
    const list = items(2);
    list[1] = { ...list[1], availability: 'missing' };
    const lib = fakeLibrary(list);
    render(<MediaPane library={lib} selectedId={null} onSelect={() => {}} {...paneCallbacks} />);
    const [first, second] = document.querySelectorAll('.media-item');
    fireEvent.keyDown(first, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить Artist — Song 00001 в эфирный плейлист' }));
    fireEvent.doubleClick(second);
    expect(lib.addToPlaylist).toHaveBeenCalledTimes(2);
    expect(lib.relinkMediaFile).toHaveBeenCalledWith(list[1]);
    expect(second.querySelector('.media-quality')!.textContent).toBe('Нет файла');
  });

  it('opens its menu inside a short window, keeps it open for a press on it and closes it outside', () => {
    const onHide = vi.fn();
    render(
      <div className="studio-shell">
        <MediaPane
          library={fakeLibrary(items(3))}
          selectedId={null}
          onSelect={() => {}}
          {...paneCallbacks}
          onHide={onHide}
        />
      </div>,
    );
    const button = screen.getByRole('button', { name: 'Меню медиатеки' });
    // The pane 120 px high with its button at 100 px, in a window 300 px high; the menu is 255 px high.
    vi.spyOn(button.parentElement!, 'getBoundingClientRect').mockReturnValue(new DOMRect(200, 70, 120, 30));
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(255);
    vi.stubGlobal('innerHeight', 300);
    vi.stubGlobal('innerWidth', 800);
    fireEvent.click(button);
    const menu = screen.getByRole('menu');
    // Over the whole studio, not inside the pane that would cut it off, and moved up to fit the window.
    expect(menu.closest('.media-pane')).toBeNull();
    expect(menu.parentElement!.className).toBe('studio-shell');
    expect([menu.style.top, menu.style.right, menu.style.maxHeight]).toEqual(['39px', '484px', '288px']);
    fireEvent.pointerDown(screen.getByRole('button', { name: 'Скрыть медиатеку' }));
    fireEvent.click(screen.getByRole('button', { name: 'Скрыть медиатеку' }));
    expect(onHide).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('shows the empty library and the English texts', () => {
    setLanguage('en');
    render(<MediaPane library={fakeLibrary([])} selectedId={null} onSelect={() => {}} {...paneCallbacks} />);
    expect(screen.getByText('Database is empty')).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Library' })).toBeTruthy();
  });
});

function listing(path: string | null, entries: DirectoryListing['entries']): DirectoryListing {
  return { path, parent: null, entries, truncated: false, skipped: 0 };
}

function browserCommands(list: (path: string | null) => Promise<DirectoryListing>): LibraryCommands {
  return { listAudioDirectory: list } as unknown as LibraryCommands;
}

// The computer tab with nothing added yet, once its first listing has been answered.
async function showBrowser(commands: LibraryCommands, desktop = true) {
  render(
    <ComputerBrowser
      library={[]}
      onFile={() => {}}
      onDrag={() => {}}
      onFolderToBase={() => {}}
      commands={commands}
      desktop={desktop}
    />,
  );
  await act(() => Promise.resolve());
}

describe('computer browser', () => {
  it('ignores a listing answered after a newer request', async () => {
    const answers = new Map<string, (l: DirectoryListing) => void>();
    const commands = browserCommands((path) =>
      path === null
        ? Promise.resolve(listing(null, [{ name: '/', path: '/', directory: true }]))
        : new Promise((resolve) => answers.set(path, resolve)),
    );
    localStorage.setItem('vlvc-computer-path-v024', '/slow');
    await showBrowser(commands);
    fireEvent.change(screen.getByLabelText('Путь к папке'), { target: { value: '/fast' } });
    fireEvent.submit(screen.getByLabelText('Путь к папке').closest('form')!);
    await act(async () =>
      answers.get('/fast')!(listing('/fast', [{ name: 'new.mp3', path: '/fast/new.mp3', directory: false }])),
    );
    await act(async () =>
      answers.get('/slow')!(listing('/slow', [{ name: 'old.mp3', path: '/slow/old.mp3', directory: false }])),
    );
    expect(screen.queryByText('old.mp3')).toBeNull();
    expect(screen.getByText('new.mp3')).toBeTruthy();
    expect(localStorage.getItem('vlvc-computer-path-v024')).toBe('/fast');
  });

  it('shows a 25-level tree only down to level 20', async () => {
    const deep = (level: number) => `/d${'/x'.repeat(level)}`;
    const commands = browserCommands(async (path) => {
      if (path === null) return listing(null, [{ name: 'd', path: deep(0), directory: true }]);
      const level = (path.match(/\/x/g) ?? []).length;
      return listing(path, level < 25 ? [{ name: `x${level + 1}`, path: deep(level + 1), directory: true }] : []);
    });
    await showBrowser(commands);
    for (let level = 0; level < 25; level++) {
      const arrow = document.querySelectorAll('.computer-tree-arrow');
      if (arrow.length <= level) break;
      await act(async () => fireEvent.click(arrow[level]));
    }
    const rows = document.querySelectorAll('.computer-tree-row');
    expect(rows.length).toBe(21);
    expect((rows[20] as HTMLElement).style.paddingLeft).toBe('204px');
  });

  it('shows a folder named in another encoding with replacement characters and opens it again by its path', async () => {
    // "/Архив" named in Windows-1251, as the native side hands it over.
    const archive = '/\uEFC0\uEFF0\uEFF5\uEFE8\uEFE2';
    const asked: (string | null)[] = [];
    const commands = browserCommands(async (path) => {
      asked.push(path);
      return path === null
        ? listing(null, [{ name: '/', path: '/', directory: true }])
        : listing(archive, [{ name: '\uFFFD.mp3', path: `${archive}/\uEFCF.mp3`, directory: false }]);
    });
    localStorage.setItem('vlvc-computer-path-v024', archive);
    await showBrowser(commands);
    const field = screen.getByLabelText('Путь к папке') as HTMLInputElement;
    expect(field.value).toBe('/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD');
    expect(document.querySelector('.computer-row')!.getAttribute('title')).toBe(
      '/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD/\uFFFD.mp3',
    );
    await act(async () => fireEvent.submit(field.closest('form')!));
    expect(asked[asked.length - 1]).toBe(archive);
  });

  it('tells the plain browser that drives are for the desktop program', async () => {
    await showBrowser(
      browserCommands(async () => listing(null, [])),
      false,
    );
    expect(screen.getByText('Диски и папки доступны в Windows-версии студии.')).toBeTruthy();
  });
});

describe('media picker', () => {
  it('moves the active row by a page of ten in a 440-pixel list of 1,000 items', async () => {
    stubHeights(440);
    const onSelect = vi.fn();
    const list = items(1000);
    render(
      <MediaPicker
        items={list}
        selected={null}
        onSelect={onSelect}
        onPreview={() => {}}
        onStopPreview={() => {}}
        previewingId={null}
      />,
    );
    const box = screen.getByRole('listbox');
    fireEvent.keyDown(box, { key: 'PageDown' });
    await nextFrame();
    fireEvent.keyDown(box, { key: 'PageDown' });
    fireEvent.scroll(box);
    await nextFrame();
    expect(document.querySelector('.media-picker-row.active')!.getAttribute('data-row')).toBe('20');
    fireEvent.keyDown(box, { key: 'End' });
    expect(box.scrollTop).toBe(999 * 44 + 44 - 440);
    expect(screen.getByText('Все файлы: 1000 · прокрутите список')).toBeTruthy();
  });

  it('filters by every word and resets the active row', async () => {
    const list = items(30);
    render(
      <MediaPicker
        items={list}
        selected={list[3]}
        onSelect={() => {}}
        clearable
        onPreview={() => {}}
        onStopPreview={() => {}}
        previewingId={null}
      />,
    );
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'ArrowDown' });
    await nextFrame();
    fireEvent.change(screen.getByLabelText('Поиск по медиатеке'), { target: { value: 'кино song' } });
    await act(() => Promise.resolve());
    expect(screen.getByText('Найдено 3 из 30 · прокрутите список')).toBeTruthy();
    expect(document.querySelector('.media-picker-row.active')!.getAttribute('data-row')).toBe('0');
    expect(screen.getByText('Artist — Song 00003')).toBeTruthy();
  });
});
