// @vitest-environment jsdom
// What the studio's microphone control sends to the engine as the studio starts.
import { renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MicrophoneStatus } from '../../platform/commands.generated';
import { DEFAULT_MICROPHONE_STATUS } from './microphoneSwitch';

const calls: [string, unknown][] = [];
// Set by a test: the engine refuses the next gain (not ready yet).
let refuseGain = false;
vi.mock('../../platform/shell', () => ({
  invoke: async (name: string, args?: { volume?: number }) => {
    calls.push([name, args]);
    if (name === 'microphone_set_volume') {
      if (refuseGain) {
        refuseGain = false;
        throw new Error('Микрофонный движок недоступен');
      }
      return { ...DEFAULT_MICROPHONE_STATUS, volume: args?.volume ?? null };
    }
    return null;
  },
}));

const { useMicrophoneControl } = await import('./microphoneControl');

function host(
  desktop: boolean,
  microphoneVolume: number,
  onStatus: (s: MicrophoneStatus) => void,
  microphone: MicrophoneStatus = DEFAULT_MICROPHONE_STATUS,
) {
  return {
    desktop,
    maintenance: false,
    inputDevice: '',
    microphone,
    onStatus,
    onAudioStatus: () => undefined,
    monitorVolume: 0.7,
    microphoneVolume,
    showError: () => undefined,
    clearError: () => undefined,
  };
}

beforeEach(() => {
  calls.length = 0;
  refuseGain = false;
});

const gainsSent = () => calls.filter(([name]) => name === 'microphone_set_volume').map(([, args]) => args);

describe('the stored microphone gain at start', () => {
  it('is sent once in the desktop program, its answer shown; later changes are left to the sound dialog', async () => {
    const statuses: MicrophoneStatus[] = [];
    const hook = renderHook((v: number) => useMicrophoneControl(host(true, v, (s) => statuses.push(s))), {
      initialProps: 1.35,
    });
    await waitFor(() => expect(statuses.map((s) => s.volume)).toEqual([1.35]));
    hook.rerender(0.5);
    await Promise.resolve();
    expect(calls.filter(([name]) => name === 'microphone_set_volume')).toEqual([
      ['microphone_set_volume', { volume: 1.35 }],
    ]);
    hook.unmount();
  });

  it('is not sent outside the desktop program', async () => {
    const hook = renderHook(() => useMicrophoneControl(host(false, 1.35, () => undefined)));
    await Promise.resolve();
    expect(calls).toEqual([]);
    hook.unmount();
  });

  it.each([
    ['the engine refused it at start', true, 1],
    ['the engine came up again at its own gain', false, 1],
  ])('is sent again when the polled status shows another gain: %s', async (_case, refused, engineGain) => {
    refuseGain = refused;
    const errors: string[] = [];
    const make = (status: MicrophoneStatus) => ({
      ...host(true, 1.35, () => undefined, status),
      showError: (t: string) => void errors.push(t),
    });
    const hook = renderHook((status: MicrophoneStatus) => useMicrophoneControl(make(status)), {
      initialProps: DEFAULT_MICROPHONE_STATUS,
    });
    await waitFor(() => expect(gainsSent()).toHaveLength(1));
    await waitFor(() => expect(errors).toHaveLength(refused ? 1 : 0));
    // The stored gain as the engine keeps it (single precision) is left alone.
    hook.rerender({ ...DEFAULT_MICROPHONE_STATUS, volume: Math.fround(1.35) });
    await Promise.resolve();
    expect(gainsSent()).toHaveLength(1);
    hook.rerender({ ...DEFAULT_MICROPHONE_STATUS, volume: engineGain });
    await waitFor(() => expect(gainsSent()).toEqual([{ volume: 1.35 }, { volume: 1.35 }]));
    hook.unmount();
  });
});
