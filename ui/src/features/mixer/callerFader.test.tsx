// @vitest-environment jsdom
// The caller's own fader in its source dialog, against a controller whose mixer answers when the test says.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useSyncExternalStore } from 'react';
import { setLanguage } from '../../i18n/language';
import { MixerConsole } from './MixerConsole';
import { CallMixerController } from './callMixerController';
import { emptyStatus, type MixerStatusRecord } from './channels';
import { defaultPreferences } from './mixerRecords';

beforeEach(() => setLanguage('ru'));
afterEach(cleanup);

interface Pending {
  args: Record<string, unknown>;
  answer(ok: boolean): void;
}

// A mixer whose `mixer_update_caller` waits for the test to answer it: the new status, or a failure.
function fakeMixer() {
  let status: MixerStatusRecord = emptyStatus();
  const updates: Pending[] = [];
  const controller = new CallMixerController((name, args) => {
    if (name === 'caller_capture_capability') return Promise.resolve({ supported: false, reason: '' });
    if (name === 'audio_input_devices') return Promise.resolve([]);
    if (name !== 'mixer_update_caller') return Promise.resolve(status);
    return new Promise((resolve, reject) =>
      updates.push({
        args,
        answer: (ok) => {
          if (!ok) return reject('Микшер недоступен');
          const next = structuredClone(status);
          const patch = (args.patch as { settings: Record<string, unknown> }).settings;
          Object.assign(next.channels[args.index as number].config.settings, patch);
          status = next;
          resolve(status);
        },
      }),
    );
  });
  return { controller, updates };
}

function Console({ controller }: { controller: CallMixerController }) {
  const view = useSyncExternalStore(
    (l) => controller.subscribe(l),
    () => controller.current,
  );
  return (
    <MixerConsole
      mixer={controller}
      view={view}
      preferences={defaultPreferences()}
      onPreferences={() => undefined}
      microphone={{ active: false, busy: false }}
      onMicrophone={() => undefined}
      onManualOverride={() => undefined}
      onSoundSettings={() => undefined}
      onShortcutSettings={() => undefined}
      monitorVolume={1}
      onMonitorVolume={() => undefined}
    />
  );
}

function openDialog() {
  const mixer = fakeMixer();
  render(<Console controller={mixer.controller} />);
  fireEvent.click(screen.getByRole('button', { name: /Добавить/ }));
  const fader = document.querySelector('.mixer-caller-gain input[type=range]') as HTMLInputElement;
  return { ...mixer, fader };
}

const shown = (fader: HTMLInputElement) => [
  Number(fader.value),
  document.querySelector('.mixer-caller-gain-value')?.textContent,
];

describe('caller fader in the source dialog', () => {
  it.each([
    ['the pointer is let go', (f: HTMLInputElement) => fireEvent.pointerUp(f)],
    ['the key is let go', (f: HTMLInputElement) => fireEvent.keyUp(f, { key: 'ArrowRight' })],
    ['the fader loses focus', (f: HTMLInputElement) => fireEvent.blur(f)],
  ])(
    'sends nothing while held and the last value once %s; that value stays shown until the mixer answers',
    async (_how, release) => {
      const { fader, updates } = openDialog();
      for (const value of ['1.2', '1.4', '1.59']) fireEvent.change(fader, { target: { value } });
      expect(updates).toHaveLength(0);
      expect(shown(fader)).toEqual([1.59, '+4,0 dB']);

      release(fader);
      release(fader);
      expect(updates.map((u) => u.args)).toEqual([{ index: 0, patch: { settings: { gain: 1.59 } } }]);
      // Sent, not yet answered: the fader keeps the value let go instead of jumping back to 1.
      expect(shown(fader)).toEqual([1.59, '+4,0 dB']);

      await act(async () => updates[0].answer(true));
      expect(shown(fader)).toEqual([1.59, '+4,0 dB']);
    },
  );

  it('shows the mixer gain again when the command fails, and a drag begun meanwhile stays held', async () => {
    const { fader, updates } = openDialog();
    fireEvent.change(fader, { target: { value: '1.5' } });
    fireEvent.pointerUp(fader);
    await act(async () => updates[0].answer(false));
    expect(shown(fader)).toEqual([1, '0,0 dB']);
    expect(screen.getByRole('alert').textContent).toBe('Микшер недоступен');

    // Let go at 0.5, then moved again before the answer: the answer does not take the new drag away.
    fireEvent.change(fader, { target: { value: '0.5' } });
    fireEvent.pointerUp(fader);
    fireEvent.change(fader, { target: { value: '0.8' } });
    await act(async () => updates[1].answer(true));
    expect(Number(fader.value)).toBe(0.8);
    fireEvent.pointerUp(fader);
    expect(updates.map((u) => u.args.patch)).toEqual([
      { settings: { gain: 1.5 } },
      { settings: { gain: 0.5 } },
      { settings: { gain: 0.8 } },
    ]);
  });
});
