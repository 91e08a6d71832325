// The main window's library state (library, on-air playlist, cart pads) with its catalog manager, and
// the media pane's operations on it: adding files and folders, adding to the playlist, the missing-file
// check and re-linking.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { t } from '../../i18n/language';
import { isInShell, openDialog } from '../../platform/shell';
import { mediaFromAnalysis } from './analysis';
import { errorText } from './analysisQueue';
import { CatalogManager, type AddPathsOptions, type CatalogState, type ShownText } from './catalogManager';
import { shellLibraryCommands, type LibraryCommands } from './commands';
import { addTracksToPlaylist, applyMissingCheck, applyRelink, syncTrackEntries, type StudioMedia } from './libraryOps';
import { normalizeCatalogPath, type MediaItem } from './mediaItem';
import { studioConcurrency } from './analysisQueue';
import { mediaFolderLabel } from './mediaPaneModel';
import { localItem, probeLocalFile } from './localFiles';

const IDLE_CATALOG: CatalogState = {
  roots: [],
  exclusions: { files: [], roots: [] },
  autoScan: true,
  tagVocabulary: [],
  loaded: false,
  restored: false,
  busy: false,
  scanningPath: null,
  error: null,
  storageError: null,
  desktopBuild: false,
  cacheHits: 0,
  analysis: { paused: false, activeKeys: [], queued: 0, completed: 0, failed: 0, failures: {} },
};

export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'aac', 'm4a', 'ogg', 'mp4'];

export interface StudioLibrary {
  studio: StudioMedia;
  // The latest state, also between renders (the studio root reads it from timers and answers).
  snapshot(): StudioMedia;
  catalog: CatalogState;
  catalogReady: boolean;
  isExcluded(path: string): boolean;
  selectedEntryId: string | null;
  mediaFolder: string | null;
  // The media pane's folder label as a project sets it (opened: its folder; new: none chosen).
  setMediaFolder(label: string): void;
  // Shows a message of the library's operations in the studio's message line.
  showMessage(message: ShownText): void;
  addFiles(): Promise<void>;
  addLocalFiles(files: File[]): void;
  chooseMediaFolder(): Promise<void>;
  addToPlaylist(items: MediaItem[], index?: number): void;
  // Replaces the library, playlist and pads through one change (copied drafts, opened projects, imports),
  // optionally selecting an on-air row.
  updateStudio(change: (s: StudioMedia) => StudioMedia, selectEntryId?: string | null): void;
  addPaths(paths: string[], options?: AddPathsOptions): MediaItem[];
  checkMissingFiles(items?: MediaItem[]): Promise<boolean>;
  relinkMediaFile(item: MediaItem): Promise<void>;
  reanalyse(item: MediaItem): void;
  // The catalog manager behind the folders, exclusions and analysis (none before the first mount).
  manager(): CatalogManager | null;
}

export interface StudioLibraryOptions {
  commands?: LibraryCommands;
  suspended?: boolean;
  // The studio's message line, where the library's failures and findings are shown.
  showMessage(message: ShownText): void;
}

