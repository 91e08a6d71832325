// The main window's playlist editor: the draft's controller, the detached window's controller with its
// 250 ms owner cycle, the recent list, and the save and open steps that run in the main window.
// Contract: usePlaylistEditor, PlaylistEditor, PlaylistEditorOptions, PLAYLIST_NOTICES, savedDraftNotice,
// windowSaveAnswer.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from 'react';
import { t } from '../../i18n/language';
import { emitTo, invoke, isInShell, listen, openDialog, saveDialog } from '../../platform/shell';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import {
  LIBRARY_CHANGED_EVENT,
  draftFileName,
  readRecentPlaylists,
  recordRecentPlaylist,
  serializeDraft,
  writeM3u8,
  type PreparationPlaylist,
  type RecentPlaylist,
} from './draftFiles';
import { cloneEntriesWithNewIds } from './entryTimeline';
import { playlistWindowDropTarget, type DraftDropTarget } from './draftWindowDrop';
import type { WorkspaceActions } from './PlaylistWorkspace';
import {
  OWNER_CYCLE_MS,
  PlaylistWindowController,
  importDraftFile,
  type PlaylistWindowInputs,
} from './windowController';
import { NOT_A_DRAFT, PlaylistWorkspaceController } from './workspaceController';
import type { GeneratorResult, GeneratorTemplate } from './generator';
import { EditorPrelisten } from './editorPrelisten';
import { enqueuePrelisten } from '../prelisten/prelistenQueue';
import { readPrelisten } from '../prelisten/prelistenPreferences';
import { askConfirm } from '../../shared/askConfirm';

export const PLAYLIST_NOTICES = {
  appended: 'Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.',
  recentFailed: 'Файл сохранён, но список недавних плейлистов не обновлён. Откройте файл через «Открыть».',
  saved: 'Подготовленный плейлист сохранён в файл.',
  exported: 'M3U8 сохранён: только локальные треки, без команд и переходов.',
  opened: 'Плейлист открыт отдельно от эфира.',
} as const;

export interface PlaylistEditorOptions {
  library: readonly MediaItem[];
  theme: string;
  suspended: boolean;
  onAppend(entries: PlaylistEntry[]): void;
  onError(text: string): void;
  // "Назначить запуск": the draft saved under this path is to be scheduled.
  onSchedule(path: string): void;
  // A generated draft was taken over: the media pane shows its library tab.
  onShowLibrary(): void;
}

