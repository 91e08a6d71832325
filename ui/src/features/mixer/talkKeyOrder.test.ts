// The held talk key against the studio's real microphone switch, with the native answers released one by
// one: whatever answer is still outstanding when the key goes up, the microphone ends closed, opened and
// closed at most once, and the studio's shown state follows it.
import { describe, expect, it } from 'vitest';
import { HotkeyEngine } from './hotkeyEngine';
import { emptyStatus } from './channels';
import { DEFAULT_BINDINGS, type KeyPress } from './bindings';
import { createMicrophoneSwitch, DEFAULT_MICROPHONE_STATUS } from '../microphone/microphoneSwitch';
import { DEFAULT_DUCKING } from '../microphone/ducking';

// A studio whose every native call waits until the test answers it, in the order asked.
function studio() {
  let active = false;
  let shown = false;
  const asked: { name: string; answer: () => void }[] = [];
  const done: string[] = [];
  const native = <T>(name: string, effect: () => T) =>
    new Promise<T>((resolve) =>
      asked.push({
        name,
        answer: () => {
          done.push(name);
          resolve(effect());
        },
      }),
    );
  const mic = () => ({ ...DEFAULT_MICROPHONE_STATUS, active });
  const microphone = createMicrophoneSwitch({
    desktop: () => true,
    maintenance: () => false,
    inputDevice: () => '',
    ducking: () => DEFAULT_DUCKING,
    status: () => native('microphone_status', mic),
    start: () =>
      native('microphone_start', () => {
        active = true;
        return mic();
      }),
    stop: () =>
      native('microphone_stop', () => {
        active = false;
        return mic();
      }),
    configureDucking: (args) => native(`ducking ${args.active ? 'on' : 'off'}`, () => null),
    onStatus: (s) => void (shown = s.active),
    onSwitching: () => undefined,
    showError: (t) => void done.push(`error ${t}`),
    clearError: () => undefined,
  });
  const status = emptyStatus();
  const engine = new HotkeyEngine({
    command: (name, args) => native(`${name} ${args.active ? 'on' : 'off'}`, () => status),
    status: () => status,
    microphoneActive: () => native('read', () => active),
    switchMicrophone: (on, ducking) => microphone.switchMicrophone(on, ducking),
    onError: (t) => void done.push(`error ${t}`),
  });
  const flush = async () => {
    for (let i = 0; i < 30; i += 1) await Promise.resolve();
  };
  // Answers the calls in the order asked until `name` has been answered.
  const answerThrough = async (name: string) => {
    for (;;) {
      await flush();
      const next = asked.shift();
      if (!next) throw new Error(`${name} was never asked; answered: ${done.join(', ')}`);
      next.answer();
      if (next.name === name) break;
    }
    await flush();
  };
  const answerAll = async () => {
    for (let i = 0; i < 200; i += 1) {
      await flush();
      const next = asked.shift();
      if (!next) break;
      next.answer();
    }
    await engine.idle();
  };
  const count = (name: string) => done.filter((d) => d === name).length;
  return { engine, done, flush, answerThrough, answerAll, count, active: () => active, shown: () => shown };
}

const talk: KeyPress = { code: 'KeyM', ctrl: true, alt: false, shift: true, meta: false, repeat: false };

describe('the talk key released while the studio still answers its press', () => {
  it.each([
    ['before the press is taken up', null, 0],
    ['while the microphone state is read', 'read', 1],
    ['while the music is being ducked', 'mixer_set_action on', 1],
    ['while the switch reads the microphone', 'microphone_status', 1],
    ['while the microphone starts', 'microphone_start', 1],
    ['while the ducking follows the open microphone', 'ducking on', 1],
  ] as const)('%s: closed at the end', async (_when, answeredBeforeRelease, opens) => {
    const s = studio();
    s.engine.keyDown(talk, DEFAULT_BINDINGS, 'local');
    // Answers up to, not including, the step named: that one is outstanding when the key goes up.
    if (answeredBeforeRelease) {
      const order = ['read', 'mixer_set_action on', 'microphone_status', 'microphone_start', 'ducking on'];
      const before = order[order.indexOf(answeredBeforeRelease) - 1];
      if (before) await s.answerThrough(before);
      else await s.flush();
    }
    s.engine.keyUp(talk, 'local');
    await s.answerAll();
    expect(s.active()).toBe(false);
    expect(s.shown()).toBe(false);
    expect([s.count('microphone_start'), s.count('microphone_stop')]).toEqual([opens, opens]);
    expect(s.done.filter((d) => d.startsWith('error'))).toEqual([]);
  });

  it('pressed again while the stop of the first release is outstanding, ends closed after the second release', async () => {
    const s = studio();
    s.engine.keyDown(talk, DEFAULT_BINDINGS, 'local');
    await s.answerThrough('ducking on');
    s.engine.keyUp(talk, 'local');
    await s.answerThrough('microphone_status');
    s.engine.keyDown(talk, DEFAULT_BINDINGS, 'local');
    await s.answerThrough('microphone_start');
    expect(s.active()).toBe(true);
    s.engine.keyUp(talk, 'local');
    await s.answerAll();
    expect(s.active()).toBe(false);
    expect(s.shown()).toBe(false);
    expect([s.count('microphone_start'), s.count('microphone_stop')]).toEqual([2, 2]);
  });
});