export function useStudioLibrary(options: StudioLibraryOptions): StudioLibrary {
  const commands = options.commands ?? shellLibraryCommands;
  const desktop = isInShell();
  const [studio, setStudio] = useState<StudioMedia>({ library: [], playlist: [], pads: [] });
  const current = useRef(studio);
  const [selectedEntryId, setSelectedEntryId] = useState<string | null>(null);
  const [mediaFolder, setMediaFolder] = useState<string | null>(null);
  const showRef = useRef(options.showMessage);
  showRef.current = options.showMessage;
  const setMessage = useCallback((message: ShownText) => showRef.current(message), []);

  const update = useCallback((change: (s: StudioMedia) => StudioMedia) => {
    current.current = change(current.current);
    setStudio(current.current);
  }, []);

  const managerRef = useRef<CatalogManager | null>(null);
  const [catalog, setCatalog] = useState<CatalogState | null>(null);

  // Made in the effect so that a remount (strict mode) gets a fresh manager, not a disposed one.
  useEffect(() => {
    const manager = new CatalogManager({
      studio: () => current.current,
      update,
      storage: window.localStorage,
      commands,
      desktop,
      concurrency: studioConcurrency(navigator.hardwareConcurrency),
      // The manager hands over Russian keys; the dialog shows them in the interface language.
      chooseFolder: async (title) => {
        const chosen = await openDialog({ title: t(title), directory: true });
        return typeof chosen === 'string' ? chosen : null;
      },
      onPlaylistSelect: setSelectedEntryId,
    });
    managerRef.current = manager;
    const unsubscribe = manager.subscribe(setCatalog);
    void manager.start().then(() => {
      if (desktop && managerRef.current === manager) void checkMissingRef.current();
    });
    return () => {
      unsubscribe();
      manager.dispose();
      if (managerRef.current === manager) managerRef.current = null;
    };
  }, [commands, desktop, update]);

  useEffect(() => managerRef.current?.setSuspended(options.suspended ?? false), [catalog !== null, options.suspended]);

  useEffect(() => {
    managerRef.current?.libraryChanged();
    const synced = syncTrackEntries(current.current.playlist, studio.library);
    if (synced !== current.current.playlist) update((s) => ({ ...s, playlist: synced }));
    setMediaFolder((folder) => folder ?? mediaFolderLabel(studio.library));
  }, [studio.library, update]);

  // Object URLs of browser-picked files, released when the screen goes away.
  const objectUrls = useRef<string[]>([]);
  useEffect(
    () => () => {
      for (const url of objectUrls.current) URL.revokeObjectURL(url);
      objectUrls.current = [];
    },
    [],
  );

  const addLocalFiles = useCallback(
    (files: File[]) => {
      const items = files.map((file) => {
        const url = URL.createObjectURL(file);
        objectUrls.current.push(url);
        return localItem(file, `local-${crypto.randomUUID()}`, url);
      });
      if (items.length === 0) return;
      update((s) => ({ ...s, library: [...items, ...s.library] }));
      items.forEach((item, i) => {
        void probeLocalFile(files[i], item).then((patch) =>
          update((s) => ({ ...s, library: s.library.map((m) => (m.id === item.id ? { ...m, ...patch } : m)) })),
        );
      });
    },
    [update],
  );

  const addPaths = useCallback(
    (paths: string[], opts?: AddPathsOptions) => managerRef.current?.addMediaPaths(paths, opts) ?? [],
    [],
  );

  const addToPlaylist = useCallback(
    (items: MediaItem[], index?: number) => {
      update((s) => {
        const added = addTracksToPlaylist(s.playlist, items, () => crypto.randomUUID(), index);
        if (added.selectedId) setSelectedEntryId(added.selectedId);
        return { ...s, playlist: added.playlist };
      });
    },
    [update],
  );

  const addFiles = useCallback(async () => {
    try {
      const chosen = await openDialog({
        title: t('Добавить аудиофайлы в Velvicast Zodudu'),
        multiple: true,
        filters: [{ name: t('Аудиофайлы'), extensions: AUDIO_EXTENSIONS }],
      });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length > 0) managerRef.current?.addMediaPaths(paths);
    } catch (error) {
      setMessage({ text: errorText(error) });
    }
  }, []);

  const chooseMediaFolder = useCallback(async () => {
    try {
      const chosen = await openDialog({ title: t('Выбрать музыкальную папку'), directory: true });
      if (typeof chosen !== 'string') return;
      setMediaFolder(chosen);
      const paths = await commands.scanAudioDirectory(chosen);
      managerRef.current?.addMediaPaths(Array.isArray(paths) ? paths : []);
    } catch (error) {
      setMessage({ text: errorText(error) });
    }
  }, [commands]);

  const checkMissingFiles = useCallback(
    async (items?: MediaItem[]) => {
      if (!desktop) return false;
      const paths = [
        ...new Set((items ?? current.current.library).map((m) => m.nativePath).filter((p): p is string => !!p)),
      ];
      if (paths.length === 0) return true;
      try {
        const missing = await commands.missingAudioPaths(paths);
        update((s) => applyMissingCheck(s, paths, Array.isArray(missing) ? missing : []));
        const count = current.current.library.filter((m) => m.availability === 'missing').length;
        if (count > 0) setMessage({ text: 'Не найдено файлов: {0}', values: { 0: String(count) } });
        return true;
      } catch (error) {
        setMessage({ text: 'Проверка медиатеки: {0}', values: { 0: errorText(error) } });
        return false;
      }
    },
    [commands, desktop, update],
  );
  const checkMissingRef = useRef(checkMissingFiles);
  checkMissingRef.current = checkMissingFiles;

  const relinkMediaFile = useCallback(
    async (item: MediaItem) => {
      if (!desktop) return;
      try {
        const chosen = await openDialog({
          title: t('Найти файл «{0} — {1}»', { 0: item.artist, 1: item.title }),
          filters: [{ name: t('Аудиофайлы'), extensions: AUDIO_EXTENSIONS }],
        });
        if (typeof chosen !== 'string') return;
        const manager = managerRef.current;
        if (!manager) return;
        if (manager.isExcluded(chosen)) {
          setMessage({
            text: 'Выбранный файл исключён из базы. Сначала разрешите его в управлении музыкальной базой.',
          });
          return;
        }
        const analysis = await commands.analyzeAudio(chosen);
        void commands.mediaIndexStore([analysis]).catch(() => undefined);
        if (manager.isExcluded(chosen)) return;
        const oldKey = item.nativePath ? normalizeCatalogPath(item.nativePath) : null;
        update((s) => applyRelink(s, item, (m) => mediaFromAnalysis(m, analysis)));
        if (oldKey) manager.forgetKey(oldKey);
      } catch (error) {
        setMessage({ text: 'Не удалось перепривязать файл: {0}', values: { 0: errorText(error) } });
      }
    },
    [commands, desktop, update],
  );

  const reanalyse = useCallback((item: MediaItem) => {
    const refused = managerRef.current?.analyseItems([item], true);
    if (refused) setMessage(refused);
  }, []);

  const updateStudio = useCallback(
    (change: (s: StudioMedia) => StudioMedia, selectEntryId?: string | null) => {
      update(change);
      if (selectEntryId !== undefined) setSelectedEntryId(selectEntryId);
    },
    [update],
  );

  // One object while nothing of it changes, so that what takes it is not drawn again for nothing.
  const shownCatalog = catalog ?? IDLE_CATALOG;
  const catalogReady = catalog !== null;
  return useMemo(
    () => ({
      studio,
      snapshot: () => current.current,
      catalog: shownCatalog,
      catalogReady,
      isExcluded: (path: string) => managerRef.current?.isExcluded(path) ?? false,
      selectedEntryId,
      mediaFolder,
      setMediaFolder,
      showMessage: setMessage,
      addFiles,
      addLocalFiles,
      chooseMediaFolder,
      addToPlaylist,
      updateStudio,
      addPaths,
      checkMissingFiles,
      relinkMediaFile,
      reanalyse,
      manager: () => managerRef.current,
    }),
    [
      studio,
      shownCatalog,
      catalogReady,
      selectedEntryId,
      mediaFolder,
      setMessage,
      addFiles,
      addLocalFiles,
      chooseMediaFolder,
      addToPlaylist,
      updateStudio,
      addPaths,
      checkMissingFiles,
      relinkMediaFile,
      reanalyse,
    ],
  );
}