export interface PlaylistEditor {
  workspace: PlaylistWorkspaceController;
  window: PlaylistWindowController;
  detached: boolean;
  pending: boolean;
  dialogOpen: boolean;
  generatorOpen: boolean;
  openGenerator(): void;
  closeGenerator(): void;
  applyGenerated(template: GeneratorTemplate, result: GeneratorResult): void;
  saved: RecentPlaylist[];
  notice: string | null;
  // The item or draft row the editor pre-listens to.
  previewingId: string | null;
  // The preparation playlist is shown: its own window, or its dialog outside the shell.
  shown: boolean;
  open(): void;
  // Hides the preparation playlist again (its window closed, the draft kept), as the View menu does.
  close(): void;
  closeDialog(): void;
  actions: WorkspaceActions;
  // On-air rows and library items dragged onto the detached window.
  draftDrop: DraftDropTarget;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A saved draft file goes into the recent list; the notice after the save says whether it got there,
// since a file missing from the list can only be found again through "Открыть".
export function savedDraftNotice(
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  path: string,
  draft: PreparationPlaylist,
): string {
  try {
    recordRecentPlaylist(storage, path, draft);
    return PLAYLIST_NOTICES.saved;
  } catch {
    return PLAYLIST_NOTICES.recentFailed;
  }
}

// A file written for the detached window: its answer is the path, except that a draft the recent list
// did not take is answered as a refusal in the notice's own words, since the window's reply carries
// only a path or an error and the file can then only be found again through "Открыть".
export function windowSaveAnswer(written: { path: string; notice: string } | null): string | null {
  if (!written) return null;
  if (written.notice === PLAYLIST_NOTICES.recentFailed) throw new Error(written.notice);
  return written.path;
}

// The file chosen in a file input of the page, or null when the choice was cancelled.
function chooseLocalFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

export function usePlaylistEditor(options: PlaylistEditorOptions): PlaylistEditor {
  const desktop = isInShell();
  const workspace = useMemo(() => new PlaylistWorkspaceController(window.localStorage), []);
  useSyncExternalStore(workspace.subscribe, () => workspace.document);
  const [saved, setSaved] = useState(() => readRecentPlaylists(window.localStorage));
  const [notice, setNotice] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [generatorOpen, setGeneratorOpen] = useState(false);
  const opts = useRef(options);
  opts.current = options;

  workspace.suspended = options.suspended;

  // The editor's own pre-listening on the pre-listen output.
  const [, prelistenChanged] = useReducer((n: number) => n + 1, 0);
  const prelisten = useMemo(
    () =>
      new EditorPrelisten({
        play: (args) => invoke('pfl_play', args),
        stop: () => invoke('pfl_stop'),
        status: () => invoke('pfl_status'),
        preferences: () => {
          const p = readPrelisten(window.localStorage);
          return { deviceName: p.deviceName || null, volume: p.volume };
        },
        enqueue: enqueuePrelisten,
        onChange: prelistenChanged,
        onError: (text) => opts.current.onError(text),
        setInterval: (run, ms) => window.setInterval(run, ms),
        clearInterval: (id) => window.clearInterval(id),
      }),
    [],
  );
  useEffect(() => () => prelisten.dispose(), [prelisten]);
  useEffect(() => workspace.setLibrary(options.library), [workspace, options.library]);

  useEffect(() => {
    const reread = () => setSaved(readRecentPlaylists(window.localStorage));
    window.addEventListener(LIBRARY_CHANGED_EVENT, reread);
    return () => window.removeEventListener(LIBRARY_CHANGED_EVENT, reread);
  }, []);

  // Writes the draft or its M3U8 export; answers the path and the notice that tells what was done.
  const writeFile = useCallback(
    async (kind: 'draft' | 'm3u8'): Promise<{ path: string; notice: string } | null> => {
      const doc = workspace.document;
      const text = kind === 'draft' ? serializeDraft(doc) : writeM3u8(doc.entries);
      const ext = kind === 'draft' ? 'vlvcdraft' : 'm3u8';
      if (!desktop) {
        const blob = new Blob([text], { type: kind === 'draft' ? 'application/json' : 'audio/x-mpegurl' });
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = draftFileName(doc.title, doc.plannedDate, ext);
        link.click();
        URL.revokeObjectURL(link.href);
        return null;
      }
      const folder = await invoke('playlist_library_directory');
      const path = await saveDialog({
        defaultPath: `${folder}/${draftFileName(doc.title, doc.plannedDate, ext)}`,
        filters: [
          kind === 'draft'
            ? { name: t('Плейлист Velvicast'), extensions: ['vlvcdraft'] }
            : { name: 'M3U8', extensions: ['m3u8'] },
        ],
      });
      if (!path) return null;
      await invoke('write_project_file', { path, contents: text });
      return {
        path,
        notice: kind === 'draft' ? savedDraftNotice(window.localStorage, path, doc) : PLAYLIST_NOTICES.exported,
      };
    },
    [desktop, workspace],
  );
  const saveFile = useCallback(
    async (kind: 'draft' | 'm3u8'): Promise<string | null> => {
      const written = await writeFile(kind);
      if (written) setNotice(written.notice);
      return written?.path ?? null;
    },
    [writeFile],
  );

  const openSaved = useCallback(
    async (path: string) => {
      await importDraftFile((name, args) => invoke(name as never, args as never), workspace, path);
      // The draft is open whether or not the recent list could take it; the list then stays as it was.
      try {
        recordRecentPlaylist(window.localStorage, path, workspace.document);
      } catch {
        // nothing to tell beyond the open itself
      }
      setNotice(PLAYLIST_NOTICES.opened);
    },
    [workspace],
  );

  const openFile = useCallback(async (): Promise<string | null> => {
    if (!desktop) {
      // A plain browser reads the chosen file through a file input.
      const file = await chooseLocalFile('.vlvcdraft,.json,application/json');
      if (!file) return null;
      if (!workspace.importDocument(await file.text())) throw new Error(NOT_A_DRAFT);
      setNotice(PLAYLIST_NOTICES.opened);
      return file.name;
    }
    const folder = await invoke('playlist_library_directory');
    const chosen = await openDialog({
      defaultPath: folder,
      filters: [{ name: t('Плейлист Velvicast'), extensions: ['vlvcdraft'] }],
    });
    if (typeof chosen !== 'string') return null;
    await openSaved(chosen);
    return chosen;
  }, [desktop, openSaved, workspace]);

  const append = useCallback((entries: readonly PlaylistEntry[]) => {
    opts.current.onAppend(cloneEntriesWithNewIds(entries, () => `entry-${crypto.randomUUID()}`));
  }, []);

  const inputs: PlaylistWindowInputs = {
    library: options.library,
    workspace,
    saved,
    theme: options.theme,
    disabled: options.suspended,
    previewingId: prelisten.previewingId,
    onPrelisten: (m, id) => void prelisten.play(m, id),
    onStopPrelisten: () => void prelisten.stop(),
    onAppend: append,
    onGenerate: () => setGeneratorOpen(true),
    onSchedule: (path) => opts.current.onSchedule(path),
    onClosed: () => void prelisten.stop(),
    saveFile: async (kind) => windowSaveAnswer(await writeFile(kind)),
    openFile,
    openSaved,
    onError: (text) => opts.current.onError(text),
  };
  const controller = useMemo(
    () =>
      new PlaylistWindowController(
        {
          invoke: (name, args) => invoke(name as never, args as never),
          emitTo,
          listen: (event, handler) => listen(event, (e) => handler(e.payload)),
          storage: window.localStorage,
          newSession: () => crypto.randomUUID(),
          now: () => Date.now(),
          setTimeout: (run, ms) => window.setTimeout(run, ms),
          clearTimeout: (handle) => window.clearTimeout(handle as number),
        },
        inputs,
      ),
    // The controller lives as long as the main window; its inputs are refreshed on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  controller.inputs = inputs;
  const state = useSyncExternalStore(controller.subscribe, () => controller.current);
  const draftDrop = useMemo(
    () =>
      playlistWindowDropTarget({
        detached: () => controller.current.detached,
        indexAt: (x, y) => controller.dropIndexAt(x, y),
        addEntries: (entries, index) => workspace.addEntries(entries, index),
        addMedia: (items, index) => workspace.addMedia(items, index),
      }),
    [controller, workspace],
  );

  useEffect(() => {
    if (!desktop) return;
    void controller.start();
    const timer = window.setInterval(() => void controller.tick(), OWNER_CYCLE_MS);
    return () => {
      window.clearInterval(timer);
      controller.dispose();
    };
  }, [controller, desktop]);

  const guard = (run: () => unknown) => async () => {
    try {
      await run();
    } catch (e) {
      opts.current.onError(errorText(e));
    }
  };
  const actions: WorkspaceActions = {
    addMedia: async (ids, index) => {
      const byId = new Map(options.library.map((m) => [m.id, m]));
      workspace.addMedia(
        ids.map((id) => byId.get(id)).filter((m): m is MediaItem => !!m),
        index,
      );
    },
    remove: async (id) => workspace.remove(id),
    move: async (id, index) => workspace.move(id, index),
    clear: async () => workspace.clear(),
    newDocument: async () => workspace.newDocument(),
    setTitle: async (v) => workspace.setTitle(v),
    setDate: async (v) => workspace.setPlannedDate(v),
    setTime: async (v) => workspace.setPlannedTime(v),
    preview: async (id) => {
      const entry = workspace.document.entries.find((e) => e.id === id);
      const m = options.library.find((x) => x.id === id) ?? (entry && 'media' in entry ? entry.media : undefined);
      if (m?.nativePath && m.availability !== 'missing') await prelisten.play(m, id);
    },
    append: guard(() => {
      append(workspace.document.entries);
      setNotice(PLAYLIST_NOTICES.appended);
    }),
    generate: guard(() => setGeneratorOpen(true)),
    schedule: guard(async () => {
      const path = await saveFile('draft');
      if (path) opts.current.onSchedule(path);
    }),
    save: guard(() => saveFile('draft')),
    exportM3u8: guard(() => saveFile('m3u8')),
    open: guard(() => openFile()),
    openSaved: async () => undefined,
    confirm: (text) => askConfirm(text),
  };
  actions.openSaved = async (path) => {
    try {
      await openSaved(path);
    } catch (e) {
      opts.current.onError(errorText(e));
    }
  };

  return {
    workspace,
    window: controller,
    previewingId: prelisten.previewingId,
    detached: state.detached,
    pending: state.pending,
    dialogOpen,
    generatorOpen,
    openGenerator: () => setGeneratorOpen(true),
    closeGenerator: () => {
      setGeneratorOpen(false);
      if (controller.isOpen) void controller.open();
    },
    applyGenerated: async (template, result) => {
      if (options.suspended) return;
      const doc = workspace.document;
      if (
        doc.entries.length > 0 &&
        !(await askConfirm(t('Заменить подготовленный плейлист результатом генерации? Эфир не изменится.')))
      )
        return;
      const ok = workspace.importDocument(
        JSON.stringify({
          version: 1,
          title: template.title,
          plannedDate: template.date,
          plannedTime: template.startTime,
          savedAt: new Date().toISOString(),
          entries: result.entries,
        }),
      );
      if (!ok) return;
      setGeneratorOpen(false);
      if (desktop) void controller.open();
      else setDialogOpen(true);
      opts.current.onShowLibrary();
    },
    saved,
    notice,
    shown: desktop ? state.detached : dialogOpen,
    open: () => {
      if (desktop) void controller.open();
      else setDialogOpen(true);
    },
    close: () => {
      if (desktop) void controller.close();
      else setDialogOpen(false);
    },
    closeDialog: () => setDialogOpen(false),
    actions,
    draftDrop,
  };
}
