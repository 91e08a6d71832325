// `ScheduleDialog`: the broadcast schedule edited on a copy of the saved tasks, with a day calendar,
// one card per task (time, repeat, action and its target) and the runner's log; saved by
// "Сохранить расписание", dropped by "Закрыть".
import { useMemo, useState } from 'react';
import { DateField } from '../../shared/DateField';
import { CalendarClock, Trash2 } from 'lucide-react';
import { uiLocale, useUiLanguage } from '../../i18n/language';
import { StudioDialog } from '../../shared/StudioDialog';
import type { PlaylistEntry } from '../library/trackCues';
import type { RecentPlaylist } from '../playlist/draftFiles';
import { entryTitle } from '../playlist/entryTimeline';
import { newScheduleTask } from './scheduleEditor';
import {
  effectivePlaylistSource,
  formatLocalDate,
  matchesScheduleDay,
  nextScheduledRun,
  validateScheduleTask,
  type ScheduleAction,
  type ScheduleDays,
  type ScheduleLogEntry,
  type ScheduleTask,
} from './scheduleTasks';
import './scheduleDialog.css';

const DAYS: readonly [ScheduleDays, string][] = [
  ['date', 'В выбранную дату'],
  ['daily', 'Каждый день'],
  ['weekdays', 'Пн–Пт'],
  ['weekends', 'Сб–Вс'],
  ['custom', 'Выбранные дни'],
];
const ACTIONS: readonly [ScheduleAction, string][] = [
  ['playlist', 'Запустить / добавить плейлист'],
  ['jingle', 'Проиграть джингл поверх музыки'],
  ['live-reminder', 'Показать напоминание о LIVE'],
  ['stop', 'Остановить воспроизведение плейлиста'],
];
// Monday first, as the week strip shows it; the numbers are those of Date.getDay().
const WEEKDAYS: readonly [number, string][] = [
  [1, 'Пн'],
  [2, 'Вт'],
  [3, 'Ср'],
  [4, 'Чт'],
  [5, 'Пт'],
  [6, 'Сб'],
  [0, 'Вс'],
];

const noon = (date: string) => {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, (m || 1) - 1, d || 1, 12, 0);
};

export interface ScheduleDialogProps {
  initialDate: string;
  tasks: ScheduleTask[];
  log: readonly ScheduleLogEntry[];
  now: Date;
  playlist: readonly PlaylistEntry[];
  pads: readonly { id: string; key: string; name: string; media?: unknown }[];
  saved: readonly RecentPlaylist[];
  onChange(tasks: ScheduleTask[]): void;
  // Fills a task's draft: the chosen recent path, or the open dialog when none is given.
  onChoosePlaylist(task: ScheduleTask, path?: string): Promise<Partial<ScheduleTask> | null>;
  onOpenPlaylistEditor(): void;
  onSave(): Promise<void>;
  onClose(): void;
}

