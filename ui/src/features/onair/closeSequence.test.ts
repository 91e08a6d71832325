import { describe, expect, it, vi } from 'vitest';
import { createCloseSequence, type CloseDeps } from './closeSequence';

function setup(overrides: Partial<CloseDeps> = {}, answers: boolean[] = [true, true]) {
  const order: string[] = [];
  const dialogs: { text: string; title: string; ok: string; cancel: string }[] = [];
  const errors: string[] = [];
  let maintenance = false;
  const deps: CloseDeps = {
    desktop: true,
    t: (text) => text,
    maintenance: () => maintenance,
    backupWorking: () => false,
    setMaintenance: (on) => {
      maintenance = on;
      order.push(`maintenance:${on}`);
    },
    activity: () => ({
      broadcastActive: false,
      recording: false,
      microphone: false,
      microphoneTest: false,
      callers: false,
    }),
    dirty: () => false,
    confirm: async (text, title, ok, cancel) => {
      dialogs.push({ text, title, ok, cancel });
      return answers.shift() ?? false;
    },
    settleLiveStart: async () => void order.push('settle-live'),
    stopPlaylistCommand: () => void order.push('stop-command'),
    saveAutosave: async () => void order.push('autosave'),
    stopCallMixer: async () => void order.push('call-mixer'),
    stopMicrophoneTest: async () => void order.push('microphone_test_stop'),
    invoke: async (name) => void order.push(name),
    prelistenStop: async () => void order.push('pfl_stop'),
    showError: (text) => void errors.push(text),
    finishSession: async () => void order.push('session-closed'),
    beginSession: async () => void order.push('session-running'),
    destroyWindow: async () => void order.push('destroy'),
    ...overrides,
  };
  return { run: createCloseSequence(deps), order, dialogs, errors };
}

const STOPS = [
  'call-mixer',
  'microphone_test_stop',
  'network_probe_stop',
  'audio_stop_recording',
  'microphone_stop',
  'broadcast_stop',
  'pfl_stop',
  'audio_stop_preview',
  'audio_stop',
];

describe('close sequence', () => {
  it('asks, stops everything in order, marks the session closed and destroys the window', async () => {
    const s = setup();
    await s.run();
    expect(s.order).toEqual([
      'settle-live',
      'maintenance:true',
      'stop-command',
      ...STOPS,
      'session-closed',
      'destroy',
      'maintenance:false',
    ]);
    expect(s.dialogs).toEqual([
      {
        text: 'Вы уверены, что хотите закрыть Velvicast Zodudu? Воспроизведение и эфир будут остановлены.',
        title: 'Закрытие Velvicast Zodudu',
        ok: 'Закрыть программу',
        cancel: 'Остаться в студии',
      },
    ]);
  });

  it('warns about LIVE and unsaved changes, saving the autosave copy first', async () => {
    const s = setup({
      activity: () => ({
        broadcastActive: true,
        recording: false,
        microphone: false,
        microphoneTest: false,
        callers: false,
      }),
      dirty: () => true,
    });
    await s.run();
    expect(s.dialogs[0].text).toBe(
      'LIVE, микрофон, захват звонков, обратные каналы и запись будут остановлены.\n' +
        'Есть несохранённые изменения. Автокопия останется на компьютере.\n\n' +
        'Вы уверены, что хотите закрыть Velvicast Zodudu? Воспроизведение и эфир будут остановлены.',
    );
    expect(s.order.slice(3, 5)).toEqual(['autosave', 'call-mixer']);
    expect(s.order).toContain('broadcast_stop');
  });

  it('changes nothing when the presenter stays', async () => {
    const s = setup({}, [false]);
    await s.run();
    expect(s.order).toEqual(['settle-live']);
  });

  it('lists a failed step in a second question; staying keeps the window with playout stopped', async () => {
    const s = setup(
      {
        invoke: async (name) => {
          s.order.push(name);
          if (name === 'broadcast_stop') throw 'LIVE-сервер не ответил';
        },
      },
      [true, false],
    );
    await s.run();
    expect(s.errors).toEqual(['Во время завершения: LIVE-сервер не ответил']);
    expect(s.dialogs[1]).toEqual({
      text: 'Во время завершения: LIVE-сервер не ответил\n\nВсё равно закрыть приложение?',
      title: 'Ошибка при завершении',
      ok: 'Всё равно закрыть',
      cancel: 'Остаться в студии',
    });
    expect(s.order).toContain('audio_stop');
    expect(s.order).not.toContain('destroy');
    expect(s.order.at(-1)).toBe('maintenance:false');
  });

  it('keeps the crash mark when the autosave failed, and closes anyway on request', async () => {
    const s = setup(
      {
        dirty: () => true,
        saveAutosave: async () => {
          throw new Error('диск полон');
        },
      },
      [true, true],
    );
    await s.run();
    expect(s.dialogs[1].text).toBe('Во время завершения: Автокопия: диск полон\n\nВсё равно закрыть приложение?');
    expect(s.order).not.toContain('session-closed');
    expect(s.order).toContain('destroy');
  });

  it('ignores a second request while the first question is open', async () => {
    let answer: (v: boolean) => void = () => undefined;
    const confirm = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const s = setup({ confirm });
    const first = s.run();
    await Promise.resolve();
    await Promise.resolve();
    await s.run();
    answer(false);
    await first;
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it('marks the session running again when something throws, and says so', async () => {
    const s = setup({
      destroyWindow: async () => {
        throw new Error('окно не найдено');
      },
    });
    await s.run();
    expect(s.order.slice(-2)).toEqual(['session-running', 'maintenance:false']);
    expect(s.errors).toEqual(['Не удалось безопасно закрыть приложение: окно не найдено']);
  });

  it('in a browser only explains, and does nothing during maintenance', async () => {
    const browser = setup({ desktop: false });
    await browser.run();
    expect(browser.errors).toEqual([
      'Вкладку браузера можно закрыть обычной кнопкой. Выход из приложения доступен в EXE.',
    ]);
    const busy = setup({ maintenance: () => true });
    await busy.run();
    expect(busy.order).toEqual([]);
  });
});
