// The main window's project: the project chosen at start (a crash's autosave recovered and said so),
// unsaved changes by signature with the title mark, the autosave 2,500 ms after the last change, the
// session mark, and the File menu's new, open, save and save-as steps.
// Contract: useStudioProject, StudioProjectControls, PROJECT_UI_TEXTS, AUTOSAVE_DELAY_MS.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { t } from '../../i18n/language';
import { invoke, isInShell, openDialog, saveDialog, writeIndentedJsonFile } from '../../platform/shell';
import { versionLabel } from '../../shared/version';
import { NO_MEDIA_FOLDER } from '../library/mediaPaneModel';
import type { StudioLibrary } from '../library/useStudioLibrary';
import type { ScheduleTask } from '../schedule/scheduleTasks';
import {
  beginPersistedStudioSession,
  clearPersistedProject,
  finishPersistedStudioSession,
  getPersistentProjectStorage,
  savePersistedAutosave,
  savePersistedProjectText,
} from './projectPersistence';
import {
  DEFAULT_PROJECT_NAME,
  SaveGuard,
  buildProjectRecord,
  chooseRecoveredProject,
  compactProjectParts,
  defaultCartPads,
  parseProject,
  projectSignature,
  windowTitle,
  type StudioProject,
} from './projectRecords';
import { openedProjectState } from './projectOpen';
import { askConfirm } from '../../shared/askConfirm';

export const AUTOSAVE_DELAY_MS = 2_500;
export const DEFAULT_STATION_NAME = 'Моя станция';

// A project's station name; projects written with an empty one show the default.
export const shownStationName = (name: string) => (name.trim() ? name : DEFAULT_STATION_NAME);

export const PROJECT_UI_TEXTS = {
  autosaveFailed: 'Автосохранение не выполнено: {0}',
  localSaveFailed: 'Не удалось сохранить локальную копию проекта: {0}. Используйте «Сохранить как файл».',
  saveDesktopOnly: 'Сохранение файла проекта доступно в Windows EXE.',
  openDesktopOnly: 'Открытие файла проекта доступно в Windows EXE.',
  openChanged: 'Текущий проект изменён. Открыть другой проект без сохранения этих изменений?',
  newChanged: 'Создать новый пустой проект? Несохранённые изменения текущего проекта будут потеряны.',
  notAProject: 'Файл не является совместимым проектом Velvicast Zodudu',
  filter: 'Проект Velvicast Zodudu',
  saveAsTitle: 'Сохранить проект',
  openTitle: 'Открыть проект…',
  recoveredTitle: 'Восстановлена аварийная автокопия',
  recoveredText:
    'Предыдущий сеанс завершился без отметки о закрытии. Восстановлены последние изменения; проверьте их и сохраните проект.',
} as const;

