import { describe, expect, it } from 'vitest';
import {
  isScheduleDue,
  msUntilTime,
  nextScheduledRun,
  readScheduleLog,
  scheduleExecutionKey,
  validateScheduleTask,
  type ScheduleTask,
} from './scheduleTasks';

const task = (over: Partial<ScheduleTask> = {}): ScheduleTask => ({
  id: 't1',
  title: 'Новости',
  enabled: true,
  time: '08:15',
  days: 'daily',
  action: 'stop',
  ...over,
});

// 2026-12-15 is a Tuesday, 2026-12-19 a Saturday.
const at = (d: string, hm: string, s = 0) => {
  const [y, m, day] = d.split('-').map(Number);
  const [h, min] = hm.split(':').map(Number);
  return new Date(y, m - 1, day, h, min, s);
};

describe('validateScheduleTask', () => {
  it.each<[string, Partial<ScheduleTask> | null, string | null]>([
    ['a good task', {}, null],
    ['a blank title', { title: '  ' }, 'Укажите название задания.'],
    ['24:00', { time: '24:00' }, 'Укажите время в формате ЧЧ:ММ.'],
    ['8:15 without a leading zero', { time: '8:15' }, 'Укажите время в формате ЧЧ:ММ.'],
    ['an unknown action', { action: 'dance' as never }, 'Неизвестное действие расписания.'],
    ['a text hourly flag', { hourly: 'yes' as never }, 'Некорректное почасовое повторение.'],
    ['unknown days', { days: 'monthly' as never }, 'Выберите дни запуска.'],
    ['2026-02-30', { days: 'date', date: '2026-02-30' }, 'Укажите существующую дату запуска.'],
    ['2028-02-29 (leap year)', { days: 'date', date: '2028-02-29' }, null],
    ['custom days without any', { days: 'custom', weekdays: [] }, 'Выберите хотя бы один день недели.'],
    ['custom day 7', { days: 'custom', weekdays: [1, 7] }, 'Выберите хотя бы один день недели.'],
    ['a jingle without a pad', { action: 'jingle' }, 'Выберите пад для джингла.'],
    ['an unknown source', { playlistSource: 'web' as never }, 'Выберите источник плейлиста.'],
    [
      'a file playlist without a file',
      { action: 'playlist', playlistSource: 'file' },
      'Выберите сохранённый плейлист или создайте его в редакторе.',
    ],
    ['a current playlist without a file', { action: 'playlist' }, null],
    ['a blank path on a stop', { playlistPath: ' ' }, 'Выберите сохранённый файл плейлиста.'],
  ])('%s', (_name, over, expected) => {
    expect(validateScheduleTask(task(over ?? {}))).toBe(expected);
  });
});

describe('due rule and execution key', () => {
  it('runs an hourly weekday task at every hour of a Tuesday under a key per hour, not on a Saturday', () => {
    const hourly = task({ hourly: true, days: 'weekdays' });
    expect(isScheduleDue(hourly, at('2026-12-15', '09:15'))).toBe(true);
    expect(isScheduleDue(hourly, at('2026-12-15', '10:15'))).toBe(true);
    expect(isScheduleDue(hourly, at('2026-12-15', '10:16'))).toBe(false);
    expect(isScheduleDue(hourly, at('2026-12-19', '09:15'))).toBe(false);
    expect(scheduleExecutionKey(hourly, at('2026-12-15', '09:15'))).toBe('t1:2026-12-15:09:15');
    expect(scheduleExecutionKey(hourly, at('2026-12-15', '10:15'))).toBe('t1:2026-12-15:10:15');
  });

  it('is due for the whole minute under one key', () => {
    const daily = task({ time: '07:00' });
    const first = at('2026-12-15', '07:00', 0);
    const last = at('2026-12-15', '07:00', 59);
    expect(isScheduleDue(daily, first) && isScheduleDue(daily, last)).toBe(true);
    expect(isScheduleDue(daily, at('2026-12-15', '07:01'))).toBe(false);
    expect(scheduleExecutionKey(daily, first)).toBe(scheduleExecutionKey(daily, last));
    expect(scheduleExecutionKey(daily, first)).toBe('t1:2026-12-15:07:00');
  });

  it('never runs a disabled or invalid task, and keeps date and custom days', () => {
    expect(isScheduleDue(task({ enabled: false }), at('2026-12-15', '08:15'))).toBe(false);
    expect(isScheduleDue(task({ action: 'jingle' }), at('2026-12-15', '08:15'))).toBe(false);
    expect(isScheduleDue(task({ days: 'date', date: '2026-12-15' }), at('2026-12-15', '08:15'))).toBe(true);
    expect(isScheduleDue(task({ days: 'date', date: '2026-12-16' }), at('2026-12-15', '08:15'))).toBe(false);
    expect(isScheduleDue(task({ days: 'custom', weekdays: [2] }), at('2026-12-15', '08:15'))).toBe(true);
    expect(isScheduleDue(task({ days: 'weekends' }), at('2026-12-19', '08:15'))).toBe(true);
  });
});

describe('nextScheduledRun', () => {
  const now = at('2026-12-15', '12:00');

  it('finds a date task three days ahead at its time, and nothing for a past date', () => {
    const ahead = task({ days: 'date', date: '2026-12-18', time: '06:30' });
    expect(nextScheduledRun([ahead], now)?.at).toEqual(at('2026-12-18', '06:30'));
    expect(nextScheduledRun([task({ days: 'date', date: '2026-12-14' })], now)).toBeNull();
  });

  it('takes the earliest task, tomorrow for a time passed today, the coming hour for hourly tasks', () => {
    const morning = task({ id: 'a', time: '08:00' });
    const hourly = task({ id: 'b', time: '00:45', hourly: true });
    expect(nextScheduledRun([morning], now)?.at).toEqual(at('2026-12-16', '08:00'));
    const next = nextScheduledRun([morning, hourly], now);
    expect(next?.task.id).toBe('b');
    expect(next?.at).toEqual(at('2026-12-15', '12:45'));
    expect(nextScheduledRun([task({ days: 'weekends', time: '09:00' })], now)?.at).toEqual(at('2026-12-19', '09:00'));
    expect(nextScheduledRun([task({ enabled: false })], now)).toBeNull();
  });
});

describe('msUntilTime', () => {
  it.each([
    ['12:00:30', 30_000],
    ['13:00', 3_600_000],
    ['11:59', 86_340_000],
    ['12:00', 86_400_000],
    ['noon', 0],
    ['25:00', 0],
  ])('%s from 12:00 is %d ms', (time, ms) => {
    expect(msUntilTime(time, at('2026-12-15', '12:00'))).toBe(ms);
  });
});

describe('readScheduleLog', () => {
  it('reads an array of entries and nothing else', () => {
    const entry = {
      id: 'x',
      taskId: 't1',
      title: 'T',
      action: 'stop',
      executedAt: '2026-12-15T08:15:00.000Z',
      executionKey: 't1:2026-12-15:08:15',
      result: 'started',
      detail: 'd',
    };
    expect(readScheduleLog(JSON.stringify([entry, { id: 1 }]))).toEqual([entry]);
    expect(readScheduleLog('{"a":1}')).toEqual([]);
    expect(readScheduleLog('not json')).toEqual([]);
    expect(readScheduleLog(JSON.stringify(Array.from({ length: 150 }, () => entry)))).toHaveLength(100);
  });
});
