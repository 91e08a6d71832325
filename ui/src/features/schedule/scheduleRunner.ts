// The schedule runner of the main window: on each tick it runs every due task once per execution key,
// one after another, and logs each run. The keys already run come from the stored log, so a restart
// within the minute does not run a task again. LIVE is never started by the schedule.
// Contract: ScheduleRunnerDeps, ScheduledPad, ScheduleToast, ScheduleText, createScheduleRunner,
// loadScheduledDraft, missingFilesText.
import { translate, type TextValues } from '../../i18n/language';
import type { PlaylistEntry } from '../library/trackCues';
import { parseDraft, type PreparationPlaylist } from '../playlist/draftFiles';
import {
  SCHEDULE_LOG_KEY,
  effectivePlaylistSource,
  isScheduleDue,
  prependScheduleLog,
  readScheduleLog,
  scheduleExecutionKey,
  type ScheduleLogEntry,
  type ScheduleLogResult,
  type ScheduleTask,
} from './scheduleTasks';

export interface ScheduledPad {
  id: string;
  key: string;
  nativePath: string | null;
  missing: boolean;
  busy: boolean;
}

export interface ScheduleRunnerDeps {
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  desktop: () => boolean;
  blocked: () => boolean; // maintenance or the backup dialog
  tasks: () => readonly ScheduleTask[];
  playlist: () => readonly PlaylistEntry[];
  pad: (id: string) => ScheduledPad | null;
  readProjectFile: (path: string) => Promise<string>;
  missingAudioPaths: (paths: string[]) => Promise<string[]>;
  // Fires the pad through its own queue with the checks of a scheduled start; raises their texts. The
  // play is recorded under the pad's key ("Расписание · F3").
  firePad: (padId: string, padKey: string) => Promise<void>;
  appendRows: (rows: PlaylistEntry[]) => void;
  replaceAndPlay: (rows: PlaylistEntry[], onLaterError: (text: string) => void) => Promise<void>;
  playCurrentAt: (index: number) => Promise<void>;
  stopPlayout: () => Promise<void>;
  showError: (text: string) => void;
  toast: (toast: ScheduleToast) => void;
  newId: () => string;
  now: () => Date;
}

// A text of the runner as the dictionary knows it: the key and the values of its placeholders. The log
// keeps it filled in Russian; the toast shows it in the interface's language.
export interface ScheduleText {
  text: string;
  values?: TextValues;
}

// What a run shows: its heading ("Расписание" or "Ошибка"), the task's own title, and the detail.
export interface ScheduleToast {
  heading: string;
  title: string;
  detail: ScheduleText;
  error: boolean;
}

