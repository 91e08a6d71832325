import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import type { PreparationPlaylist } from '../playlist/draftFiles';
import type { PlannedRotation } from './plannedRotation';
import {
  SCHEDULE_EDITOR_TEXTS,
  draftRotationPlan,
  draftScheduleTask,
  saveSchedule,
  taskDateTime,
  type SaveScheduleDeps,
} from './scheduleEditor';
import type { ScheduleTask } from './scheduleTasks';

const media = (i: number, over: Partial<MediaItem> = {}): MediaItem => ({
  id: `m${i}`,
  path: `t${i}.wav`,
  nativePath: `/music/t${i}.wav`,
  title: `Song ${i}`,
  artist: `Band ${i}`,
  durationMs: 180_000,
  codec: 'WAV',
  kind: 'music',
  ...over,
});
const track = (i: number, over: Partial<PlaylistEntry> = {}): PlaylistEntry =>
  ({
    id: `d${i}`,
    kind: 'track',
    media: media(i),
    cueInMs: 0,
    cueOutMs: 180_000,
    overlapNextMs: 5_000,
    ...over,
  }) as PlaylistEntry;
const draft = (entries: PlaylistEntry[]): PreparationPlaylist => ({
  version: 1,
  title: 'Утро',
  plannedDate: '2026-12-17',
  plannedTime: '07:30',
  savedAt: '2026-12-16T08:00:00.000Z',
  entries,
});

const task = (id: string, over: Partial<ScheduleTask> = {}): ScheduleTask => ({
  id,
  title: ` ${id} `,
  enabled: true,
  time: '07:30',
  days: 'date',
  date: '2026-12-17',
  action: 'playlist',
  playlistSource: 'file',
  playlistPath: `/p/${id}.vlvcdraft`,
  playlistMode: 'replace',
  ...over,
});

function deps(over: Partial<SaveScheduleDeps> = {}) {
  const saved: ScheduleTask[][] = [];
  const stored: PlannedRotation[][] = [];
  const d: SaveScheduleDeps = {
    playlist: [track(9, { id: 'air-1' })],
    pads: [
      { id: 'pad-1', media: { nativePath: '/j/1.wav' } },
      { id: 'pad-2', media: null },
    ],
    loadDraft: async () => draft([track(1), { id: 'p', kind: 'pause', durationMs: 10_000 } as PlaylistEntry, track(2)]),
    saveProject: async (s) => void saved.push(s),
    storePlans: (p) => void stored.push(p),
    removePlans: () => undefined,
    ...over,
  };
  return { d, saved, stored };
}

describe('a task for a saved draft', () => {
  it('starts that file once at the draft planned date and time, replacing the air', () => {
    expect(draftScheduleTask('/p/утро.vlvcdraft', draft([]), 'u-1')).toEqual({
      id: 'schedule-u-1',
      title: 'Утро',
      date: '2026-12-17',
      time: '07:30',
      days: 'date',
      action: 'playlist',
      enabled: true,
      playlistSource: 'file',
      playlistPath: '/p/утро.vlvcdraft',
      playlistTitle: 'Утро',
      playlistMode: 'replace',
    });
  });
});

describe('draftRotationPlan', () => {
  it('times each music track after the previous rows, overlaps taken off, and stops at a row without a length', () => {
    const start = taskDateTime({ date: '2026-12-17', time: '07:30' });
    expect(start).toBe(new Date(2026, 11, 17, 7, 30).getTime());
    const jingle = track(3, { media: media(3, { kind: 'jingle', durationMs: 5_000 }), cueOutMs: 5_000 });
    const rows = [
      track(1),
      track(2),
      { id: 'p', kind: 'pause', durationMs: 10_000 } as PlaylistEntry,
      jingle,
      track(4),
      { id: 'loop', kind: 'loop', media: media(5) } as PlaylistEntry,
      track(6),
    ];
    const plan = draftRotationPlan(rows, start);
    expect(plan.map((e) => [e.entryId, (e.at - start) / 1000])).toEqual([
      ['d1', 0],
      ['d2', 175],
      // the jingle's five seconds go under the next track's start (its overlap)
      ['d4', 175 + 180 + 10],
    ]);
    expect(plan[0]).toMatchObject({ artists: ['band 1'], song: 'band 1\u001fsong 1' });
  });
});

describe('saveSchedule', () => {
  it('saves trimmed titles and the plans of dated replacing draft runs only', async () => {
    const { d, saved, stored } = deps();
    const tasks = [
      task('a'),
      task('b', { playlistMode: 'append' }),
      task('c', { hourly: true }),
      task('d', { days: 'daily' }),
      task('e', { enabled: false }),
      task('f', { title: '   ', enabled: false, action: 'stop', playlistPath: undefined }),
    ];
    const result = await saveSchedule(tasks, d);
    expect(result.plansLost).toBe(false);
    expect(saved[0].map((t) => t.title)).toEqual(['a', 'b', 'c', 'd', 'e', SCHEDULE_EDITOR_TEXTS.untitled]);
    expect(stored[0].map((p) => p.id)).toEqual(['a']);
    expect(stored[0][0].events.map((e) => e.entryId)).toEqual(['d1', 'd2']);
    expect(stored[0][0].events[1].at - stored[0][0].events[0].at).toBe(180_000 + 10_000);
  });

  it.each([
    ['an invalid time', task('x', { time: '25:00' }), 'x: Укажите время в формате ЧЧ:ММ.'],
    ['a blank title named as the task', task('y', { title: ' ', time: '7' }), 'Задание: Укажите название задания.'],
    [
      'a start row that left the on-air list',
      task('z', { playlistSource: 'current', playlistPath: undefined, targetId: 'gone' }),
      'z: стартовая строка больше не существует.',
    ],
    [
      'a jingle pad without a file',
      task('j', { action: 'jingle', targetId: 'pad-2', playlistPath: undefined }),
      'j: назначьте аудиофайл выбранному паду.',
    ],
  ])('stops at %s and saves nothing', async (_name, bad, text) => {
    const { d, saved, stored } = deps();
    await expect(saveSchedule([task('ok'), bad], d)).rejects.toThrow(text);
    expect(saved).toEqual([]);
    expect(stored).toEqual([]);
  });

  it('lets a disabled invalid task through and stops at a draft that cannot be loaded', async () => {
    const ok = deps();
    await saveSchedule([task('off', { enabled: false, time: 'later' })], ok.d);
    expect(ok.saved).toHaveLength(1);
    const missing = deps({ loadDraft: () => Promise.reject(new Error('Выбранный плейлист пуст.')) });
    await expect(saveSchedule([task('a')], missing.d)).rejects.toThrow('Выбранный плейлист пуст.');
    expect(missing.saved).toEqual([]);
  });

  it('keeps the saved schedule when the plans do not fit, and removes the stored plans', async () => {
    let removed = false;
    const { d, saved } = deps({
      storePlans: () => {
        throw new Error('QuotaExceededError');
      },
      removePlans: () => {
        removed = true;
      },
    });
    const result = await saveSchedule([task('a')], d);
    expect(result.plansLost).toBe(true);
    expect(removed).toBe(true);
    expect(saved).toHaveLength(1);
  });
});
