// @vitest-environment jsdom
// What the studio's microphone control sends to the engine as the studio starts.
import { renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MicrophoneStatus } from '../../platform/commands.generated';
import { DEFAULT_MICROPHONE_STATUS } from './microphoneSwitch';

const calls: [string, unknown][] = [];
vi.mock('../../platform/shell', () => ({
  invoke: async (name: string, args?: { volume?: number }) => {
    calls.push([name, args]);
    if (name === 'microphone_set_volume') return { ...DEFAULT_MICROPHONE_STATUS, volume: args?.volume ?? null };
    return null;
  },
}));

const { useMicrophoneControl } = await import('./microphoneControl');

function host(desktop: boolean, microphoneVolume: number, onStatus: (s: MicrophoneStatus) => void) {
  return {
    desktop,
    maintenance: false,
    inputDevice: '',
    microphone: DEFAULT_MICROPHONE_STATUS,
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
});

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
});