export interface StudioProjectControls {
  changed: boolean;
  // True once the project chosen at start (or none) has been put on screen.
  loaded: boolean;
  // When the project was last saved in this run of the studio (ms), or null.
  savedAt: number | null;
  recovered: boolean;
  currentFile: string | null;
  dismissRecovered(): void;
  save(): Promise<void>;
  saveAs(): Promise<void>;
  open(): Promise<void>;
  newProject(): Promise<void>;
  // The current project written as the autosave at once (the maintenance before a backup).
  saveAutosaveNow(): Promise<void>;
  // The project saved with a new schedule (the schedule editor's save): the current file when there is
  // one, then the stored project; the project then counts as saved.
  saveWithSchedule(schedule: ScheduleTask[]): Promise<void>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The project written to its file (when there is one) and then as the stored project: its compact text is
// made once, in slices, for both; the file gets that text laid out with two-space indentation.
async function writeProject(file: string | null, project: StudioProject): Promise<void> {
  const parts = await compactProjectParts(project);
  if (file) await writeIndentedJsonFile(file, parts);
  await savePersistedProjectText(parts.join(''));
}

export function useStudioProject(options: {
  library: StudioLibrary;
  stationName: string;
  schedule: readonly ScheduleTask[];
  suspended: boolean;
  onError(text: string): void;
  // The schedule and the station name of a project that is shown (at start, opened or new): the main
  // window keeps them.
  onSchedule(schedule: ScheduleTask[]): void;
  onStationName(name: string): void;
  // An opened project's playlist starts a new undo history.
  onPlaylistReplaced(playlist: StudioProject['playlist']): void;
}): StudioProjectControls {
  const { library } = options;
  const desktop = isInShell();
  const guard = useMemo(() => new SaveGuard(), []);
  const [baseline, setBaseline] = useState<string | null>(null);
  const [recovered, setRecovered] = useState(false);
  const [currentFile, setCurrentFile] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const started = useRef(false);
  // Whether the project chosen at start (or none) is on screen: state, so that whoever waits for it
  // (the undo history's first entry) renders again on every path, including a failed recovery.
  const [loaded, setLoaded] = useState(false);
  const opts = useRef(options);
  opts.current = options;

  const { playlist, pads } = library.studio;
  const media = library.studio.library;
  const project = useCallback(
    (): StudioProject => buildProjectRecord(opts.current.stationName, playlist, opts.current.schedule, pads, media),
    [playlist, pads, media],
  );
  const signature = useMemo(
    () => projectSignature(options.stationName, playlist, options.schedule, pads, media),
    [options.stationName, options.schedule, playlist, pads, media],
  );

  // The project chosen at start, once the stored catalog has been read into the library (the baseline
  // taken before that would count the catalog itself as an unsaved change): its library, rows and pads
  // join the catalog as when a project file is opened, so nothing the project held is lost. A recovered
  // autosave counts as unsaved.
  const catalogLoaded = library.catalog.loaded;
  useEffect(() => {
    if (started.current || !catalogLoaded) return;
    started.current = true;
    setLoaded(true);
    let chosen;
    try {
      chosen = chooseRecoveredProject(getPersistentProjectStorage());
    } catch {
      return;
    }
    if (!chosen.project) {
      library.updateStudio((s) => (s.pads.length > 0 ? s : { ...s, pads: defaultCartPads() }));
      setBaseline('pending');
      return;
    }
    const shown = openedProjectState(library.snapshot(), chosen.project, library.catalog.exclusions);
    library.updateStudio(() => shown.studio, shown.studio.playlist[0]?.id ?? null);
    opts.current.onSchedule(chosen.project.schedule);
    opts.current.onStationName(shownStationName(chosen.project.stationName));
    // The catalog's own check may have run before the project's items joined the library.
    if (shown.items.length > 0) void library.checkMissingFiles(shown.items);
    setRecovered(chosen.recovered);
    // The baseline is taken from the shown state after it has been applied (next effect run).
    if (!chosen.fromAutosave) setBaseline('pending');
  }, [catalogLoaded, library]);

  useEffect(() => {
    if (baseline === 'pending') setBaseline(signature);
  }, [baseline, signature]);

  const changed = started.current && baseline !== 'pending' && catalogLoaded && signature !== baseline;

  useEffect(() => {
    document.title = windowTitle(changed, versionLabel);
  }, [changed]);

  // Leaving the page with unsaved changes asks first; the studio's own reload after a restore (while
  // the maintenance holds the stores) does not. In the desktop program a presenter leaves the page only
  // by closing the studio, and the close sequence asks its own question, so only a browser tab asks here.
  useEffect(() => {
    if (!changed || desktop) return;
    const ask = (e: BeforeUnloadEvent) => {
      if (opts.current.suspended) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [changed, desktop]);

  // Autosave 2,500 ms after the last change.
  useEffect(() => {
    if (!changed || options.suspended) return;
    const captured = guard.capture();
    const timer = window.setTimeout(() => {
      if (!guard.canSave(captured) || opts.current.suspended) return;
      savePersistedAutosave(project()).catch((e) =>
        opts.current.onError(t(PROJECT_UI_TEXTS.autosaveFailed, { 0: errorText(e) })),
      );
    }, AUTOSAVE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [changed, signature, options.suspended, guard, project]);

  // The session mark: running while the page is shown, closed after it was hidden normally.
  const changedRef = useRef(changed);
  changedRef.current = changed;
  useEffect(() => {
    const show = () =>
      void beginPersistedStudioSession().catch((e) =>
        opts.current.onError(t(PROJECT_UI_TEXTS.autosaveFailed, { 0: errorText(e) })),
      );
    const hide = () => {
      if (opts.current.suspended || guard.isReplacing) return;
      const saving = changedRef.current ? savePersistedAutosave(project()) : Promise.resolve();
      void saving.then(() => finishPersistedStudioSession()).catch(() => undefined);
    };
    show();
    window.addEventListener('pageshow', show);
    window.addEventListener('pagehide', hide);
    return () => {
      window.removeEventListener('pageshow', show);
      window.removeEventListener('pagehide', hide);
    };
  }, [guard, project]);

  const markSaved = (file: string | null, sig: string) => {
    setBaseline(sig);
    setCurrentFile(file);
    setRecovered(false);
    setSavedAt(Date.now());
  };

  const save = useCallback(async () => {
    const p = project();
    try {
      await writeProject(desktop ? currentFile : null, p);
      markSaved(currentFile, signature);
    } catch (e) {
      opts.current.onError(currentFile ? errorText(e) : t(PROJECT_UI_TEXTS.localSaveFailed, { 0: errorText(e) }));
    }
  }, [project, desktop, currentFile, signature]);

  const saveAs = useCallback(async () => {
    if (!desktop) return opts.current.onError(PROJECT_UI_TEXTS.saveDesktopOnly);
    try {
      const path = await saveDialog({
        title: t(PROJECT_UI_TEXTS.saveAsTitle),
        defaultPath: currentFile ?? DEFAULT_PROJECT_NAME,
        filters: [{ name: t(PROJECT_UI_TEXTS.filter), extensions: ['vlvcstudio'] }],
      });
      if (!path) return;
      const p = project();
      await writeProject(path, p);
      markSaved(path, signature);
    } catch (e) {
      opts.current.onError(errorText(e));
    }
  }, [desktop, currentFile, project, signature]);

  const open = useCallback(async () => {
    if (guard.isReplacing) return;
    if (!desktop) return opts.current.onError(PROJECT_UI_TEXTS.openDesktopOnly);
    try {
      if (changed && !(await askConfirm(t(PROJECT_UI_TEXTS.openChanged)))) return;
      const path = await openDialog({
        title: t(PROJECT_UI_TEXTS.openTitle),
        filters: [{ name: t(PROJECT_UI_TEXTS.filter), extensions: ['vlvcstudio', 'json'] }],
      });
      if (typeof path !== 'string') return;
      const parsed = parseProject(await invoke('read_project_file', { path }));
      if (!parsed) return opts.current.onError(PROJECT_UI_TEXTS.notAProject);
      const opened = { ...parsed, stationName: shownStationName(parsed.stationName) };
      const end = guard.beginReplacement();
      try {
        await invoke('audio_stop').catch(() => undefined);
        await savePersistedProjectText((await compactProjectParts(opened)).join(''));
        const shown = openedProjectState(library.snapshot(), opened, library.catalog.exclusions);
        library.updateStudio(() => shown.studio, shown.studio.playlist[0]?.id ?? null);
        opts.current.onSchedule(opened.schedule);
        opts.current.onStationName(opened.stationName);
        opts.current.onPlaylistReplaced(shown.studio.playlist);
        library.setMediaFolder(shown.folderLabel);
        // The baseline is the signature of the shown state, taken once it is on screen (next effect run):
        // made there anyway, it is not made twice for a large library.
        markSaved(path, 'pending');
        void library.checkMissingFiles(shown.items);
      } finally {
        end();
      }
    } catch (e) {
      opts.current.onError(errorText(e));
    }
  }, [guard, desktop, changed, library]);

  const newProject = useCallback(async () => {
    if (guard.isReplacing) return;
    try {
      if (changed && !(await askConfirm(t(PROJECT_UI_TEXTS.newChanged)))) return;
      const end = guard.beginReplacement();
      try {
        if (desktop) await invoke('audio_stop').catch(() => undefined);
        await clearPersistedProject();
        library.updateStudio((s) => ({ ...s, playlist: [], pads: defaultCartPads() }), null);
        opts.current.onSchedule([]);
        library.setMediaFolder(NO_MEDIA_FOLDER);
        setBaseline(null);
        setCurrentFile(null);
      } finally {
        end();
      }
    } catch (e) {
      opts.current.onError(errorText(e));
    }
  }, [guard, changed, desktop, library]);

  return {
    changed,
    loaded,
    savedAt,
    recovered,
    currentFile,
    dismissRecovered: () => setRecovered(false),
    save,
    saveAs,
    open,
    newProject,
    saveAutosaveNow: () => savePersistedAutosave(project()),
    saveWithSchedule: async (schedule) => {
      const p = buildProjectRecord(opts.current.stationName, playlist, schedule, pads, media);
      await writeProject(desktop ? currentFile : null, p);
      markSaved(currentFile, projectSignature(opts.current.stationName, playlist, schedule, pads, media));
    },
  };
}
