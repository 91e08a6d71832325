// @vitest-environment jsdom
// The pre-listen panel against a headphones output that answers when the test says so: status reads on
// their clock and never two at once, answers for a panel that has moved on dropped, the end of the file,
// seeks, a failing output and closing.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';

interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
  settled: boolean;
  answer(value: unknown): void;
  fail(message: string): void;
}

// Every command waits for the test's answer, except the output list and the stop.
const output = vi.hoisted(() => ({ calls: [] as Call[] }));

vi.mock('../../platform/shell', () => ({
  isInShell: () => true,
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === 'audio_output_devices') return Promise.resolve([{ id: 'p', name: 'Phones output', isDefault: false }]);
    return new Promise((resolve, reject) => {
      const call: Call = {
        cmd,
        args,
        settled: false,
        answer: (v) => {
          call.settled = true;
          resolve(v);
        },
        fail: (m) => {
          call.settled = true;
          reject(new Error(m));
        },
      };
      output.calls.push(call);
      if (cmd === 'pfl_stop' || cmd === 'pfl_volume') call.answer(null);
    });
  },
}));
vi.mock('../library/useWaveform', () => ({
  useWaveform: () => ({ peaks: [], durationMs: 0, loading: false, error: null, reading: 0 }),
}));

import { PrelistenPlayer } from './PrelistenPlayer';
import { PRELISTEN_KEY } from './prelistenPreferences';

const item = (id: string, durationMs = 60_000): MediaItem => ({
  id,
  path: `/music/${id}.wav`,
  nativePath: `/music/${id}.wav`,
  title: id,
  artist: 'Artist',
  durationMs,
  codec: 'WAV',
  kind: 'music',
});

const status = (over: Record<string, unknown> = {}) => ({
  playing: true,
  finished: false,
  positionMs: 0,
  durationMs: 60_000,
  path: '/music/a.wav',
  ...over,
});

const sent = (cmd: string) => output.calls.filter((c) => c.cmd === cmd);
const unanswered = (cmd: string) => {
  const open = sent(cmd);
  return open[open.length - 1];
};
const shown = () => document.querySelector('.prelisten-time')?.textContent;
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const answer = async (call: Call, value: unknown) => {
  call.answer(value);
  await tick(0);
};

function open(media: MediaItem, onClose = () => {}) {
  return render(<PrelistenPlayer media={media} onClose={onClose} formatDuration={(ms) => String(ms)} />);
}

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('ru');
  output.calls = [];
  localStorage.setItem(PRELISTEN_KEY, JSON.stringify({ volume: 0.8, deviceName: 'Phones output' }));
});

// The output's queue is the page's one: whatever a test left waiting is answered, so the next test's
// commands are not held behind it.
afterEach(async () => {
  cleanup();
  for (let round = 0; round < 20 && output.calls.some((c) => !c.settled); round++) {
    for (const c of output.calls) if (!c.settled) c.answer(status());
    await tick(0);
  }
  vi.useRealTimers();
  localStorage.clear();
});

