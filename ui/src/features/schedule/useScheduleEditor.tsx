// The main window's schedule editor: opened from the menu or for a draft the playlist editor has just
// saved ("Назначить запуск"), edited on a copy, saved into the project with the rotation plans of its
// dated draft runs.
// Contract: useScheduleEditor, ScheduleEditorHost, ScheduleEditorOptions.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { t } from '../../i18n/language';
import { invoke, isInShell, openDialog } from '../../platform/shell';
import type { PlaylistEntry } from '../library/trackCues';
import { parseDraft, readRecentPlaylists, recordRecentPlaylist } from '../playlist/draftFiles';
import { PLANNED_ROTATION_KEY } from './plannedRotation';
import { ScheduleDialog } from './ScheduleDialog';
import { SCHEDULE_EDITOR_TEXTS, draftScheduleTask, saveSchedule } from './scheduleEditor';
import { loadScheduledDraft } from './scheduleRunner';
import { SCHEDULE_LOG_KEY, formatLocalDate, readScheduleLog, type ScheduleTask } from './scheduleTasks';

export interface ScheduleEditorOptions {
  schedule: readonly ScheduleTask[];
  setSchedule(tasks: ScheduleTask[]): void;
  playlist: readonly PlaylistEntry[];
  pads: readonly { id: string; key: string; name: string; media?: { nativePath?: string } | null }[];
  saveProject(schedule: ScheduleTask[]): Promise<void>;
  openPlaylistEditor(): void;
  // After the dialog closes: the detached playlist window shown again.
  onClosed(): void;
  showError(text: string, forMs?: number): void;
}

export interface ScheduleEditorHost {
  open(): void;
  // Saved draft file → a new task for it, in the open dialog or a newly opened one.
  scheduleDraft(path: string): Promise<void>;
  dialog: ReactNode;
}

const PICK_TITLE = 'Подготовленный плейлист для расписания';
const PICK_DESKTOP_ONLY = 'Выбор файла расписания доступен в установленной программе.';

export function useScheduleEditor(options: ScheduleEditorOptions): ScheduleEditorHost {
  const opts = useRef(options);
  opts.current = options;
  const [tasks, setTasks] = useState<ScheduleTask[] | null>(null);
  const [initialDate, setInitialDate] = useState(() => formatLocalDate(new Date()));
  const tasksRef = useRef(tasks);
  tasksRef.current = tasks;

  const draftDeps = {
    desktop: () => isInShell(),
    readProjectFile: (path: string) => invoke('read_project_file', { path }),
    missingAudioPaths: (paths: string[]) => invoke('missing_audio_paths', { paths }),
    newId: () => crypto.randomUUID(),
  };

  const copy = () => opts.current.schedule.map((task) => ({ ...task, weekdays: task.weekdays && [...task.weekdays] }));

  const open = useCallback(() => {
    if (!tasksRef.current) setInitialDate(formatLocalDate(new Date()));
    setTasks((current) => current ?? copy());
  }, []);

  const scheduleDraft = useCallback(async (path: string) => {
    const draft = parseDraft(await invoke('read_project_file', { path }));
    if (!draft) throw new Error('Файл не является подготовленным плейлистом Velvicast (.vlvcdraft) или повреждён.');
    const task = draftScheduleTask(path, draft, crypto.randomUUID());
    if (!tasksRef.current) setInitialDate(draft.plannedDate);
    setTasks((current) => [...(current ?? copy()), task]);
  }, []);

  const close = () => {
    setTasks(null);
    opts.current.onClosed();
  };

  const choosePlaylist = async (task: ScheduleTask, given?: string): Promise<Partial<ScheduleTask> | null> => {
    if (!isInShell()) throw new Error(PICK_DESKTOP_ONLY);
    let path = given;
    if (!path) {
      const folder = await invoke('playlist_library_directory');
      const chosen = await openDialog({
        title: t(PICK_TITLE),
        defaultPath: folder,
        filters: [{ name: t('Плейлист Velvicast'), extensions: ['vlvcdraft'] }],
      });
      if (typeof chosen !== 'string') return null;
      path = chosen;
    }
    const draft = await loadScheduledDraft(path, draftDeps);
    try {
      recordRecentPlaylist(window.localStorage, path, draft);
    } catch {
      // the task still gets its file; the recent list is only a shortcut
    }
    return {
      playlistSource: 'file',
      playlistPath: path,
      playlistTitle: draft.title,
      playlistMode: task.playlistMode ?? 'replace',
      targetId: undefined,
    };
  };

  const save = async () => {
    const edited = tasksRef.current ?? [];
    const result = await saveSchedule(edited, {
      playlist: opts.current.playlist,
      pads: opts.current.pads,
      loadDraft: (path) => loadScheduledDraft(path, draftDeps),
      saveProject: (schedule) => opts.current.saveProject(schedule),
      storePlans: (plans) => window.localStorage.setItem(PLANNED_ROTATION_KEY, JSON.stringify(plans)),
      removePlans: () => window.localStorage.removeItem(PLANNED_ROTATION_KEY),
    });
    opts.current.setSchedule(result.schedule);
    if (result.plansLost) opts.current.showError(SCHEDULE_EDITOR_TEXTS.plansNotStored, 8_000);
    close();
  };

  let log: ReturnType<typeof readScheduleLog> = [];
  if (tasks) {
    try {
      log = readScheduleLog(window.localStorage.getItem(SCHEDULE_LOG_KEY));
    } catch {
      log = [];
    }
  }
  const now = new Date();
  const dialog = tasks ? (
    <ScheduleDialog
      initialDate={initialDate}
      tasks={tasks}
      log={log}
      now={now}
      playlist={options.playlist}
      pads={options.pads}
      saved={readRecentPlaylists(window.localStorage)}
      onChange={setTasks}
      onChoosePlaylist={choosePlaylist}
      onOpenPlaylistEditor={options.openPlaylistEditor}
      onSave={save}
      onClose={close}
    />
  ) : null;

  return { open, scheduleDraft, dialog };
}
