// Schedule tasks of a project: the record, its validation, when a task is due, the key under which one
// run is remembered, the next coming run, and the runner's log record. Local time throughout: a task
// fires by the computer's clock.
// Contract: ScheduleTask, ScheduleDays, ScheduleAction, PlaylistSource, PlaylistMode, ScheduleLogEntry,
// ScheduleLogResult, SCHEDULE_LOG_KEY, SCHEDULE_LOG_LIMIT, SCHEDULE_DAYS, SCHEDULE_ACTIONS,
// validateScheduleTask, scheduleTaskTime, matchesScheduleDay, isScheduleDue, scheduleExecutionKey,
// nextScheduledRun, formatLocalDate, msUntilTime, effectivePlaylistSource, readScheduleLog,
// prependScheduleLog, readScheduleTasks.

export type ScheduleDays = 'daily' | 'weekdays' | 'weekends' | 'date' | 'custom';
export type ScheduleAction = 'playlist' | 'jingle' | 'stop' | 'live-reminder';
export type PlaylistSource = 'file' | 'current';
export type PlaylistMode = 'replace' | 'append';

export const SCHEDULE_DAYS: readonly ScheduleDays[] = ['daily', 'weekdays', 'weekends', 'date', 'custom'];
export const SCHEDULE_ACTIONS: readonly ScheduleAction[] = ['playlist', 'jingle', 'stop', 'live-reminder'];

export interface ScheduleTask {
  id: string;
  title: string;
  enabled: boolean;
  time: string;
  days: ScheduleDays;
  date?: string;
  weekdays?: number[];
  hourly?: boolean;
  action: ScheduleAction;
  targetId?: string;
  playlistSource?: PlaylistSource;
  playlistPath?: string;
  playlistTitle?: string;
  playlistMode?: PlaylistMode;
}

export type ScheduleLogResult = 'started' | 'reminder' | 'error';

export interface ScheduleLogEntry {
  id: string;
  taskId: string;
  title: string;
  action: string;
  executedAt: string;
  executionKey: string;
  result: ScheduleLogResult;
  detail: string;
}

export const SCHEDULE_LOG_KEY = 'velvicast-studio-schedule-log-v1';
export const SCHEDULE_LOG_LIMIT = 100;

