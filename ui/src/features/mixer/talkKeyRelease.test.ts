// @vitest-environment jsdom
// The talk key of the main window as the page receives it, beside the studio's own keys, against the
// studio's microphone switch with a start that answers when the test says: whatever comes between the
// press and the release (the start's answer, key repeats, a modifier let go first, the window losing the
// focus or being hidden), the microphone ends closed and the studio's microphone shortcut is never run.
import { afterEach, describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useMixerBindings, type MicrophoneSwitch } from './mixerHooks';
import { defaultPreferences } from './mixerRecords';
import { emptyStatus } from './channels';
import type { CallMixerController } from './callMixerController';
import { createMicrophoneSwitch, DEFAULT_MICROPHONE_STATUS } from '../microphone/microphoneSwitch';
import { DEFAULT_DUCKING } from '../microphone/ducking';
import { SHORTCUT_ROWS, defaultBindings } from '../shortcuts/shortcuts';
import { useStudioShortcuts } from '../shortcuts/useStudioShortcuts';
import { registerStudioActions } from '../shortcuts/studioActions';
import { reportManualOverride, subscribeManualOverrides } from './manualOverrides';

type Step = 'press' | 'repeat' | 'shift up' | 'release' | 'start answers' | 'blur' | 'hidden' | 'visible';

function studio() {
  let active = false;
  const pendingStarts: (() => void)[] = [];
  const log: string[] = [];
  const mic = () => ({ ...DEFAULT_MICROPHONE_STATUS, active });
  const sw = createMicrophoneSwitch({
    desktop: () => true,
    maintenance: () => false,
    inputDevice: () => '',
    ducking: () => DEFAULT_DUCKING,
    status: async () => mic(),
    start: () =>
      new Promise((resolve) =>
        pendingStarts.push(() => {
          active = true;
          log.push('start');
          resolve(mic());
        }),
      ),
    stop: async () => {
      active = false;
      log.push('stop');
      return mic();
    },
    configureDucking: async () => null,
    onStatus: () => undefined,
    onSwitching: () => undefined,
    showError: (t) => void log.push(`error ${t}`),
    clearError: () => undefined,
  });
  const status = emptyStatus();
  const mixer = {
    current: { status, error: null, busy: false },
    commandStrict: async () => status,
  } as unknown as CallMixerController;
  const microphone: MicrophoneSwitch = {
    active: false,
    busy: false,
    status: null,
    read: async () => active,
    set: (on, ducking) => sw.switchMicrophone(on, ducking),
  };
  // The studio's microphone switch, as the microphone control registers it: the presenter's own choice.
  const idle = Object.fromEntries(SHORTCUT_ROWS.map((r) => [r.action, () => undefined])) as unknown as Parameters<
    typeof registerStudioActions
  >[0];
  const offToggle = registerStudioActions({
    ...idle,
    toggleMicrophone: () => {
      log.push('studio microphone shortcut');
      reportManualOverride('host');
      return sw.toggle(active);
    },
  });
  const preferences = defaultPreferences();
  const shortcuts = defaultBindings();
  // The mixer's keys are taken up before the studio's, as in the main window.
  const hook = renderHook(() => {
    const view = useMixerBindings({ preferences, studio: shortcuts, mixer, microphone, disabled: false });
    useStudioShortcuts({ bindings: shortcuts, disabled: false, showError: (t) => void log.push(`error ${t}`) });
    return view;
  });
  const offOverrides = subscribeManualOverrides((channel) => hook.result.current.manualOverride(channel));
  let visibility: DocumentVisibilityState = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  const settle = async () => {
    for (let i = 0; i < 40; i += 1) await act(() => Promise.resolve());
  };
  const key = (type: 'keydown' | 'keyup', init: KeyboardEventInit) =>
    window.dispatchEvent(new KeyboardEvent(type, { code: 'KeyM', key: 'M', bubbles: true, cancelable: true, ...init }));
  const steps: Record<Step, () => void> = {
    press: () => key('keydown', { ctrlKey: true, shiftKey: true }),
    repeat: () => key('keydown', { ctrlKey: true, shiftKey: true, repeat: true }),
    // The web view reports the first auto-repeat after another key's release as a fresh press.
    'shift up': () => {
      window.dispatchEvent(new KeyboardEvent('keyup', { code: 'ShiftLeft', key: 'Shift', ctrlKey: true }));
      key('keydown', { ctrlKey: true, key: 'm' });
      key('keydown', { ctrlKey: true, key: 'm', repeat: true });
    },
    release: () => key('keyup', { key: 'm' }),
    'start answers': () => pendingStarts.shift()?.(),
    blur: () => window.dispatchEvent(new Event('blur')),
    hidden: () => {
      visibility = 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
    },
    visible: () => {
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    },
  };
  const run = async (order: readonly Step[]) => {
    for (const step of order) {
      act(() => steps[step]());
      await settle();
    }
    // Whatever start is still outstanding answers at the end.
    while (pendingStarts.length > 0) {
      act(() => pendingStarts.shift()!());
      await settle();
    }
    await act(() => hook.result.current.releaseAll());
  };
  const done = () => {
    hook.unmount();
    offOverrides();
    offToggle();
  };
  return { run, log, active: () => active, done };
}

let current: ReturnType<typeof studio> | null = null;
afterEach(() => {
  current?.done();
  current = null;
});

describe('the talk key held in the main window', () => {
  it.each([
    [['press', 'start answers', 'release'], 1],
    [['press', 'release', 'start answers'], 1],
    [['press', 'start answers', 'repeat', 'repeat', 'release'], 1],
    [['press', 'start answers', 'shift up', 'release'], 1],
    [['press', 'shift up', 'start answers', 'shift up', 'release'], 1],
    [['press', 'start answers', 'blur', 'release'], 1],
    [['press', 'blur', 'start answers'], 1],
    [['press', 'start answers', 'hidden', 'visible', 'release'], 1],
    [['press', 'start answers', 'release', 'press', 'release', 'start answers'], 2],
  ] as const)('%j: the microphone it opened ends closed', async (order, opened) => {
    current = studio();
    await current.run(order);
    expect(current.active()).toBe(false);
    expect(current.log).toEqual(Array.from({ length: opened }, () => ['start', 'stop']).flat());
  });
});
