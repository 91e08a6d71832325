// The main window's side of backups: the maintenance preparation built from the studio's own state and
// commands, the backup dialog's open and working flags, and the dialog itself.
// Contract: useBackupHost, BackupHost, BackupHostOptions, restorePauseMs.
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { t } from '../../i18n/language';
import { invoke, openDialog, saveDialog } from '../../platform/shell';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';
import { CATALOG_NOT_SAVED } from '../library/catalogManager';
import { stopLocalMicrophoneTest } from '../microphone/soundSettingsPresence';
import type { StudioLibrary } from '../library/useStudioLibrary';
import { BackupDialog } from './BackupDialog';
import type { BackupOperationDeps } from './backupOperations';
import { MAINTENANCE_TEXTS, prepareMaintenance, type NativeStatuses } from './maintenance';
import {
  createStudioBackup,
  loadPreviousStudioBackup,
  restoreStudioBackup,
  serializeStudioBackup,
} from './studioBackup';

export interface BackupHostOptions {
  desktop: boolean;
  library: StudioLibrary;
  // The studio plays, records, captures or runs a command right now.
  busy(): boolean;
  soundSettingsOpen(): boolean;
  setMaintenance(on: boolean): void;
  stopLiveStart(): Promise<void>;
  releaseScenes(): Promise<void>;
  dockPlaylistWindow(): Promise<void>;
  storeDraft(): void;
  saveAutosave(): Promise<void>;
  // The dialog's open flag lives in the studio root: the secondary windows are read-only while it is set.
  dialogOpen: boolean;
  setDialogOpen(on: boolean): void;
}

export interface BackupHost {
  working: boolean;
  prepareMaintenance(): Promise<() => void>;
  dialog: ReactNode;
}

// Test setting: the restore waits this long after its journal is written, so a test can end the program
// between the journal and the commit. Handed to the page in the shell marker; 0 when not set.
export function restorePauseMs(): number {
  const shell = (globalThis as { __VLVC_SHELL__?: { testRestorePauseMs?: unknown } }).__VLVC_SHELL__;
  const value = Number(shell?.testRestorePauseMs ?? 0);
  return Number.isFinite(value) && value > 0 ? Math.min(value, 600_000) : 0;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function useBackupHost(options: BackupHostOptions): BackupHost {
  const opts = useRef(options);
  opts.current = options;
  const [working, setWorking] = useState(false);
  const workingRef = useRef(false);

  const prepare = useCallback(() => {
    const o = opts.current;
    return prepareMaintenance({
      soundSettingsOpen: o.soundSettingsOpen,
      busy: o.busy,
      holdAnalysis: () => opts.current.library.manager()?.holdAnalysis() ?? (() => undefined),
      analysisRunning: () => opts.current.library.catalog.analysis.activeKeys.length > 0,
      setSuspended: (on) => opts.current.setMaintenance(on),
      cancelLiveStart: () => opts.current.stopLiveStart(),
      stopMicrophoneTest: () => stopLocalMicrophoneTest(() => invoke('microphone_test_stop').catch(() => undefined)),
      releaseScenes: () => opts.current.releaseScenes(),
      windows: [
        {
          dock: async () => {
            await invoke('mixer_window_close');
          },
          exists: () => invoke('mixer_window_exists'),
          refusal: MAINTENANCE_TEXTS.mixerWindow,
        },
        {
          dock: async () => {
            await invoke('database_window_close');
          },
          exists: () => invoke('database_window_exists'),
          refusal: MAINTENANCE_TEXTS.databaseWindow,
        },
        {
          dock: () => opts.current.dockPlaylistWindow(),
          exists: () => invoke('playlist_window_exists'),
          refusal: MAINTENANCE_TEXTS.playlistWindow,
        },
      ],
      statuses: async (): Promise<NativeStatuses> => {
        const [mixer, audio, microphone, broadcast] = await Promise.all([
          invoke('mixer_status'),
          invoke('audio_status') as Promise<AudioStatus>,
          invoke('microphone_status') as Promise<MicrophoneStatus>,
          invoke('broadcast_status') as Promise<BroadcastStatus>,
        ]);
        return { mixer, audio, microphone, broadcast };
      },
      // The mixer's processing and the shortcuts are stored by their owners on every change.
      storeMixerSettings: () => undefined,
      nextFrame,
      saveCatalog: async () => {
        const saved = await opts.current.library.manager()?.saveNow();
        const failed = opts.current.library.catalog.storageError;
        if (saved === false) throw new Error(failed ? t(failed.text, failed.values) : t(CATALOG_NOT_SAVED, { 0: '—' }));
      },
      storeDraft: () => opts.current.storeDraft(),
      saveAutosave: () => opts.current.saveAutosave(),
    });
  }, []);

  const operations = useMemo<BackupOperationDeps>(
    () => ({
      busy: () => opts.current.busy() || !opts.current.library.catalogReady,
      prepareMaintenance: prepare,
      saveDialog: (o) => saveDialog(o),
      openDialog: (o) => openDialog(o),
      readFile: (path) => invoke('read_project_file', { path }),
      writeFile: async (path, contents) => {
        await invoke('write_project_file', { path, contents });
      },
      createBackup: () => createStudioBackup(window.localStorage),
      serialize: serializeStudioBackup,
      restore: (backup) => {
        const pause = restorePauseMs();
        return restoreStudioBackup(backup, window.localStorage, undefined, undefined, async () => {
          if (pause > 0) await new Promise((resolve) => setTimeout(resolve, pause));
        });
      },
      t: (text) => t(text),
    }),
    [prepare],
  );

  const onWorking = useCallback((on: boolean) => {
    workingRef.current = on;
    setWorking(on);
  }, []);

  const dialog = options.dialogOpen ? (
    <BackupDialog
      desktop={options.desktop}
      busy={options.busy() || !options.library.catalogReady}
      operations={operations}
      loadPrevious={() => loadPreviousStudioBackup()}
      onWorking={onWorking}
      onRestored={() => {
        void invoke('mixer_window_close').catch(() => undefined);
        // The message stays readable for a moment before the page starts again.
        window.setTimeout(() => window.location.reload(), 1_500);
      }}
      onClose={() => {
        if (!workingRef.current) opts.current.setDialogOpen(false);
      }}
    />
  ) : null;

  return {
    working,
    prepareMaintenance: prepare,
    dialog,
  };
}
