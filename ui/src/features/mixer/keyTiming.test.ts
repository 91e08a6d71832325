// @vitest-environment jsdom
// The two clocks of forwarded keys, on fake timers: the mixer window locks and releases its held keys
// 4 s after the last snapshot, and the main window releases remote keys 2.5 s after the last sign of the
// mixer window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { ForwardedKeys } from './forwardedKeys';
import { MIXER_EVENTS, MixerPageLink, type MixerAction, type MixerSnapshot } from './mixerProtocol';
import { DEFAULT_BINDINGS, type KeyPress } from './bindings';
import { defaultPreferences } from './mixerRecords';
import { emptyStatus } from './channels';
import { useMixerBindings, type MicrophoneSwitch } from './mixerHooks';
import type { CallMixerController } from './callMixerController';
import { defaultBindings } from '../shortcuts/shortcuts';

const duckKey: KeyPress = { code: 'KeyD', ctrl: true, alt: false, shift: true, meta: false, repeat: false };
const snapshot = (): MixerSnapshot => ({
  preferences: defaultPreferences(),
  studioBindings: defaultBindings(),
  microphone: { active: false, busy: false },
  theme: 'dark',
  monitorVolume: 1,
  disabled: false,
});

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe('the mixer window without snapshots', () => {
  it('releases its held keys once, 4 s after the last snapshot, and takes keys again when snapshots resume', async () => {
    const sent: MixerAction[] = [];
    const handlers = new Map<string, (p: unknown) => void>();
    const link = new MixerPageLink({
      emitTo: async (_label, event, payload) => {
        if (event === MIXER_EVENTS.action) sent.push((payload as { action: MixerAction }).action);
      },
      listen: async (event, h) => {
        handlers.set(event, h);
        return () => undefined;
      },
    });
    const keys = new ForwardedKeys((a) => link.sendKey(a));
    // The page's 500 ms check.
    setInterval(() => keys.check(link.refresh(), link.current.snapshot?.disabled === true), 500);
    await link.start();
    const owner = () => handlers.get(MIXER_EVENTS.owner)!({ session: 's', snapshot: snapshot() });
    owner();
    const ctx = () => ({ disabled: !link.current.connected, studio: defaultBindings(), bindings: DEFAULT_BINDINGS });
    expect(keys.down(duckKey, ctx())).toBe(true);
    expect(keys.down({ ...duckKey, repeat: true }, ctx())).toBe(true);
    await vi.advanceTimersByTimeAsync(3_999);
    expect(sent.map((a) => a.type)).toEqual(['keyDown']);
    expect(link.current.connected).toBe(true);
    await vi.advanceTimersByTimeAsync(501);
    expect(link.current.connected).toBe(false);
    expect(sent.map((a) => a.type)).toEqual(['keyDown', 'releaseKeys']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent).toHaveLength(2);
    expect(keys.down(duckKey, ctx())).toBe(false);
    owner();
    expect(keys.down(duckKey, ctx())).toBe(true);
    expect(sent.map((a) => a.type)).toEqual(['keyDown', 'releaseKeys', 'keyDown']);
  });
});

describe('the main window with remote keys', () => {
  function mainWindow() {
    const commands: string[] = [];
    const status = emptyStatus();
    const mixer = {
      current: { status, error: null, busy: false },
      commandStrict: async (name: string, args: Record<string, unknown>) => {
        if (name === 'mixer_set_action') commands.push(`${args.channel} ${args.active ? 'on' : 'off'} ${args.level}`);
        return status;
      },
    } as unknown as CallMixerController;
    const microphone: MicrophoneSwitch = {
      active: false,
      busy: false,
      status: null,
      read: async () => false,
      set: async () => undefined,
    };
    const preferences = defaultPreferences();
    const studio = defaultBindings();
    const hook = renderHook(() => useMixerBindings({ preferences, studio, mixer, microphone, disabled: false }));
    const remote = async (action: MixerAction) => {
      act(() => hook.result.current.handleRemote(action));
      await vi.advanceTimersByTimeAsync(0);
    };
    return { hook, commands, remote };
  }

  it('keeps a held key while heartbeats come and lets it go 2.5 s after the last one', async () => {
    const w = mainWindow();
    await vi.advanceTimersByTimeAsync(0);
    w.commands.length = 0;
    await w.remote({ type: 'keyDown', key: duckKey });
    expect(w.commands).toEqual(['music on 0.25']);
    for (let i = 0; i < 8; i += 1) {
      await vi.advanceTimersByTimeAsync(500);
      await w.remote({ type: 'keysHeartbeat' });
    }
    expect(w.commands).toEqual(['music on 0.25']);
    await vi.advanceTimersByTimeAsync(2_400);
    expect(w.commands).toEqual(['music on 0.25']);
    await vi.advanceTimersByTimeAsync(600);
    expect(w.commands).toEqual(['music on 0.25', 'music off 1']);
    w.hook.unmount();
  });

  it('lets a held key go at once on releaseKeys and ignores the late key-up', async () => {
    const w = mainWindow();
    await vi.advanceTimersByTimeAsync(0);
    w.commands.length = 0;
    await w.remote({ type: 'keyDown', key: duckKey });
    await w.remote({ type: 'releaseKeys' });
    expect(w.commands).toEqual(['music on 0.25', 'music off 1']);
    await w.remote({ type: 'keyUp', key: duckKey });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(w.commands).toHaveLength(2);
    w.hook.unmount();
  });
});
