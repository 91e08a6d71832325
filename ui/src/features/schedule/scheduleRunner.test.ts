import { describe, expect, it } from 'vitest';
import { ENGLISH_TEXTS } from '../../i18n/englishTexts';
import { translate } from '../../i18n/language';
import { createScheduleRunner, type ScheduleRunnerDeps, type ScheduledPad, type ScheduleToast } from './scheduleRunner';
import type { ScheduleTask } from './scheduleTasks';

const task = (over: Partial<ScheduleTask>): ScheduleTask => ({
  id: 't',
  title: 'T',
  enabled: true,
  time: '09:00',
  days: 'daily',
  action: 'stop',
  ...over,
});

function memoryStorage() {
  const map = new Map<string, string>();
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

function setup(
  tasks: ScheduleTask[],
  storage = memoryStorage(),
  pads: Record<string, ScheduledPad> = {},
  over: Partial<ScheduleRunnerDeps> = {},
) {
  const calls: string[] = [];
  let clock = new Date(2026, 11, 15, 9, 0, 5);
  let blocked = false;
  let n = 0;
  const deps: ScheduleRunnerDeps = {
    storage,
    desktop: () => true,
    blocked: () => blocked,
    tasks: () => tasks,
    playlist: () => [],
    pad: (id) => pads[id] ?? null,
    readProjectFile: async () => '',
    missingAudioPaths: async () => [],
    firePad: async (id, key) => void calls.push(`fire:${id}:${key}`),
    appendRows: () => undefined,
    replaceAndPlay: async () => undefined,
    playCurrentAt: async () => undefined,
    stopPlayout: async () => void calls.push('stop'),
    showError: (text) => void calls.push(`error:${text}`),
    toast: () => undefined,
    newId: () => `id${n++}`,
    now: () => clock,
    ...over,
  };
  const runner = createScheduleRunner(deps);
  return {
    runner,
    calls,
    storage,
    at: (h: number, m: number, s = 0) => (clock = new Date(2026, 11, 15, h, m, s)),
    block: (on: boolean) => (blocked = on),
  };
}

describe('schedule runner', () => {
  it('runs two tasks due in the same minute one after the other, each once', async () => {
    const s = setup([task({ id: 'a', action: 'jingle', targetId: 'p1' }), task({ id: 'b' })], memoryStorage(), {
      p1: { id: 'p1', key: 'F1', nativePath: '/j.wav', missing: false, busy: false },
    });
    s.runner.runDueSchedules();
    s.at(9, 0, 30);
    s.runner.runDueSchedules();
    await s.runner.idle();
    // The play is recorded under the pad's key, not the execution key.
    expect(s.calls).toEqual(['fire:p1:F1', 'stop']);
    expect(s.runner.log().map((e) => [e.taskId, e.result, e.executionKey])).toEqual([
      ['b', 'started', 'b:2026-12-15:09:00'],
      ['a', 'started', 'a:2026-12-15:09:00'],
    ]);
  });

  it('does not run a task again after a restart within its minute', async () => {
    const first = setup([task({ id: 'a' })]);
    first.runner.runDueSchedules();
    await first.runner.idle();
    const again = setup([task({ id: 'a' })], first.storage);
    again.runner.runDueSchedules();
    await again.runner.idle();
    expect(first.calls).toEqual(['stop']);
    expect(again.calls).toEqual([]);
  });

  it('logs a jingle whose pad plays as an error and does not restart it', async () => {
    const s = setup([task({ id: 'a', action: 'jingle', targetId: 'p1' })], memoryStorage(), {
      p1: { id: 'p1', key: 'F2', nativePath: '/j.wav', missing: false, busy: true },
    });
    s.runner.runDueSchedules();
    await s.runner.idle();
    expect(s.calls).toEqual(['error:Джингл F2 уже играет; повторный запуск пропущен.']);
    expect(s.runner.log()[0].result).toBe('error');
  });

  it('skips the minute while the backup dialog is open and runs it when it closes within the minute', async () => {
    const s = setup([task({ id: 'a' })]);
    s.block(true);
    s.runner.runDueSchedules();
    s.block(false);
    s.at(9, 0, 50);
    s.runner.runDueSchedules();
    await s.runner.idle();
    expect(s.calls).toEqual(['stop']);
  });

  it('keeps the playlist when a replace names missing files, and only reminds of LIVE', async () => {
    const draft = JSON.stringify({
      version: 1,
      title: 'Утро',
      plannedDate: '2026-12-15',
      entries: Array.from({ length: 5 }, (_, i) => ({
        id: `e${i}`,
        kind: 'track',
        media: {
          id: `m${i}`,
          path: `f${i}.mp3`,
          title: 'x',
          artist: 'y',
          durationMs: 1000,
          codec: 'MP3',
          kind: 'music',
          nativePath: `/m/${i}.mp3`,
        },
      })),
    });
    const replaced: string[] = [];
    const s = setup(
      [task({ id: 'a', action: 'playlist', playlistPath: '/d.vlvcdraft' }), task({ id: 'r', action: 'live-reminder' })],
      memoryStorage(),
      {},
      {
        readProjectFile: async () => draft,
        missingAudioPaths: async (paths) => paths,
        replaceAndPlay: async () => void replaced.push('replace'),
      },
    );
    s.runner.runDueSchedules();
    await s.runner.idle();
    expect(replaced).toEqual([]);
    const [reminder, failed] = s.runner.log();
    expect(failed.detail).toBe(
      'Не найдены файлы плейлиста: /m/0.mp3, /m/1.mp3, /m/2.mp3 и ещё 2. Эфирный список не изменён.',
    );
    expect(reminder).toMatchObject({
      result: 'reminder',
      detail: 'Напоминание о LIVE. Подключение не включается автоматически.',
    });
  });

  it('hands the toast texts the dictionary knows, shown in English with their values', async () => {
    const toasts: ScheduleToast[] = [];
    const pads: Record<string, ScheduledPad> = {
      p1: { id: 'p1', key: 'F1', nativePath: '/j.wav', missing: false, busy: false },
      p2: { id: 'p2', key: 'F2', nativePath: '/k.wav', missing: false, busy: true },
    };
    const s = setup(
      [
        task({ id: 'r', title: 'Утро', action: 'live-reminder' }),
        task({ id: 'j', title: 'Позывной', action: 'jingle', targetId: 'p1' }),
        task({ id: 'b', title: 'Повтор', action: 'jingle', targetId: 'p2' }),
        task({ id: 'e', title: 'Пусто', action: 'playlist' }),
        task({ id: 's', title: 'Конец', action: 'stop' }),
      ],
      memoryStorage(),
      pads,
      { toast: (toast) => void toasts.push(toast) },
    );
    s.runner.runDueSchedules();
    await s.runner.idle();
    expect(toasts.filter((x) => !ENGLISH_TEXTS.has(x.heading) || !ENGLISH_TEXTS.has(x.detail.text))).toEqual([]);
    const shown = (x: ScheduleToast) =>
      `${translate('en', x.heading)}: ${x.title} · ${translate('en', x.detail.text, x.detail.values)}`;
    expect(toasts.map(shown)).toEqual([
      'Schedule: Утро · LIVE reminder. The connection is not switched on automatically.',
      'Schedule: Позывной · Played assigned jingle F1.',
      'Error: Повтор · Jingle F2 is already playing; the repeated start was skipped.',
      'Error: Пусто · The on-air playlist is empty.',
      'Schedule: Конец · On-air playlist stopped. The LIVE connection is unchanged.',
    ]);
    // The log keeps the Russian text, filled in.
    expect(s.runner.log().map((e) => e.detail)).toContain('Джингл F2 уже играет; повторный запуск пропущен.');
  });

  it('gives the missing files of a playlist file as a dictionary text in both forms', async () => {
    const { missingFilesText } = await import('./scheduleRunner');
    for (const count of [2, 5]) {
      const text = missingFilesText(Array.from({ length: count }, (_, i) => `/m/${i}.mp3`));
      expect(ENGLISH_TEXTS.has(text.text)).toBe(true);
      expect(translate('en', text.text, text.values)).toBe(
        count === 2
          ? 'Playlist files not found: /m/0.mp3, /m/1.mp3. The on-air list is unchanged.'
          : 'Playlist files not found: /m/0.mp3, /m/1.mp3, /m/2.mp3 and 2 more. The on-air list is unchanged.',
      );
    }
  });
});
