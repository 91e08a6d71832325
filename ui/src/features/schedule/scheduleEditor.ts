// The schedule editor's model: new tasks (blank, or for a saved draft from the playlist editor), the
// rotation plan of a scheduled draft, and the save that checks every enabled task, stores the schedule
// in the project and the plans of dated draft runs for the generator.
// Contract: SCHEDULE_EDITOR_TEXTS, newScheduleTask, draftScheduleTask, draftRotationPlan, saveSchedule,
// SaveScheduleDeps, SaveScheduleResult, taskDateTime.
import type { PlaylistEntry } from '../library/trackCues';
import type { PreparationPlaylist } from '../playlist/draftFiles';
import { entryDurationMs, entryOverlapMs } from '../playlist/entryTimeline';
import { rotationKeys, type RotationEvent } from '../rotation/rotation';
import type { PlannedRotation } from './plannedRotation';
import { effectivePlaylistSource, validateScheduleTask, type ScheduleTask } from './scheduleTasks';

export const SCHEDULE_EDITOR_TEXTS = {
  untitled: 'Без названия',
  task: 'Задание',
  startRowGone: '{0}: стартовая строка больше не существует.',
  padWithoutFile: '{0}: назначьте аудиофайл выбранному паду.',
  plansNotStored:
    'Расписание сохранено, но история будущих позиций не поместилась. Освободите место и сохраните расписание повторно.',
  newTask: 'Новое задание',
} as const;

export function newScheduleTask(date: string, id: string): ScheduleTask {
  return {
    id,
    title: SCHEDULE_EDITOR_TEXTS.newTask,
    time: '08:00',
    days: 'date',
    date,
    action: 'playlist',
    playlistSource: 'file',
    enabled: false,
  };
}

// A task that starts a saved draft at its planned date and time ("Назначить запуск").
export function draftScheduleTask(path: string, draft: PreparationPlaylist, uuid: string): ScheduleTask {
  return {
    id: `schedule-${uuid}`,
    title: draft.title,
    date: draft.plannedDate,
    time: draft.plannedTime || '00:00',
    days: 'date',
    action: 'playlist',
    enabled: true,
    playlistSource: 'file',
    playlistPath: path,
    playlistTitle: draft.title,
    playlistMode: 'replace',
  };
}

// The local time of a dated task, Unix milliseconds (NaN when unreadable).
export function taskDateTime(task: Pick<ScheduleTask, 'date' | 'time'>): number {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(task.date ?? '');
  const t = /^(\d{2}):(\d{2})$/.exec(task.time);
  if (!d || !t) return Number.NaN;
  return new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2])).getTime();
}

// The rotation events of a draft's music started at `startMs`: each row starts where the previous one's
// length minus its overlap ends; counting stops at a row without a length.
export function draftRotationPlan(entries: readonly PlaylistEntry[], startMs: number): RotationEvent[] {
  const events: RotationEvent[] = [];
  let at = startMs;
  for (let i = 0; i < entries.length && events.length < 20_000; i++) {
    const entry = entries[i];
    if (entry.kind === 'track' && entry.media.kind === 'music')
      events.push({ ...rotationKeys(entry.media), at, entryId: entry.id });
    const length = entryDurationMs(entry);
    if (length === null) break;
    at += length - entryOverlapMs(entry, entries[i + 1]);
  }
  return events;
}

export interface SaveScheduleDeps {
  playlist: readonly PlaylistEntry[];
  pads: readonly { id: string; media?: { nativePath?: string } | null }[];
  loadDraft(path: string): Promise<PreparationPlaylist>;
  // Builds the project with this schedule, writes the current project file (desktop) and the stored project.
  saveProject(schedule: ScheduleTask[]): Promise<void>;
  storePlans(plans: PlannedRotation[]): void;
  removePlans(): void;
}

export interface SaveScheduleResult {
  schedule: ScheduleTask[];
  // The plans could not be stored (the schedule itself is saved).
  plansLost: boolean;
}

const fill = (text: string, name: string) => text.replace('{0}', name);

export async function saveSchedule(
  tasks: readonly ScheduleTask[],
  deps: SaveScheduleDeps,
): Promise<SaveScheduleResult> {
  const plans: PlannedRotation[] = [];
  for (const task of tasks) {
    if (!task.enabled) continue;
    const name = task.title.trim() || SCHEDULE_EDITOR_TEXTS.task;
    const problem = validateScheduleTask(task);
    if (problem) throw new Error(`${name}: ${problem}`);
    if (task.action === 'playlist' && effectivePlaylistSource(task) === 'current') {
      if (task.targetId && !deps.playlist.some((e) => e.id === task.targetId))
        throw new Error(fill(SCHEDULE_EDITOR_TEXTS.startRowGone, name));
    }
    if (task.action === 'jingle') {
      const pad = deps.pads.find((p) => p.id === task.targetId);
      if (!pad?.media?.nativePath) throw new Error(fill(SCHEDULE_EDITOR_TEXTS.padWithoutFile, name));
    }
    if (task.action === 'playlist' && effectivePlaylistSource(task) === 'file' && task.playlistPath) {
      const draft = await deps.loadDraft(task.playlistPath);
      if (task.days === 'date' && task.date && !task.hourly && task.playlistMode !== 'append')
        plans.push({
          id: task.id,
          path: task.playlistPath,
          events: draftRotationPlan(draft.entries, taskDateTime(task)),
        });
    }
  }
  const schedule = tasks.map((t) => ({
    ...t,
    ...(t.weekdays ? { weekdays: [...t.weekdays] } : {}),
    title: t.title.trim() || SCHEDULE_EDITOR_TEXTS.untitled,
  }));
  await deps.saveProject(schedule);
  try {
    deps.storePlans(plans);
    return { schedule, plansLost: false };
  } catch {
    try {
      deps.removePlans();
    } catch {
      // nothing more can be done; the message says so
    }
    return { schedule, plansLost: true };
  }
}