describe('the pre-listen panel', () => {
  it('plays on the stored output and reads the status every 250 ms, never two at once', async () => {
    open(item('a'));
    await tick(0);
    expect(output.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        'pfl_play',
        { path: '/music/a.wav', durationMs: 60_000, positionMs: 0, deviceName: 'Phones output', volume: 0.8 },
      ],
    ]);
    // While the output has not answered the start, one read waits behind it in the one queue.
    await tick(1000);
    expect(sent('pfl_status')).toHaveLength(0);
    await answer(sent('pfl_play')[0], status());
    expect(sent('pfl_status')).toHaveLength(1);
    // The first read answers late: no second one is asked meanwhile.
    await tick(1000);
    expect(sent('pfl_status')).toHaveLength(1);
    await answer(unanswered('pfl_status'), status({ positionMs: 1000 }));
    expect(shown()).toBe('1000 / 60000');
    expect(sent('pfl_status')).toHaveLength(1);
    await tick(250);
    expect(sent('pfl_status')).toHaveLength(2);
    await answer(unanswered('pfl_status'), status({ positionMs: 1250 }));
    expect(shown()).toBe('1250 / 60000');
  });

  it('drops what the output answers for the file it played before', async () => {
    const view = open(item('a'));
    await tick(0);
    await answer(sent('pfl_play')[0], status());
    await tick(250);
    const old = unanswered('pfl_status');
    // A second request in the same panel: the old file stops, the new one starts.
    view.rerender(<PrelistenPlayer media={item('b', 30_000)} onClose={() => {}} formatDuration={String} />);
    await answer(old, status({ positionMs: 45_000 }));
    await tick(0);
    expect(output.calls.slice(-2).map((c) => c.cmd)).toEqual(['pfl_stop', 'pfl_play']);
    expect(shown()).toBe('0 / 30000');
    await answer(unanswered('pfl_play'), status({ path: '/music/b.wav', durationMs: 30_000, positionMs: 200 }));
    expect(shown()).toBe('200 / 30000');
  });

  it('shows the end of a finished file and starts it again from the top or from a chosen place', async () => {
    open(item('a'));
    await tick(0);
    await answer(sent('pfl_play')[0], status());
    await tick(250);
    await answer(unanswered('pfl_status'), status({ playing: false, finished: true, positionMs: 59_700 }));
    expect(shown()).toBe('60000 / 60000');
    const play = document.querySelector('[aria-label="Слушать трек"]')!;
    fireEvent.click(play);
    await tick(0);
    expect(unanswered('pfl_play').args).toMatchObject({ positionMs: 0, deviceName: 'Phones output' });
    await answer(unanswered('pfl_play'), status({ playing: false, finished: true, positionMs: 60_000 }));
    // Seeking a finished file plays it from there, once, 160 ms after the last move of the slider.
    const slider = document.querySelector('[aria-label="Позиция"]')!;
    for (const v of [10_000, 20_000, 30_000]) {
      fireEvent.change(slider, { target: { value: String(v) } });
      await tick(50);
    }
    expect(shown()).toBe('30000 / 60000');
    const plays = sent('pfl_play').length;
    await tick(110);
    // The reads asked meanwhile go first in the queue and still find the file at its end.
    for (const read of sent('pfl_status').filter((c) => !c.settled))
      await answer(read, status({ playing: false, finished: true, positionMs: 60_000 }));
    expect(shown()).toBe('30000 / 60000');
    expect(sent('pfl_play')).toHaveLength(plays + 1);
    expect(unanswered('pfl_play').args).toMatchObject({ positionMs: 30_000 });
    expect(sent('pfl_seek')).toHaveLength(0);
  });

  it('keeps a chosen position shown until the output has answered from there', async () => {
    open(item('a'));
    await tick(0);
    await answer(sent('pfl_play')[0], status({ positionMs: 5000 }));
    await tick(250);
    const read = unanswered('pfl_status');
    fireEvent.change(document.querySelector('[aria-label="Позиция"]')!, { target: { value: '40000' } });
    await tick(200);
    // The read asked before the seek tells the old place; the slider stays where it was put.
    await answer(read, status({ positionMs: 5250 }));
    expect(shown()).toBe('40000 / 60000');
    expect(sent('pfl_seek').map((c) => c.args)).toEqual([{ positionMs: 40_000 }]);
    await answer(unanswered('pfl_seek'), status({ positionMs: 40_000 }));
    expect(shown()).toBe('40000 / 60000');
    await tick(250);
    await answer(unanswered('pfl_status'), status({ positionMs: 40_250 }));
    expect(shown()).toBe('40250 / 60000');
  });

  it('keeps the panel open with the failure of an output that cannot be opened', async () => {
    open(item('a'));
    await tick(0);
    await answer(sent('pfl_play')[0], status({ playing: false, positionMs: 3000 }));
    await tick(0);
    fireEvent.change(document.querySelector('.prelisten-controls select')!, { target: { value: '' } });
    await tick(0);
    expect(unanswered('pfl_play').args).toMatchObject({ deviceName: null, positionMs: 3000 });
    unanswered('pfl_play').fail('Устройство вывода недоступно');
    await tick(0);
    expect(document.querySelector('.prelisten-panel [role=alert]')?.textContent).toBe('Устройство вывода недоступно');
    expect(sent('pfl_pause')).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem(PRELISTEN_KEY)!)).toEqual({ volume: 0.8, deviceName: '' });
  });

  it('stops the output when closed and asks nothing of it afterwards', async () => {
    const onClose = vi.fn();
    const view = open(item('a'), onClose);
    await tick(0);
    await answer(sent('pfl_play')[0], status());
    fireEvent.change(document.querySelector('[aria-label="Позиция"]')!, { target: { value: '20000' } });
    fireEvent.click(document.querySelector('.prelisten-controls [aria-label="Остановить предпрослушивание"]')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    view.unmount();
    await tick(0);
    const asked = output.calls.length;
    expect(output.calls[asked - 1].cmd).toBe('pfl_stop');
    await tick(2000);
    expect(output.calls).toHaveLength(asked);
  });
});