export function ScheduleDialog(props: ScheduleDialogProps) {
  const { t } = useUiLanguage();
  const [date, setDate] = useState(props.initialDate);
  const [all, setAll] = useState(false);
  const [saving, setSaving] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = saving || choosing;

  const change = (id: string, patch: Partial<ScheduleTask>) =>
    props.onChange(props.tasks.map((task) => (task.id === id ? { ...task, ...patch } : task)));
  const shown = all ? props.tasks : props.tasks.filter((task) => matchesScheduleDay(task, noon(date)));
  const next = nextScheduledRun(props.tasks, props.now);
  const week = useMemo(() => {
    const day = noon(date);
    const monday = new Date(day);
    monday.setDate(day.getDate() - ((day.getDay() + 6) % 7));
    return WEEKDAYS.map((_, i) => {
      const d = new Date(monday);
      d.setDate(monday.getDate() + i);
      return formatLocalDate(d);
    });
  }, [date]);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await props.onSave();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };
  const choose = async (task: ScheduleTask, path?: string) => {
    setChoosing(true);
    setError(null);
    try {
      const patch = await props.onChoosePlaylist(task, path);
      if (patch) change(task.id, patch);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setChoosing(false);
    }
  };

  return (
    <StudioDialog
      id="schedule"
      className="schedule-dialog"
      title={t('Расписание эфира')}
      subtitle={t('Задания выполняются по времени компьютера, пока студия открыта. LIVE автоматически не включается.')}
      icon={<CalendarClock size={20} />}
      closable={!busy}
      onClose={props.onClose}
      actions={
        <>
          <button
            type="button"
            onClick={() => {
              props.onChange([...props.tasks, newScheduleTask(date, crypto.randomUUID())]);
              setAll(false);
            }}
          >
            {t('Новое задание')}
          </button>
          <button type="button" className="secondary" disabled={busy} onClick={props.onClose}>
            {t('Закрыть')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void save()}>
            {saving ? t('Сохранение…') : t('Сохранить расписание')}
          </button>
        </>
      }
    >
      <div className="schedule-body">
        <p className="schedule-help">
          <strong>{t('Как запланировать музыку:')}</strong>
          {t(
            ' создайте и сохраните плейлист в редакторе → добавьте задание → выберите файл, дату и время → включите задание и сохраните расписание.',
          )}
          <button type="button" onClick={props.onOpenPlaylistEditor}>
            {t('Редактор плейлистов')}
          </button>
        </p>
        <div className="schedule-calendar">
          <label>
            {t('Дата ')}
            <DateField value={date} onChange={setDate} />
          </label>
          <button type="button" onClick={() => setDate(formatLocalDate(props.now))}>
            {t('Сегодня')}
          </button>
          <label>
            <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
            {t('Показать все задания')}
          </label>
          <span className="schedule-next" data-testid="schedule-next">
            {next
              ? t('Следующее: {0} · {1}', {
                  0: next.at.toLocaleString(uiLocale(), { weekday: 'short', hour: '2-digit', minute: '2-digit' }),
                  1: next.task.title,
                })
              : t('Нет активных заданий')}
          </span>
        </div>
        <div className="schedule-week">
          {week.map((day, i) => (
            <button
              key={day}
              type="button"
              aria-pressed={day === date}
              onClick={() => setDate(day)}
            >{`${t(WEEKDAYS[i][1])} ${day.slice(8)}`}</button>
          ))}
        </div>
        {shown.length === 0 && (
          <p className="schedule-empty">
            {t('На этот день заданий нет. Добавьте новое или включите «Показать все задания».')}
          </p>
        )}
        {shown.map((task) => (
          <TaskCard
            key={task.id}
            task={task}
            date={date}
            props={props}
            busy={busy}
            onChange={(patch) => change(task.id, patch)}
            onRemove={() => props.onChange(props.tasks.filter((x) => x.id !== task.id))}
            onChoose={(path) => void choose(task, path)}
          />
        ))}
        <section className="schedule-log">
          <h3>{t('История выполнения заданий · ') + props.log.length}</h3>
          <p>
            {t(
              'Здесь видно, сработало ли задание и почему запуск не удался. Это история, а не список будущих заданий.',
            )}
          </p>
          {props.log.length === 0 ? (
            <p>{t('Выполненных заданий пока нет.')}</p>
          ) : (
            <ul>
              {props.log.slice(0, 20).map((entry) => (
                <li key={entry.id}>
                  <time>{new Date(entry.executedAt).toLocaleString(uiLocale())}</time> <strong>{entry.title}</strong>{' '}
                  {t(entry.detail)}
                </li>
              ))}
            </ul>
          )}
        </section>
        <p className="schedule-help">
          {t(
            'Нажмите «Сохранить расписание», чтобы применить изменения. «Закрыть» отменяет несохранённые правки. Для фиксированного окончания добавьте отдельное задание «Остановить воспроизведение плейлиста».',
          )}
        </p>
        {error && (
          <p role="alert" className="schedule-error" data-testid="schedule-error">
            {t(error)}
          </p>
        )}
      </div>
    </StudioDialog>
  );
}

