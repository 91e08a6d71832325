// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import { DEFAULT_DUCKING } from './ducking';

const sent: string[] = [];
let stopFailure: string | null = null;
let releaseStop: (() => void) | null = null;

vi.mock('../../platform/shell', () => ({
  invoke: async (name: string) => {
    // The panel reads the status every 250 ms while a test runs; only starts and stops are counted.
    if (name !== 'microphone_test_status') sent.push(name);
    if (name === 'microphone_test_stop') {
      if (releaseStop === null) await Promise.resolve();
      else await new Promise<void>((resolve) => (releaseStop = resolve));
      if (stopFailure) throw stopFailure;
      return null;
    }
    return { active: true, voiceActive: true, leftLevel: 0, rightLevel: 0, error: null, routedToMaster: false };
  },
  openDialog: async () => null,
}));

const { LocalMicrophoneTest } = await import('./MicrophonePanel');
const { stopLocalMicrophoneTest } = await import('./soundSettingsPresence');

// The close sequence's way: the shown test's own stop, nothing without a running one.
const sentFallback: string[] = [];
const stopFromOutside = () => stopLocalMicrophoneTest(async () => void sentFallback.push('fallback'));

const host = {
  desktop: true,
  audio: {} as never,
  microphone: { active: false, leftLevel: 0, rightLevel: 0 } as never,
  maintenance: false,
  inputDevice: '',
  microphoneVolume: 1,
  monitorVolume: 0.7,
  updateSettings: () => undefined,
  showError: () => undefined,
  clearError: () => undefined,
};

function panel(disabled = false) {
  return (
    <LocalMicrophoneTest
      host={host}
      outputs={[{ id: 'phones', name: 'Phones', isDefault: false }]}
      ducking={DEFAULT_DUCKING}
      disabled={disabled}
      onMicVolume={() => undefined}
    />
  );
}

async function startTest(disabled = false) {
  const view = render(panel(disabled));
  fireEvent.change(screen.getByRole('combobox'), { target: { value: 'Phones' } });
  fireEvent.click(screen.getByRole('checkbox'));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Проверить микрофон' })));
  expect(screen.getByRole('button', { name: 'Остановить проверку' })).toBeTruthy();
  return view;
}

beforeEach(() => {
  setLanguage('ru');
  sent.length = 0;
  sentFallback.length = 0;
  stopFailure = null;
  releaseStop = null;
});
afterEach(() => cleanup());

describe('the local microphone test stopped from outside (the close sequence)', () => {
  it('stops a running test through the panel and its queue', async () => {
    await startTest();
    await act(() => stopFromOutside());
    expect(sent).toEqual(['microphone_test_start', 'microphone_test_stop']);
    expect(sentFallback).toEqual([]);
    expect(screen.getByText('Проверка остановлена')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Проверить микрофон' })).toBeTruthy();
  });

  it('stops nothing through the panel when no test runs', async () => {
    render(panel());
    await act(() => stopFromOutside());
    expect(sent).toEqual([]);
    expect(sentFallback).toEqual(['fallback']);
  });

  it('joins a stop already on its way instead of sending a second one', async () => {
    const view = await startTest();
    releaseStop = () => undefined;
    // Maintenance disables the panel, which stops the test; the close sequence then asks for its stop.
    view.rerender(panel(true));
    let settled = false;
    const closing = stopFromOutside().then(() => (settled = true));
    await act(async () => undefined);
    expect(settled).toBe(false);
    await act(async () => {
      releaseStop!();
      await closing;
    });
    expect(sent).toEqual(['microphone_test_start', 'microphone_test_stop']);
  });

  it('rejects with the failure of the stop, which the panel shows mapped', async () => {
    await startTest();
    stopFailure = 'MIC_TEST_BUSY';
    await act(() => expect(stopFromOutside()).rejects.toBe('MIC_TEST_BUSY'));
    expect(screen.getByText('Микрофон занят. Остановите проверку и попробуйте снова.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Проверить микрофон' })).toBeTruthy();
  });
});
