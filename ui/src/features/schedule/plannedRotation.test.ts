import { describe, expect, it } from 'vitest';
import { generatorReservations, readPlannedRotation, type PlannedRotation } from './plannedRotation';
import type { ScheduleTask } from './scheduleTasks';

const event = (at: number, artist = 'a') => ({ at, song: `${artist}\u001fs`, album: '', artists: [artist] });
const plan = (id: string, path = `/p/${id}.vlvcdraft`, events = [event(1)]): PlannedRotation => ({ id, path, events });

describe('readPlannedRotation', () => {
  it('keeps the valid plans, the last 60, and reads damage as none', () => {
    const plans = Array.from({ length: 70 }, (_, i) => plan(`t${i}`));
    const stored = [
      ...plans,
      { id: 'bad-event', path: '/x.vlvcdraft', events: [{ at: 'soon', song: '', album: '', artists: [] }] },
      { id: 'too-many-artists', path: '/x.vlvcdraft', events: [{ ...event(1), artists: Array(51).fill('a') }] },
      { id: 7, path: '/x.vlvcdraft', events: [] },
      'plan',
    ];
    const read = readPlannedRotation(JSON.stringify(stored));
    expect(read).toHaveLength(60);
    expect(read[0].id).toBe('t10');
    expect(read.at(-1)!.id).toBe('t69');
    expect(readPlannedRotation('{')).toEqual([]);
    expect(readPlannedRotation('{"id":1}')).toEqual([]);
    expect(readPlannedRotation(null)).toEqual([]);
  });
});

describe('generatorReservations', () => {
  const task = (id: string, over: Partial<ScheduleTask> = {}): ScheduleTask => ({
    id,
    title: id,
    enabled: true,
    time: '08:00',
    days: 'date',
    date: '2026-12-17',
    action: 'playlist',
    playlistSource: 'file',
    playlistPath: `/p/${id}.vlvcdraft`,
    playlistMode: 'replace',
    ...over,
  });

  it.each([
    ['an enabled one-date replacing task', {}, 1],
    ['a disabled task', { enabled: false }, 0],
    ['a daily task', { days: 'daily' as const }, 0],
    ['an appending task', { playlistMode: 'append' as const }, 0],
    ['a task that now starts another draft', { playlistPath: '/p/other.vlvcdraft' }, 0],
    ['a task without a mode (replace by default)', { playlistMode: undefined }, 1],
  ])('counts the plan of %s', (_name, over, count) => {
    expect(generatorReservations([plan('t1')], [task('t1', over)])).toHaveLength(count);
  });

  it('drops a plan whose task is gone and keeps the events of the others in order', () => {
    const plans = [plan('t1', undefined, [event(5), event(6)]), plan('gone'), plan('t2', undefined, [event(9)])];
    expect(generatorReservations(plans, [task('t1'), task('t2')]).map((e) => e.at)).toEqual([5, 6, 9]);
  });
});
