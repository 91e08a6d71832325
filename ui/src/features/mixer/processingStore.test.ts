// @vitest-environment jsdom
// The main window's store of the mixer's processing against a stand-in native mixer: the stored record is
// put back once and the store becomes ready when the polled status agrees; while a backup operation runs a
// restore under way has its further commands refused with the pause text (the stored record untouched,
// the store not ready until a retry), a load not yet begun waits for the backup's end, and nothing is saved.
// The console's preferences are likewise not written while the studio shuts down or restores a backup.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { CallMixerController } from './callMixerController';
import { emptyStatus, readStatus, type MixerStatusRecord } from './channels';
import { RESTORE_PAUSED_TEXT, useMixerPreferences, useMixerProcessingStore } from './mixerHooks';
import { PREFERENCES_KEY, PROCESSING_KEY, defaultPreferences, defaultProcessing, readProcessing } from './mixerRecords';

vi.mock('../../platform/shell', async (original) => ({
  ...(await original<typeof import('../../platform/shell')>()),
  isInShell: () => true,
}));

// A native mixer that applies channel updates to its status; the first update can be held at a gate.
function nativeMixer() {
  const status: MixerStatusRecord = emptyStatus();
  const sent: string[] = [];
  let open: (() => void) | null = null;
  let gate: Promise<void> | null = null;
  const invoke = async (name: string, args: Record<string, unknown>) => {
    if (name === 'mixer_update_channel') {
      sent.push(args.channel as string);
      if (gate) await gate;
      const channel = args.channel as string;
      const patch = args.patch as object;
      if (channel.startsWith('caller:'))
        Object.assign(status.channels[Number(channel.slice(7))].config.settings, patch);
      else Object.assign(status[channel as 'music' | 'host' | 'master'], patch);
    }
    return JSON.parse(JSON.stringify(status)) as unknown;
  };
  return {
    status,
    sent,
    controller: new CallMixerController(invoke),
    view: () => ({ status: readStatus(JSON.parse(JSON.stringify(status))), error: null, busy: false }),
    hold() {
      gate = new Promise<void>((resolve) => {
        open = () => {
          gate = null;
          resolve();
        };
      });
    },
    release: () => open?.(),
  };
}

function storedProcessing(hostGain: number): string {
  const p = defaultProcessing();
  p.host = { ...p.host, gain: hostGain };
  p.callers[2] = { ...p.callers[2], compressor: true, gateThresholdDb: -40 };
  return JSON.stringify(p);
}

function mount(native: ReturnType<typeof nativeMixer>, backup: boolean) {
  return renderHook(({ backupRunning, view }) => useMixerProcessingStore(native.controller, view, backupRunning), {
    initialProps: { backupRunning: backup, view: native.view() },
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('the mixer processing store and the backup', () => {
  it('refuses the rest of a restore once the backup dialog opens, shows why, and restores on retry', async () => {
    const native = nativeMixer();
    const stored = storedProcessing(1.5);
    localStorage.setItem(PROCESSING_KEY, stored);
    native.hold();
    const hook = mount(native, false);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(native.sent).toEqual(['music']);

    // The dialog opens while the first command is with the native mixer: that one ends, no other is sent.
    hook.rerender({ backupRunning: true, view: native.view() });
    await act(async () => {
      native.release();
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(native.sent).toEqual(['music']);
    expect(hook.result.current).toMatchObject({ ready: false, error: RESTORE_PAUSED_TEXT });

    // Closed again: the store stays failed (nothing loads by itself) and the stored record is as it was.
    hook.rerender({ backupRunning: false, view: native.view() });
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(native.sent).toEqual(['music']);
    expect(hook.result.current).toMatchObject({ ready: false, error: RESTORE_PAUSED_TEXT });
    expect(localStorage.getItem(PROCESSING_KEY)).toBe(stored);

    // The presenter's retry puts every channel back and the store becomes ready once the status agrees.
    act(() => hook.result.current.retry());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(native.sent).toHaveLength(1 + 19);
    expect(native.status.host.gain).toBe(1.5);
    expect(native.status.channels[2].config.settings).toMatchObject({ compressor: true, gateThresholdDb: -40 });
    hook.rerender({ backupRunning: false, view: native.view() });
    expect(hook.result.current).toMatchObject({ ready: true, error: null });
  });

  it('begins no load while the dialog is open and loads once it closes', async () => {
    const native = nativeMixer();
    localStorage.setItem(PROCESSING_KEY, storedProcessing(0.5));
    const hook = mount(native, true);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(native.sent).toEqual([]);
    expect(hook.result.current).toMatchObject({ ready: false, error: null });
    hook.rerender({ backupRunning: false, view: native.view() });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(native.sent).toHaveLength(19);
    hook.rerender({ backupRunning: false, view: native.view() });
    expect(hook.result.current).toMatchObject({ ready: true, error: null });
    // Loaded once: opening and closing the dialog again sends nothing more.
    hook.rerender({ backupRunning: true, view: native.view() });
    hook.rerender({ backupRunning: false, view: native.view() });
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(native.sent).toHaveLength(19);
  });

  it('saves a change 400 ms after it, and not while a backup operation runs', async () => {
    const native = nativeMixer();
    const hook = mount(native, false);
    await act(() => vi.advanceTimersByTimeAsync(10));
    hook.rerender({ backupRunning: false, view: native.view() });
    expect(hook.result.current.ready).toBe(true);
    expect(localStorage.getItem(PROCESSING_KEY)).toBeNull();

    native.status.music.gain = 0.8;
    hook.rerender({ backupRunning: true, view: native.view() });
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(localStorage.getItem(PROCESSING_KEY)).toBeNull();

    hook.rerender({ backupRunning: false, view: native.view() });
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(localStorage.getItem(PROCESSING_KEY)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(readProcessing(localStorage.getItem(PROCESSING_KEY)).music.gain).toBe(0.8);
  });
});

describe('the mixer preferences', () => {
  it('are written on every change except while the studio is suspended', () => {
    const hook = renderHook(({ suspended }) => useMixerPreferences(suspended), { initialProps: { suspended: true } });
    act(() => hook.result.current[1]({ ...defaultPreferences(), callers: [4] }));
    expect(hook.result.current[0].callers).toEqual([4]);
    expect(localStorage.getItem(PREFERENCES_KEY)).toBeNull();
    hook.rerender({ suspended: false });
    act(() => hook.result.current[1]({ ...defaultPreferences(), callers: [4, 1] }));
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY)!).callers).toEqual([4, 1]);
  });
});
