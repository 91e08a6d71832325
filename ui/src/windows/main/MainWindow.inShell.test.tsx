// @vitest-environment jsdom
// The main window inside the desktop shell: the web view's message handler is faked, every command the
// page sends is kept, and the engine's three status reads answer as an idle studio.
import 'fake-indexeddb/auto';
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/language';
import App from './MainWindow';
import { runStudioAction } from '../../features/shortcuts/studioActions';
import { initializeProjectPersistence } from '../../features/project/projectPersistence';

type Sent = { cmd: string; args: Record<string, unknown> };

const idleAudio = {
  state: 'stopped',
  positionMs: 0,
  durationMs: 0,
  volume: 1,
  musicDuckingGain: 1,
  masterLeftLevel: 0,
  masterRightLevel: 0,
  masterClipping: false,
  masterBusReady: true,
  masterSampleRateHz: 44100,
  masterChannels: 2,
  recording: false,
  recordingDurationMs: 0,
  recordingDroppedChunks: 0,
  transitioning: false,
  transitionProgress: 0,
  overlaying: false,
  activeOverlayIds: [],
  previewing: false,
};
const idleBroadcast = {
  state: 'idle',
  codec: 'MP3',
  bitrateKbps: 0,
  sampleRateHz: 44100,
  channels: 2,
  transportEncrypted: false,
  durationMs: 0,
  bytesSent: 0,
  reconnectAttempts: 0,
  droppedPcmChunks: 0,
  metadata: '',
};

let sent: Sent[] = [];
let microphoneOpen = false;

function answer(cmd: string, args: Record<string, unknown>): { ok: unknown } | { err: unknown } {
  const microphone = () => ({ active: microphoneOpen, leftLevel: 0, rightLevel: 0, volume: 1 });
  switch (cmd) {
    case 'audio_status':
    case 'audio_configure_microphone_ducking':
    case 'audio_set_monitor_volume':
      return { ok: idleAudio };
    case 'broadcast_status':
      return { ok: idleBroadcast };
    case 'microphone_status':
    case 'microphone_set_volume':
      return { ok: microphone() };
    case 'microphone_start':
      microphoneOpen = true;
      return { ok: microphone() };
    case 'microphone_stop':
      microphoneOpen = false;
      return { ok: microphone() };
    case 'plugin:event|listen':
    case 'plugin:event|unlisten':
      return { ok: null };
    default:
      return { err: `${cmd} is not answered here (${JSON.stringify(args)})` };
  }
}

type ShellGlobal = {
  __VLVC_SHELL__?: { label: string };
  webkit?: unknown;
};

beforeEach(() => {
  sent = [];
  microphoneOpen = false;
  localStorage.clear();
  setLanguage('ru');
  window.matchMedia = ((query: string) => ({ matches: false, media: query })) as typeof window.matchMedia;
  const g = globalThis as unknown as ShellGlobal;
  g.__VLVC_SHELL__ = { label: 'main' };
  g.webkit = {
    messageHandlers: {
      vlvc: {
        postMessage: async ({ cmd, args }: Sent) => {
          sent.push({ cmd, args });
          return JSON.stringify(answer(cmd, args));
        },
      },
    },
  };
});
afterEach(() => {
  cleanup();
  const g = globalThis as unknown as ShellGlobal;
  delete g.__VLVC_SHELL__;
  delete g.webkit;
});

async function start() {
  localStorage.setItem('vlvc-onboarding-v1', 'complete');
  await initializeProjectPersistence(localStorage);
  render(<App />);
  await act(() => Promise.resolve());
}

const calls = (cmd: string) => sent.filter((s) => s.cmd === cmd).map((s) => s.args);

describe('main window in the shell', () => {
  it.each([
    ['the stored input', 'USB Audio Mic', 'USB Audio Mic'],
    ['the system default', null, null],
  ])('opens and closes the microphone by its action on %s', async (_, stored, deviceName) => {
    if (stored !== null) localStorage.setItem('velvicast-studio-input-device', stored);
    await start();
    expect(calls('microphone_start')).toEqual([]);

    await act(() => runStudioAction('toggleMicrophone'));
    expect(calls('microphone_start')).toEqual([{ deviceName }]);
    const mic = () => document.querySelector<HTMLElement>('.mic-button')!;
    await waitFor(() => expect(mic().dataset.micState).toBe('open'));

    // The studio shows the open microphone; the next run of the action closes it.
    await act(() => runStudioAction('toggleMicrophone'));
    expect(calls('microphone_stop')).toEqual([{}]);
    expect(calls('microphone_start')).toHaveLength(1);
    await waitFor(() => expect(mic().dataset.micState).toBe('closed'));
  });
});
