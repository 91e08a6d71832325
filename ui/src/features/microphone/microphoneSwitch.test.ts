import { describe, expect, it } from 'vitest';
import type { MicrophoneStatus } from '../../platform/commands.generated';
import { translate } from '../../i18n/language';
import {
  createMicrophoneSwitch,
  DEFAULT_MICROPHONE_STATUS,
  soundErrorText,
  testErrorText,
  testSettings,
} from './microphoneSwitch';
import { DEFAULT_DUCKING } from './ducking';

function fakeEngine(startFails = false) {
  const calls: string[] = [];
  let active = false;
  let releaseStart: (() => void) | null = null;
  const status = (): MicrophoneStatus => ({ ...DEFAULT_MICROPHONE_STATUS, active });
  let errorShown = '';
  const sw = createMicrophoneSwitch({
    desktop: () => true,
    maintenance: () => false,
    inputDevice: () => '',
    ducking: () => DEFAULT_DUCKING,
    status: async () => status(),
    start: (device) => {
      calls.push(`start:${device}`);
      return new Promise((resolve, reject) => {
        releaseStart = () => {
          if (startFails) reject(new Error('устройство занято'));
          else {
            active = true;
            resolve(status());
          }
        };
      });
    },
    stop: async () => {
      calls.push('stop');
      active = false;
      return status();
    },
    configureDucking: async (args) => void calls.push(`duck:${args.active}${active ? ' (voice on)' : ''}`),
    onStatus: () => undefined,
    onSwitching: () => undefined,
    showError: (text) => void (errorShown = text),
    clearError: () => undefined,
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { sw, calls, release: () => releaseStart?.(), flush, active: () => active, error: () => errorShown };
}

describe('microphone switch', () => {
  it('keeps the ducking a talk binding passed while the microphone it opened is open', async () => {
    const e = fakeEngine();
    const scene = { musicPercent: 100, attackMs: 50, releaseMs: 900 };
    const run = e.sw.switchMicrophone(true, scene);
    await e.flush();
    e.release();
    await run;
    expect(e.sw.override()).toEqual(scene);
    await e.sw.switchMicrophone(false);
    expect(e.sw.override()).toBeNull();
    const plain = e.sw.switchMicrophone(true);
    await e.flush();
    e.release();
    await plain;
    expect(e.sw.override()).toBeNull();
  });

  it('releases the music while the voice is still on, then closes the microphone', async () => {
    const e = fakeEngine();
    const run = e.sw.switchMicrophone(true);
    await e.flush();
    e.release();
    await run;
    await e.sw.switchMicrophone(false);
    expect(e.active()).toBe(false);
    expect(e.calls.slice(2)).toEqual(['duck:false (voice on)', 'stop']);
  });

  it('closes the microphone without waiting for the answer to the release of the music', async () => {
    let active = true;
    let answerRelease: () => void = () => undefined;
    const calls: string[] = [];
    const sw = createMicrophoneSwitch({
      desktop: () => true,
      maintenance: () => false,
      inputDevice: () => '',
      ducking: () => DEFAULT_DUCKING,
      status: async () => ({ ...DEFAULT_MICROPHONE_STATUS, active }),
      start: async () => ({ ...DEFAULT_MICROPHONE_STATUS, active: (active = true) }),
      stop: async () => {
        calls.push('stop');
        return { ...DEFAULT_MICROPHONE_STATUS, active: (active = false) };
      },
      configureDucking: (args) => {
        calls.push(`duck:${args.active}`);
        return new Promise((resolve) => (answerRelease = () => resolve(null)));
      },
      onStatus: () => undefined,
      onSwitching: () => undefined,
      showError: () => undefined,
      clearError: () => undefined,
    });
    const closing = sw.switchMicrophone(false);
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(calls).toEqual(['duck:false', 'stop']);
    expect(active).toBe(false);
    answerRelease();
    await closing;
  });

  it('ends closed after one start and one stop when MIC is pressed twice during the start', async () => {
    const e = fakeEngine();
    const first = e.sw.toggle(false);
    await e.flush();
    void e.sw.toggle(false);
    e.release();
    await first;
    expect(e.active()).toBe(false);
    expect(e.calls).toEqual(['start:null', 'duck:true (voice on)', 'duck:false (voice on)', 'stop']);
  });

  it('leaves the microphone closed, the ducking off and the error in the banner when the start fails', async () => {
    const e = fakeEngine(true);
    const run = e.sw.switchMicrophone(true);
    await e.flush();
    e.release();
    await run;
    expect(e.active()).toBe(false);
    expect(e.calls).toEqual(['start:null', 'stop', 'duck:false']);
    expect(e.error()).toBe('Микрофон: устройство занято');
  });

  it('maps the test codes and clamps the test settings', () => {
    expect(testErrorText('MIC_TEST_HOST_ACTIVE')).toContain('выключите эфирный микрофон');
    expect(testErrorText(new Error('x MIC_TEST_BUSY'))).toContain('Микрофон занят');
    expect(testErrorText('???')).toContain('Не удалось проверить микрофон');
    expect(testSettings(NaN, 3, true, { musicPercent: 200, attackMs: 1, releaseMs: 2 })).toEqual({
      gain: 0,
      monitorVolume: 1,
      voiceActive: true,
      musicPercent: 100,
      attackMs: 1,
      releaseMs: 2,
    });
  });
});

describe('sound dialog errors', () => {
  it.each([
    [
      'device list without a sound server',
      'Не удалось получить список аудиоустройств: cannot connect to the sound server: Connection refused',
      'Нет связи со звуковым сервером компьютера: устройства звука недоступны. Проверьте, что звук в системе работает, и откройте это окно снова.',
      'No connection to the computer’s sound server: the sound devices are unavailable. Check that the system’s sound works and open this window again.',
    ],
    [
      'microphone start as an Error',
      new Error('Не удалось открыть микрофон: cannot connect to the sound server: Access denied'),
      'Нет связи со звуковым сервером компьютера: устройства звука недоступны. Проверьте, что звук в системе работает, и откройте это окно снова.',
      'No connection to the computer’s sound server: the sound devices are unavailable. Check that the system’s sound works and open this window again.',
    ],
    ['another failure as it came', 'Аудиодвижок недоступен', 'Аудиодвижок недоступен', 'Аудиодвижок недоступен'],
    [
      'a missing device as it came',
      'device not found: Studio_X',
      'device not found: Studio_X',
      'device not found: Studio_X',
    ],
  ])('%s', (_name, error, ru, en) => {
    const key = soundErrorText(error);
    expect(translate('ru', key)).toBe(ru);
    expect(translate('en', key)).toBe(en);
  });
});
