// The main window's hold on the music database: the detached window's controller fed with one snapshot
// object per change, the actions carried out on the studio's library, and the properties editor's item.
// Contract: useDatabaseWindow, DatabaseWindowHandle.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { emitTextTo, emitTo, isInShell, listen } from '../../platform/shell';
import type { StudioLibrary } from '../library/useStudioLibrary';
import type { MediaItem } from '../library/mediaItem';
import type { ThemeName } from '../../theme/theme';
import type { DatabaseSnapshot } from './catalogDraft';
import { databaseWindowCommands } from './commands';
import { performDatabaseAction } from './databaseActions';
import { DatabaseWindowController, type DatabaseControllerState } from './databaseWindowController';

export interface DatabaseWindowHandle extends DatabaseControllerState {
  detach(): void;
  dock(): void;
  propertiesItem: MediaItem | null;
  openProperties(item: MediaItem): void;
  closeProperties(): void;
  prelisten(item: MediaItem): void;
}

export function useDatabaseWindow(
  library: StudioLibrary,
  theme: ThemeName,
  disabled: boolean,
  // The on-air screen's pre-listening (its player on the headphone output, with its panel).
  onPrelisten: (item: MediaItem) => void,
): DatabaseWindowHandle {
  const [propertiesId, setPropertiesId] = useState<string | null>(null);
  const { catalog } = library;
  const media = library.studio.library;

  const manager = useMemo(
    () => ({
      roots: catalog.roots,
      exclusions: catalog.exclusions,
      tagVocabulary: catalog.tagVocabulary,
      autoScan: catalog.autoScan,
      loaded: catalog.loaded,
      busy: catalog.busy,
      scanningPath: catalog.scanningPath,
      error: catalog.error,
      storageError: catalog.storageError,
      desktopBuild: catalog.desktopBuild,
    }),
    [
      catalog.roots,
      catalog.exclusions,
      catalog.tagVocabulary,
      catalog.autoScan,
      catalog.loaded,
      catalog.busy,
      catalog.scanningPath,
      catalog.error,
      catalog.storageError,
      catalog.desktopBuild,
    ],
  );
  // The same object while nothing changed, so the owner cycle sends it only once; the peaks, covers and
  // object URLs are left out as it is written.
  const snapshot = useMemo<DatabaseSnapshot>(
    () => ({ media, analysis: catalog.analysis, theme, disabled, manager }),
    [media, catalog.analysis, theme, disabled, manager],
  );
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;
  const libraryRef = useRef(library);
  libraryRef.current = library;
  const prelistenRef = useRef(onPrelisten);
  prelistenRef.current = onPrelisten;

  const controllerRef = useRef<DatabaseWindowController | null>(null);
  const [state, setState] = useState<DatabaseControllerState>({ detached: false, pending: false, error: null });

  // Made in the effect so that a remount gets a fresh controller, not a disposed one.
  useEffect(() => {
    const controller = new DatabaseWindowController({
      desktop: isInShell(),
      commands: databaseWindowCommands,
      emitTo: (label, event, payload) => emitTo(label, event, payload),
      emitTextTo: (label, event, payloadJson) => emitTextTo(label, event, payloadJson),
      listen: (event, handler) => listen(event, (e) => handler(e.payload)),
      storage: window.localStorage,
      snapshot: () => snapshotRef.current,
      perform: (action) => {
        const lib = libraryRef.current;
        const m = lib.manager();
        return performDatabaseAction(action, {
          library: () => libraryRef.current.studio.library,
          roots: () => libraryRef.current.catalog.roots,
          exclusions: () => libraryRef.current.catalog.exclusions,
          focusMain: () => databaseWindowCommands.focusMain(),
          openProperties: (item) => setPropertiesId(item.id),
          prelisten: (item) => prelistenRef.current(item),
          addToPlaylist: (items) => lib.addToPlaylist(items),
          addFiles: () => lib.addFiles(),
          addFolder: () => m?.addFolder(),
          rescan: () => m?.rescan(),
          analyse: (items) => m?.analyseItems(items, true) ?? null,
          pauseAnalysis: () => m?.pauseAnalysis(),
          resumeAnalysis: () => m?.resumeAnalysis(),
          setAutoScan: (enabled) => m?.setAutoScan(enabled),
          excludeFiles: (paths) => m?.excludeFiles(paths) ?? false,
          removeFolder: (path) => m?.removeFolder(path),
          excludeFolder: (path) => m?.excludeFolder(path) ?? false,
          restoreExclusion: (kind, path) => m?.restoreExclusion(kind, path) ?? false,
          restoreExcluded: () => m?.restoreExcluded() ?? false,
          updateLibrary: (change) => lib.updateStudio((s) => ({ ...s, library: change(s.library) })),
          now: () => new Date(),
        });
      },
    });
    controllerRef.current = controller;
    const unsubscribe = controller.subscribe(setState);
    if (isInShell()) void controller.start();
    return () => {
      unsubscribe();
      controller.dispose();
      if (controllerRef.current === controller) controllerRef.current = null;
    };
  }, []);

  const detach = useCallback(() => void controllerRef.current?.detach(), []);
  const dock = useCallback(() => void controllerRef.current?.dock(), []);
  const propertiesItem = propertiesId === null ? null : (media.find((m) => m.id === propertiesId) ?? null);

  return {
    ...state,
    detach,
    dock,
    propertiesItem,
    openProperties: (item) => setPropertiesId(item.id),
    closeProperties: () => setPropertiesId(null),
    prelisten: onPrelisten,
  };
}