const TIME_RE = /^([01]\d|2[0-3]):([0-5]\d)$/;
const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatLocalDate(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// A date text names a real day when the local noon of that day formats back to the same text.
function isRealDate(text: string): boolean {
  if (!DATE_RE.test(text)) return false;
  const [y, m, d] = text.split('-').map(Number);
  const noon = new Date(y, m - 1, d, 12, 0, 0, 0);
  noon.setFullYear(y);
  return formatLocalDate(noon) === text;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function effectivePlaylistSource(task: Pick<ScheduleTask, 'playlistSource' | 'playlistPath'>): PlaylistSource {
  if (task.playlistSource === 'file' || task.playlistSource === 'current') return task.playlistSource;
  return task.playlistPath ? 'file' : 'current';
}

export function validateScheduleTask(task: unknown): string | null {
  if (!isRecord(task) || typeof task.id !== 'string' || typeof task.title !== 'string' || task.title.trim() === '')
    return 'Укажите название задания.';
  if (typeof task.time !== 'string' || !TIME_RE.test(task.time)) return 'Укажите время в формате ЧЧ:ММ.';
  if (!(SCHEDULE_ACTIONS as readonly unknown[]).includes(task.action)) return 'Неизвестное действие расписания.';
  if (task.hourly !== undefined && typeof task.hourly !== 'boolean') return 'Некорректное почасовое повторение.';
  if (!(SCHEDULE_DAYS as readonly unknown[]).includes(task.days)) return 'Выберите дни запуска.';
  if (task.days === 'date' && (typeof task.date !== 'string' || !isRealDate(task.date)))
    return 'Укажите существующую дату запуска.';
  if (
    task.days === 'custom' &&
    (!Array.isArray(task.weekdays) ||
      task.weekdays.length === 0 ||
      !task.weekdays.every((d) => Number.isInteger(d) && (d as number) >= 0 && (d as number) <= 6))
  )
    return 'Выберите хотя бы один день недели.';
  if (task.action === 'jingle' && (typeof task.targetId !== 'string' || task.targetId === ''))
    return 'Выберите пад для джингла.';
  if (task.playlistSource !== undefined && task.playlistSource !== 'file' && task.playlistSource !== 'current')
    return 'Выберите источник плейлиста.';
  const path = task.playlistPath;
  if (
    task.action === 'playlist' &&
    effectivePlaylistSource(task as Pick<ScheduleTask, 'playlistSource' | 'playlistPath'>) === 'file' &&
    (typeof path !== 'string' || path.trim() === '')
  )
    return 'Выберите сохранённый плейлист или создайте его в редакторе.';
  if (path !== undefined && (typeof path !== 'string' || path.trim() === ''))
    return 'Выберите сохранённый файл плейлиста.';
  return null;
}

// The hour and minute of a task's time, or null when either is not an integer.
export function scheduleTaskTime(task: Pick<ScheduleTask, 'time'>): { hour: number; minute: number } | null {
  if (typeof task.time !== 'string') return null;
  const parts = task.time.split(':');
  if (parts.length !== 2 || !/^\d+$/.test(parts[0]) || !/^\d+$/.test(parts[1])) return null;
  return { hour: Number(parts[0]), minute: Number(parts[1]) };
}

export function matchesScheduleDay(task: ScheduleTask, date: Date): boolean {
  const weekday = date.getDay();
  switch (task.days) {
    case 'date':
      return task.date === formatLocalDate(date);
    case 'custom':
      return Array.isArray(task.weekdays) && task.weekdays.includes(weekday);
    case 'weekdays':
      return weekday >= 1 && weekday <= 5;
    case 'weekends':
      return weekday === 0 || weekday === 6;
    case 'daily':
      return true;
    default:
      return false;
  }
}

// Seconds are not compared: a task is due for its whole minute.
export function isScheduleDue(task: ScheduleTask, now: Date): boolean {
  if (!task.enabled || validateScheduleTask(task) !== null) return false;
  const time = scheduleTaskTime(task);
  if (!time) return false;
  if (!task.hourly && time.hour !== now.getHours()) return false;
  if (time.minute !== now.getMinutes()) return false;
  return matchesScheduleDay(task, now);
}

export function scheduleExecutionKey(task: ScheduleTask, now: Date): string {
  const time = scheduleTaskTime(task);
  const hhmm = task.hourly && time ? `${pad2(now.getHours())}:${pad2(time.minute)}` : task.time;
  return `${task.id}:${formatLocalDate(now)}:${hhmm}`;
}

const DAY_MS = 86_400_000;

export function nextScheduledRun(tasks: readonly ScheduleTask[], now: Date): { task: ScheduleTask; at: Date } | null {
  let best: { task: ScheduleTask; at: Date } | null = null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  for (const task of tasks) {
    if (!task.enabled || validateScheduleTask(task) !== null) continue;
    const time = scheduleTaskTime(task);
    if (!time || time.hour > 23 || time.minute > 59) continue;
    let first = 0;
    let last = 7;
    if (task.days === 'date') {
      const [y, m, d] = (task.date as string).split('-').map(Number);
      const target = new Date(y, m - 1, d);
      first = Math.max(0, Math.round((target.getTime() - today.getTime()) / DAY_MS));
      last = first;
    }
    for (let offset = first; offset <= last; offset++) {
      const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset);
      if (!matchesScheduleDay(task, new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12))) continue;
      const hours = task.hourly ? Array.from({ length: 24 }, (_, h) => h) : [time.hour];
      const at = hours
        .map((h) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, time.minute, 0, 0))
        .find((candidate) => candidate.getTime() > now.getTime());
      if (at) {
        if (!best || at.getTime() < best.at.getTime()) best = { task, at };
        break;
      }
    }
  }
  return best;
}

// Milliseconds from now until a time of day ("HH:MM" or "HH:MM:SS") today, or tomorrow when it has
// passed; 0 for a time that cannot be read.
export function msUntilTime(time: string, now: Date): number {
  const m = /^(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?$/.exec(typeof time === 'string' ? time.trim() : '');
  if (!m) return 0;
  const [h, min, s] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)];
  if (h > 23 || min > 59 || s > 59) return 0;
  const target = new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, min, s, 0);
  if (target.getTime() <= now.getTime()) target.setDate(target.getDate() + 1);
  return target.getTime() - now.getTime();
}

const LOG_RESULTS: readonly ScheduleLogResult[] = ['started', 'reminder', 'error'];

function isLogEntry(v: unknown): v is ScheduleLogEntry {
  return (
    isRecord(v) &&
    ['id', 'taskId', 'title', 'action', 'executedAt', 'executionKey', 'detail'].every(
      (k) => typeof v[k] === 'string',
    ) &&
    (LOG_RESULTS as readonly unknown[]).includes(v.result)
  );
}

// The stored log, newest first; anything unreadable is an empty log.
export function readScheduleLog(text: string | null): ScheduleLogEntry[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isLogEntry).slice(0, SCHEDULE_LOG_LIMIT) : [];
  } catch {
    return [];
  }
}

export function prependScheduleLog(log: readonly ScheduleLogEntry[], entry: ScheduleLogEntry): ScheduleLogEntry[] {
  return [entry, ...log].slice(0, SCHEDULE_LOG_LIMIT);
}

// Tasks as a project carries them: objects with a text id are kept with copies of their weekday lists;
// validity is judged where a task is run or saved.
export function readScheduleTasks(value: unknown): ScheduleTask[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((t): t is ScheduleTask => isRecord(t) && typeof t.id === 'string')
    .map((t) => ({ ...t, ...(Array.isArray(t.weekdays) ? { weekdays: [...t.weekdays] } : {}) }));
}