// A failure whose text has placeholders; its message is the Russian text filled in.
class ScheduleRunError extends Error {
  constructor(readonly detail: ScheduleText) {
    super(translate('ru', detail.text, detail.values));
  }
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const failureText = (e: unknown): ScheduleText => (e instanceof ScheduleRunError ? e.detail : { text: errorText(e) });

export function missingFilesText(missing: readonly string[]): ScheduleText {
  const files = missing.slice(0, 3).join(', ');
  return missing.length > 3
    ? {
        text: 'Не найдены файлы плейлиста: {0} и ещё {1}. Эфирный список не изменён.',
        values: { 0: files, 1: missing.length - 3 },
      }
    : { text: 'Не найдены файлы плейлиста: {0}. Эфирный список не изменён.', values: { 0: files } };
}

export async function loadScheduledDraft(
  path: string,
  deps: Pick<ScheduleRunnerDeps, 'desktop' | 'readProjectFile' | 'missingAudioPaths' | 'newId'>,
): Promise<PreparationPlaylist> {
  if (!deps.desktop()) throw new Error('Файлы расписания доступны в установленной программе.');
  const draft = parseDraft(await deps.readProjectFile(path));
  if (!draft) throw new Error('Файл не является подготовленным плейлистом Velvicast (.vlvcdraft) или повреждён.');
  if (draft.entries.length === 0) throw new Error('Выбранный плейлист пуст.');
  const paths: string[] = [];
  for (const entry of draft.entries) {
    if (!('media' in entry)) continue;
    if (!entry.media.nativePath) throw new Error('В плейлисте есть треки без доступного локального пути.');
    paths.push(entry.media.nativePath);
  }
  const missing = await deps.missingAudioPaths([...new Set(paths)]);
  if (missing.length > 0) throw new ScheduleRunError(missingFilesText(missing));
  const ids = new Map(draft.entries.map((e) => [e.id, `scheduled-${deps.newId()}`]));
  const entries = draft.entries.map((e): PlaylistEntry => {
    const copy = { ...e, id: ids.get(e.id) as string } as PlaylistEntry;
    if (copy.kind === 'overlay' && copy.start && ids.has(copy.start.trackId))
      copy.start = { ...copy.start, trackId: ids.get(copy.start.trackId) as string };
    return copy;
  });
  return { ...draft, entries };
}

export function createScheduleRunner(deps: ScheduleRunnerDeps) {
  let log: ScheduleLogEntry[] = readScheduleLog(deps.storage.getItem(SCHEDULE_LOG_KEY));
  const executed = new Set(log.map((e) => e.executionKey));
  let queue: Promise<void> = Promise.resolve();

  const record = (task: ScheduleTask, key: string, result: ScheduleLogResult, text: ScheduleText) => {
    const detail = translate('ru', text.text, text.values);
    const entry: ScheduleLogEntry = {
      id: deps.newId(),
      taskId: task.id,
      title: task.title,
      action: task.action,
      executedAt: deps.now().toISOString(),
      executionKey: key,
      result,
      detail,
    };
    log = prependScheduleLog(log, entry);
    try {
      deps.storage.setItem(SCHEDULE_LOG_KEY, JSON.stringify(log));
    } catch {
      // The run is still shown; its key stays known in this session.
    }
    const error = result === 'error';
    deps.toast({ heading: error ? 'Ошибка' : 'Расписание', title: task.title, detail: text, error });
  };

  async function execute(task: ScheduleTask, key: string): Promise<void> {
    if (task.action === 'live-reminder') {
      record(task, key, 'reminder', { text: 'Напоминание о LIVE. Подключение не включается автоматически.' });
      return;
    }
    if (!deps.desktop()) throw new Error('Запуск звука по расписанию доступен в установленной программе.');
    if (task.action === 'playlist' && effectivePlaylistSource(task) === 'file' && task.playlistPath) {
      const draft = await loadScheduledDraft(task.playlistPath, deps);
      if (task.playlistMode === 'append') {
        deps.appendRows(draft.entries);
        record(task, key, 'started', {
          text: 'Добавлено {0} строк из «{1}» — без запуска и остановки музыки.',
          values: { 0: draft.entries.length, 1: draft.title },
        });
      } else {
        await deps.replaceAndPlay(draft.entries, (text) => record(task, key, 'error', { text }));
        record(task, key, 'started', {
          text: 'Запущен файл «{0}» · {1} строк.',
          values: { 0: draft.title, 1: draft.entries.length },
        });
      }
      return;
    }
    if (task.action === 'playlist') {
      const list = deps.playlist();
      const index = task.targetId ? list.findIndex((e) => e.id === task.targetId) : 0;
      if (task.targetId && index < 0) throw new Error('Выбранная стартовая строка удалена. Задание не запускалось.');
      if (list.length === 0) throw new Error('Эфирный плейлист пуст.');
      await deps.playCurrentAt(index);
      record(task, key, 'started', { text: 'Запуск текущего плейлиста со строки {0}.', values: { 0: index + 1 } });
      return;
    }
    if (task.action === 'jingle') {
      const pad = task.targetId ? deps.pad(task.targetId) : null;
      if (!pad || !pad.nativePath || pad.missing)
        throw new Error('Назначенный пад или его аудиофайл недоступен. Другой пад не запускался.');
      if (pad.busy)
        throw new ScheduleRunError({
          text: 'Джингл {0} уже играет; повторный запуск пропущен.',
          values: { 0: pad.key },
        });
      await deps.firePad(pad.id, pad.key);
      record(task, key, 'started', { text: 'Проигран назначенный джингл {0}.', values: { 0: pad.key } });
      return;
    }
    await deps.stopPlayout();
    record(task, key, 'started', { text: 'Эфирный плейлист остановлен. Соединение LIVE не менялось.' });
  }

  function runDueSchedules(now: Date = deps.now()): void {
    if (deps.blocked()) return;
    for (const task of deps.tasks()) {
      if (!isScheduleDue(task, now)) continue;
      const key = scheduleExecutionKey(task, now);
      if (executed.has(key)) continue;
      executed.add(key);
      queue = queue.then(() =>
        execute(task, key).catch((e) => {
          deps.showError(errorText(e));
          record(task, key, 'error', failureText(e));
        }),
      );
    }
  }

  return { runDueSchedules, log: () => log, idle: () => queue };
}
