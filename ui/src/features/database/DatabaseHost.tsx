// What the main window needs of the music database: the detached window (or, in a plain browser, the
// database dialog), the properties editor with its patches and saving, and the file gains kept in step.
// Contract: useDatabaseHost, DatabaseHostHandle, DatabaseDialogs.
import { useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { isInShell } from '../../platform/shell';
import { applyLibraryPatches } from '../library/libraryOps';
import { normalizeCatalogPath, type MediaItem } from '../library/mediaItem';
import type { StudioLibrary } from '../library/useStudioLibrary';
import type { ThemeName } from '../../theme/theme';
import { CatalogDialog } from './CatalogDialog';
import { MediaPropertiesEditor } from './MediaPropertiesEditor';
import { MusicDatabase } from './MusicDatabase';
import { applyDefaultsToEntries, stampPatch } from './propertiesModel';
import { useDatabaseWindow, type DatabaseWindowHandle } from './useDatabaseWindow';
import { requestPrelisten } from '../prelisten/panelRequests';
import { useFileNormalization, type FileNormalizationState } from './useFileNormalization';

export interface DatabaseHostHandle {
  window: DatabaseWindowHandle;
  normalization: FileNormalizationState;
  dialogOpen: boolean;
  openDatabase(): void;
  closeDialog(): void;
  catalogFoldersOpen: boolean;
  openCatalogFolders(): void;
  closeCatalogFolders(): void;
}

export function useDatabaseHost(library: StudioLibrary, theme: ThemeName, disabled = false): DatabaseHostHandle {
  const db = useDatabaseWindow(library, theme, disabled, requestPrelisten);
  const normalization = useFileNormalization(library.studio.library, disabled);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [catalogFoldersOpen, setCatalogFoldersOpen] = useState(false);
  return {
    window: db,
    normalization,
    dialogOpen,
    openDatabase: () => (isInShell() ? db.detach() : setDialogOpen(true)),
    closeDialog: () => setDialogOpen(false),
    catalogFoldersOpen,
    openCatalogFolders: () => setCatalogFoldersOpen(true),
    closeCatalogFolders: () => setCatalogFoldersOpen(false),
  };
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const keyOf = (m: MediaItem) => normalizeCatalogPath(m.nativePath ?? m.path);

export function DatabaseDialogs({ library, host }: { library: StudioLibrary; host: DatabaseHostHandle }) {
  const { t } = useUiLanguage();
  const db = host.window;
  const item = db.propertiesItem;
  const manager = library.manager();
  const patch = (id: string, change: Partial<MediaItem>) =>
    library.updateStudio((s) => applyLibraryPatches(s, [{ id, patch: stampPatch(change, new Date()) }]));

  return (
    <>
      {db.error && (
        <p role="alert" className="catalog-error database-main-error">
          {t(db.error)}
        </p>
      )}
      {host.dialogOpen && (
        <MusicDatabase
          windowed={false}
          items={library.studio.library}
          manager={library.catalog}
          analysis={library.catalog.analysis}
          onClose={host.closeDialog}
          onProperties={db.openProperties}
          onPrelisten={db.prelisten}
          onAddTracks={(items) => library.addToPlaylist(items)}
          onRemoveTracks={(items) => {
            const ids = new Set(items.map((m) => m.id));
            library.updateStudio((s) => ({ ...s, library: s.library.filter((m) => !ids.has(m.id)) }));
          }}
          excludeFiles={(paths) => manager?.excludeFiles(paths) ?? false}
          onAddFiles={() => void library.addFiles()}
          onAnalyze={(items) => {
            const refused = manager?.analyseItems(items, true);
            if (refused) library.showMessage(refused);
          }}
          onPauseAnalysis={() => manager?.pauseAnalysis()}
          onResumeAnalysis={() => manager?.resumeAnalysis()}
          onUpdateMany={(updates) =>
            library.updateStudio((s) =>
              applyLibraryPatches(
                s,
                updates.map((u) => ({ id: u.id, patch: stampPatch(u.patch, new Date()) })),
              ),
            )
          }
          addFolder={() => void manager?.addFolder()}
          removeFolder={(path) => manager?.removeFolder(path)}
          rescan={() => void manager?.rescan()}
          excludeFolder={(path) => manager?.excludeFolder(path)}
          restoreExclusion={(kind, path) => manager?.restoreExclusion(kind, path)}
          restoreExcluded={() => manager?.restoreExcluded()}
          setAutoScan={(enabled) => manager?.setAutoScan(enabled)}
        />
      )}
      {host.catalogFoldersOpen && (
        <CatalogDialog
          items={library.studio.library}
          manager={library.catalog}
          onClose={host.closeCatalogFolders}
          addFolder={() => void manager?.addFolder()}
          removeFolder={(path) => manager?.removeFolder(path)}
          rescan={() => void manager?.rescan()}
          excludeFolder={(path) => manager?.excludeFolder(path)}
          restoreExclusion={(kind, path) => manager?.restoreExclusion(kind, path)}
          restoreExcluded={() => manager?.restoreExcluded()}
          setAutoScan={(enabled) => manager?.setAutoScan(enabled)}
        />
      )}
      {item && (
        <MediaPropertiesEditor
          key={item.id}
          item={item}
          analysing={library.catalog.analysis.activeKeys.includes(keyOf(item))}
          vocabulary={library.catalog.tagVocabulary}
          onChange={(change) => patch(item.id, change)}
          onPrelisten={db.prelisten}
          onAnalyze={(m) => {
            const refused = manager?.analyseItems([m], true);
            if (refused) library.showMessage(refused);
          }}
          onApplyDefaults={(m) =>
            library.updateStudio((s) => ({
              ...s,
              playlist: applyDefaultsToEntries(s.playlist, m, (x) => x.id === m.id || keyOf(x) === keyOf(m)),
            }))
          }
          onSave={async () => {
            await nextFrame();
            if (!manager) return;
            if (!(await manager.saveNow())) {
              const failure = manager.snapshot().storageError;
              throw failure ? t(failure.text, failure.values) : '';
            }
          }}
          onClose={db.closeProperties}
        />
      )}
    </>
  );
}
