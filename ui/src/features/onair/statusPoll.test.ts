import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';
import { startStatusPoll, type StudioStatus } from './statusPoll';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('status poll', () => {
  it('asks all three every 250 ms and replaces the records only when all three answered', async () => {
    let tick = 0;
    let failMicrophone = false;
    const seen: StudioStatus[] = [];
    const stop = startStatusPoll(
      {
        audio: async () => ({ positionMs: ++tick }) as unknown as AudioStatus,
        microphone: async () => {
          if (failMicrophone) throw 'busy';
          return { active: false } as MicrophoneStatus;
        },
        broadcast: async () => ({ state: 'idle' }) as unknown as BroadcastStatus,
      },
      (s) => seen.push(s),
    );
    await vi.advanceTimersByTimeAsync(249);
    expect(seen).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.map((s) => s.audio.positionMs)).toEqual([1]);
    failMicrophone = true;
    await vi.advanceTimersByTimeAsync(250);
    expect(seen).toHaveLength(1);
    failMicrophone = false;
    await vi.advanceTimersByTimeAsync(250);
    expect(seen.map((s) => s.audio.positionMs)).toEqual([1, 3]);
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toHaveLength(2);
  });

  it('counts the audio engine ready while its latest status read answers, whatever the other two do', async () => {
    let engineUp = false;
    const ready: boolean[] = [];
    const stop = startStatusPoll(
      {
        audio: async () => {
          if (!engineUp) throw 'Аудиодвижок недоступен';
          return {} as AudioStatus;
        },
        microphone: () => Promise.reject(new Error('busy')),
        broadcast: async () => ({ state: 'idle' }) as unknown as BroadcastStatus,
      },
      () => undefined,
      (r) => ready.push(r),
    );
    await vi.advanceTimersByTimeAsync(250);
    engineUp = true;
    await vi.advanceTimersByTimeAsync(250);
    engineUp = false;
    await vi.advanceTimersByTimeAsync(250);
    stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(ready).toEqual([false, true, false]);
  });
});
