// @vitest-environment jsdom
// The main window inside the desktop shell: the web view's message handler is faked, every command the
// page sends is kept, and the engine's three status reads answer as an idle studio.
import 'fake-indexeddb/auto';
import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, removeFakeShell, type SentCommand } from '../../../tests/setup/fakeShellPage';
import App from './MainWindow';
import { runStudioAction } from '../../features/shortcuts/studioActions';
import { initializeProjectPersistence } from '../../features/project/projectPersistence';
import { DEFAULT_AUDIO_STATUS, DEFAULT_BROADCAST_STATUS } from '../../features/onair/studioState';

type Sent = SentCommand;

// The engine as it answers once its bus is open, nothing playing.
const idleAudio = { ...DEFAULT_AUDIO_STATUS, masterBusReady: true };

let sent: Sent[] = [];
let microphoneOpen = false;
// Commands whose answer waits until the test gives it.
let held = new Map<string, (reply: { ok: unknown } | { err: unknown }) => void>();
let holding = new Set<string>();

function answer(cmd: string, args: Record<string, unknown>): { ok: unknown } | { err: unknown } {
  const microphone = () => ({ active: microphoneOpen, leftLevel: 0, rightLevel: 0, volume: 1 });
  switch (cmd) {
    case 'audio_status':
    case 'audio_configure_microphone_ducking':
    case 'audio_set_monitor_volume':
      return { ok: idleAudio };
    case 'broadcast_status':
    case 'broadcast_stop':
      return { ok: DEFAULT_BROADCAST_STATUS };
    case 'microphone_status':
    case 'microphone_set_volume':
      return { ok: microphone() };
    case 'microphone_start':
      microphoneOpen = true;
      return { ok: microphone() };
    case 'microphone_stop':
      microphoneOpen = false;
      return { ok: microphone() };
    case 'station_password_read':
      return { ok: 'dj-secret' };
    case 'plugin:event|listen':
    case 'plugin:event|unlisten':
      return { ok: null };
    default:
      return { err: `${cmd} is not answered here (${JSON.stringify(args)})` };
  }
}

beforeEach(() => {
  sent = [];
  microphoneOpen = false;
  held = new Map();
  holding = new Set();
  installFakeShell(async ({ cmd, args }) => {
    sent.push({ cmd, args });
    if (holding.has(cmd)) {
      holding.delete(cmd);
      return JSON.stringify(await new Promise((resolve) => held.set(cmd, resolve)));
    }
    return JSON.stringify(answer(cmd, args));
  });
});
afterEach(removeFakeShell);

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

  it('cancels a LIVE start still checking the encoder when LIVE is pressed again: nothing goes on air', async () => {
    localStorage.setItem('velvicast-studio-station-login-v1', 'teststation');
    holding.add('broadcast_encoder_self_test');
    await start();
    await waitFor(() => expect(calls('station_password_read')).toEqual([{ login: 'teststation', server: 'live1' }]));
    await act(() => Promise.resolve());
    const live = () => document.querySelector<HTMLButtonElement>('.live-button')!;

    fireEvent.click(live());
    await waitFor(() => expect(held.has('broadcast_encoder_self_test')).toBe(true));
    expect(live().textContent).toContain('LIVE…');
    fireEvent.click(live());
    // The encoder answers after the second press: the start it was checking for is no longer wanted.
    await act(async () =>
      held.get('broadcast_encoder_self_test')!({
        ok: {
          codec: 'MP3',
          sampleRateHz: 44100,
          channels: 2,
          bitrateKbps: 128,
          encodedBytes: 4180,
          encoderVersion: 'LAME 3.100',
        },
      }),
    );
    await waitFor(() => expect(calls('broadcast_stop')).toHaveLength(2));
    expect(calls('broadcast_start')).toEqual([]);
    expect(document.querySelector('[role=dialog]')).toBeNull();
    await waitFor(() => expect(live().textContent).toBe('LIVE'));
    const codes = (JSON.parse(localStorage.getItem('velvicast-studio-live-event-log-v1') ?? '[]') as { code: string }[])
      .map((e) => e.code)
      .filter((c) => c.startsWith('LIVE_'));
    expect(codes).toEqual(['LIVE_STOPPED']);
  });
});
