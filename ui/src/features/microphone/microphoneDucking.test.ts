// @vitest-environment jsdom
// The music's ducking kept in step with the microphone: the engine's answer is kept, a refusal is told.
import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioStatus } from '../../platform/commands.generated';
import { DEFAULT_AUDIO_STATUS } from '../onair/studioState';
import { DEFAULT_MICROPHONE_STATUS } from './microphoneSwitch';

const engine = vi.hoisted(() => ({ refuse: null as string | null, duckings: [] as unknown[] }));
vi.mock('../../platform/shell', () => ({
  invoke: async (name: string, args?: { musicPercent?: number }) => {
    if (name === 'audio_configure_microphone_ducking') {
      engine.duckings.push(args);
      if (engine.refuse) throw new Error(engine.refuse);
      return { ...DEFAULT_AUDIO_STATUS, musicDuckingGain: (args?.musicPercent ?? 100) / 100 };
    }
    if (name === 'microphone_set_volume') return DEFAULT_MICROPHONE_STATUS;
    return null;
  },
}));

const { useMicrophoneControl } = await import('./microphoneControl');

beforeEach(() => {
  localStorage.clear();
  engine.refuse = null;
  engine.duckings.length = 0;
});

describe('the ducking sent with the microphone', () => {
  it('keeps the engine answer, shows a refusal and clears it once the engine takes a ducking again', async () => {
    const answers: AudioStatus[] = [];
    const { result, unmount } = renderHook(() =>
      useMicrophoneControl({
        desktop: true,
        maintenance: false,
        inputDevice: '',
        microphone: DEFAULT_MICROPHONE_STATUS,
        onStatus: () => undefined,
        onAudioStatus: (s) => answers.push(s),
        monitorVolume: 0.7,
        microphoneVolume: 1,
        showError: () => undefined,
        clearError: () => undefined,
      }),
    );
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(result.current.duckingError).toBeNull();

    engine.refuse = 'AUDIO_ENGINE_NOT_RUNNING';
    act(() => result.current.setDucking({ ...result.current.ducking, musicPercent: 40 }));
    await waitFor(() => expect(result.current.duckingError).toBe('AUDIO_ENGINE_NOT_RUNNING'));
    expect(answers).toHaveLength(1);

    engine.refuse = null;
    act(() => result.current.setDucking({ ...result.current.ducking, musicPercent: 30 }));
    await waitFor(() => expect(result.current.duckingError).toBeNull());
    expect(answers.at(-1)?.musicDuckingGain).toBe(0.3);
    expect(engine.duckings).toHaveLength(3);
    unmount();
  });
});