function TaskCard({
  task,
  date,
  props,
  busy,
  onChange,
  onRemove,
  onChoose,
}: {
  task: ScheduleTask;
  date: string;
  props: ScheduleDialogProps;
  busy: boolean;
  onChange(patch: Partial<ScheduleTask>): void;
  onRemove(): void;
  onChoose(path?: string): void;
}) {
  const { t } = useUiLanguage();
  const [search, setSearch] = useState('');
  const problem = validateScheduleTask(task);
  const [hour, minute] = task.time.split(':');
  const source = effectivePlaylistSource(task);
  const matches = props.playlist
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => entryTitle(entry).toLowerCase().includes(search.trim().toLowerCase()));
  const pad = props.pads.find((p) => p.id === task.targetId);
  return (
    <article className="schedule-task" data-task-id={task.id}>
      <div className="schedule-task-row">
        <label title={t('Только включённые задания выполняются автоматически после сохранения расписания')}>
          <input type="checkbox" checked={task.enabled} onChange={(e) => onChange({ enabled: e.target.checked })} />
          {t('Включено')}
        </label>
        {task.hourly ? (
          <label>
            {t('Минута каждого часа')}
            <input
              type="number"
              min={0}
              max={59}
              value={Number(minute) || 0}
              onChange={(e) =>
                onChange({
                  time: `${hour}:${String(Math.min(59, Math.max(0, Number(e.target.value) || 0))).padStart(2, '0')}`,
                })
              }
            />
          </label>
        ) : (
          <label>
            {t('Время · чч:мм')}
            <input type="time" value={task.time} onChange={(e) => onChange({ time: e.target.value })} />
          </label>
        )}
        <label className="schedule-task-title">
          {t('Название задания')}
          <input value={task.title} onChange={(e) => onChange({ title: e.target.value })} />
        </label>
        <button type="button" className="icon-button" title={t('Удалить задание из расписания')} onClick={onRemove}>
          <Trash2 size={15} />
        </button>
      </div>
      <div className="schedule-task-row">
        <label>
          {t('Повтор')}
          <select
            value={task.days}
            onChange={(e) =>
              onChange({
                days: e.target.value as ScheduleDays,
                date,
                weekdays: task.weekdays?.length ? task.weekdays : [noon(date).getDay()],
              })
            }
          >
            {DAYS.map(([value, label]) => (
              <option key={value} value={value}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('Действие')}
          <select
            value={task.action}
            onChange={(e) => onChange({ action: e.target.value as ScheduleAction, targetId: undefined })}
          >
            {ACTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
        <label title={t('Повторять каждый час в выбранную минуту. Ограничение по дате и дням недели сохраняется.')}>
          <input type="checkbox" checked={!!task.hourly} onChange={(e) => onChange({ hourly: e.target.checked })} />
          {t('Каждый час, в минуту ') + (minute ?? '00')}
        </label>
        {task.days === 'date' && (
          <label>
            {t('Дата запуска')}
            <DateField value={task.date ?? ''} onChange={(value) => onChange({ date: value })} />
          </label>
        )}
        {task.days === 'custom' && (
          <span className="schedule-weekdays">
            {WEEKDAYS.map(([day, label]) => (
              <label key={day}>
                <input
                  type="checkbox"
                  checked={!!task.weekdays?.includes(day)}
                  onChange={(e) =>
                    onChange({
                      weekdays: e.target.checked
                        ? [...(task.weekdays ?? []), day].sort()
                        : (task.weekdays ?? []).filter((d) => d !== day),
                    })
                  }
                />
                {t(label)}
              </label>
            ))}
          </span>
        )}
      </div>
      {task.action === 'playlist' && (
        <div className="schedule-task-target">
          <label>
            {t('Источник плейлиста')}
            <select
              value={source}
              onChange={(e) =>
                onChange({
                  playlistSource: e.target.value as 'file' | 'current',
                  playlistPath: undefined,
                  playlistTitle: undefined,
                  targetId: undefined,
                })
              }
            >
              <option value="file">{t('Сохранённый плейлист из редактора')}</option>
              <option value="current">{t('Текущий эфирный список')}</option>
            </select>
          </label>
          {source === 'file' ? (
            <>
              <label>
                {t('Сохранённый плейлист')}
                <select
                  value={task.playlistPath ?? ''}
                  disabled={busy}
                  onChange={(e) => e.target.value && onChoose(e.target.value)}
                >
                  <option value="">{t('Выберите плейлист…')}</option>
                  {props.saved.map((p) => (
                    <option key={p.path} value={p.path}>{`${p.title} · ${p.plannedDate} · ${p.count}`}</option>
                  ))}
                  {task.playlistPath && !props.saved.some((p) => p.path === task.playlistPath) && (
                    <option value={task.playlistPath}>{task.playlistTitle ?? task.playlistPath}</option>
                  )}
                </select>
              </label>
              <button
                type="button"
                disabled={busy}
                title={t('Открыть папку сохранённых плейлистов и выбрать файл')}
                onClick={() => onChoose()}
              >
                {t('Другой файл…')}
              </button>
              {props.saved.length === 0 && !task.playlistPath && (
                <p>
                  {t('Сохранённых плейлистов пока нет. Откройте редактор выше, соберите музыку и нажмите «Сохранить».')}
                </p>
              )}
              {task.playlistPath && <small className="schedule-path">{task.playlistPath}</small>}
              <label>
                {t('Что сделать в назначенное время')}
                <select
                  value={task.playlistMode ?? 'replace'}
                  onChange={(e) => onChange({ playlistMode: e.target.value as 'replace' | 'append' })}
                >
                  <option value="replace">{t('Заменить эфирный список и начать с первого трека')}</option>
                  <option value="append">{t('Добавить в конец эфирного списка, не прерывая музыку')}</option>
                </select>
              </label>
              <p>
                {task.playlistMode === 'append'
                  ? t('Текущий трек продолжит играть. Если воспроизведение остановлено, само оно не начнётся.')
                  : t(
                      'Текущая музыка будет прервана. Выбранный файл проигрывается по порядку один раз; после конца список остановится.',
                    )}
              </p>
            </>
          ) : (
            <>
              <label>
                {t('С какой строки начать')}
                <input
                  placeholder={t('Найти строку эфирного плейлиста')}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
              </label>
              <select value={task.targetId ?? ''} onChange={(e) => onChange({ targetId: e.target.value || undefined })}>
                <option value="">{t('С начала текущего эфирного списка')}</option>
                {matches.slice(0, 200).map(({ entry, index }) => (
                  <option key={entry.id} value={entry.id}>{`${index + 1}. ${t(entryTitle(entry))}`}</option>
                ))}
                {task.targetId && !matches.slice(0, 200).some(({ entry }) => entry.id === task.targetId) && (
                  <option value={task.targetId}>
                    {(() => {
                      const row = props.playlist.find((e) => e.id === task.targetId);
                      return row ? t(entryTitle(row)) : t('Выбранная строка удалена — выберите другую');
                    })()}
                  </option>
                )}
              </select>
              <p>
                {t(
                  'Это строки текущего эфирного списка, не сохранённые плейлисты. К моменту запуска состав списка может измениться.',
                ) + (matches.length > 200 ? t(' Показаны первые 200 строк: уточните поиск.') : '')}
              </p>
            </>
          )}
        </div>
      )}
      {task.action === 'jingle' && (
        <div className="schedule-task-target">
          <label>
            {t('Быстрый джингл')}
            <select value={task.targetId ?? ''} onChange={(e) => onChange({ targetId: e.target.value || undefined })}>
              <option value="">{t('Выберите джингл…')}</option>
              {props.pads.map((p) => (
                <option key={p.id} value={p.id}>
                  {`${p.key} · ${p.name}` + (p.media ? '' : t(' · файл не назначен'))}
                </option>
              ))}
              {task.targetId && !pad && <option value={task.targetId}>{t('Пад удалён — выберите другой')}</option>}
            </select>
          </label>
          <p>
            {t(
              'В назначенное время выбранный джингл играет поверх текущей музыки с настройками приглушения этого пада.',
            )}
          </p>
        </div>
      )}
      {task.action === 'stop' && (
        <p>
          {t(
            'Остановит текущий эфирный плейлист, даже если играет другой список. Подходит для фиксированного времени окончания. LIVE-соединение не отключается.',
          )}
        </p>
      )}
      {task.action === 'live-reminder' && (
        <p>{t('Покажет уведомление ведущему. Не запускает музыку и не подключает LIVE.')}</p>
      )}
      {problem && (
        <p className="schedule-problem" data-testid="schedule-problem">
          {t(problem)}
        </p>
      )}
    </article>
  );
}
