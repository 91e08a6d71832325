import { describe, expect, it, vi } from 'vitest';
import {
  MIXER_EVENTS,
  MixerPageLink,
  MixerWindowController,
  NO_ANSWER_TEXT,
  NOT_CONFIRMED_TEXT,
  CONTROL_UNAVAILABLE_TEXT,
  clampMixerWindowGeometry,
  readSavedGeometry,
  validateMixerAction,
  type MixerAction,
  type MixerControllerHost,
  type MixerSnapshot,
} from './mixerProtocol';
import { defaultPreferences } from './mixerRecords';

const snapshot = (): MixerSnapshot => ({
  preferences: defaultPreferences(),
  studioBindings: [],
  microphone: { active: false, busy: false },
  theme: 'dark',
  monitorVolume: 1,
  disabled: false,
});

function mainSide(opts: { exists?: () => boolean; open?: () => Promise<unknown> } = {}) {
  let now = 1_000;
  const handlers = new Map<string, (p: unknown) => void>();
  const emitted: { label: string; event: string; payload: unknown }[] = [];
  const performed: MixerAction[] = [];
  let windowOpen = false;
  const host: MixerControllerHost = {
    desktop: true,
    open: opts.open ?? (async () => (windowOpen = true)),
    exists: async () => (opts.exists ? opts.exists() : windowOpen),
    close: async () => (windowOpen = false),
    emitTo: async (label, event, payload) => void emitted.push({ label, event, payload }),
    listen: async (event, h) => {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
    storage: { getItem: () => null },
    snapshot,
    perform: async (a) => {
      performed.push(a);
      if (a.type === 'soundSettings') throw 'Звук недоступен';
    },
    maintenance: () => false,
    onDocked: () => undefined,
    now: () => now,
    newSession: () => 'session-1',
    setInterval: () => 1,
    clearInterval: () => undefined,
  };
  const controller = new MixerWindowController(host);
  return {
    controller,
    handlers,
    emitted,
    performed,
    advance: (ms: number) => (now += ms),
    replies: () => emitted.filter((e) => e.event === MIXER_EVENTS.reply),
  };
}

async function readyMain() {
  const side = mainSide();
  await side.controller.start();
  await side.controller.detach();
  side.handlers.get(MIXER_EVENTS.ready)!({ session: 'session-1' });
  return side;
}

describe('main window controller', () => {
  it('becomes detached on the first ready of its own session only', async () => {
    const side = mainSide();
    await side.controller.start();
    await side.controller.detach();
    expect(side.controller.current).toEqual({ detached: false, pending: true, error: null });
    side.handlers.get(MIXER_EVENTS.ready)!({ session: 'an-old-session' });
    expect(side.controller.current.detached).toBe(false);
    side.handlers.get(MIXER_EVENTS.ready)!({ session: 'session-1' });
    expect(side.controller.current).toEqual({ detached: true, pending: false, error: null });
    expect(side.performed).toEqual([{ type: 'keysHeartbeat' }]);
  });

  it('sends snapshots every pass and docks with its text when no ready came within 10 s', async () => {
    const side = mainSide();
    await side.controller.start();
    await side.controller.detach();
    await side.controller.pass();
    expect(side.emitted[0]).toMatchObject({
      label: 'mixer',
      event: MIXER_EVENTS.owner,
      payload: { session: 'session-1' },
    });
    side.advance(9_999);
    await side.controller.pass();
    expect(side.controller.current.pending).toBe(true);
    side.advance(2);
    await side.controller.pass();
    expect(side.controller.current).toEqual({ detached: false, pending: false, error: NO_ANSWER_TEXT });
  });

  it('docks when the window has gone', async () => {
    const side = await readyMain();
    side.controller.dispose();
    const gone = mainSide({ exists: () => false });
    await gone.controller.start();
    await gone.controller.detach();
    await gone.controller.pass();
    expect(gone.controller.current).toEqual({ detached: false, pending: false, error: null });
    expect(gone.emitted).toEqual([]);
  });

  it('reports an open failure with its text', async () => {
    const side = mainSide({ open: async () => Promise.reject('no display') });
    await side.controller.start();
    await side.controller.detach();
    expect(side.controller.current).toEqual({
      detached: false,
      pending: false,
      error: 'Не удалось открыть микшер: no display',
    });
  });

  it('accepts an action once per id and replies with the failure text', async () => {
    const side = await readyMain();
    const action = side.handlers.get(MIXER_EVENTS.action)!;
    const send = (id: unknown, a: unknown, session = 'session-1') => action({ session, id, action: a });
    send('a1', { type: 'monitorVolume', value: 0.5 });
    await vi.waitFor(() => expect(side.replies()).toHaveLength(1));
    send('a1', { type: 'monitorVolume', value: 0.7 });
    send('a2', { type: 'monitorVolume', value: 0.7 }, 'stale-session');
    send('x'.repeat(101), { type: 'monitorVolume', value: 0.7 });
    send('a3', { type: 'monitorVolume', value: 1.5 });
    send('a4', { type: 'soundSettings' });
    await vi.waitFor(() => expect(side.replies()).toHaveLength(2));
    expect(side.performed.filter((a) => a.type === 'monitorVolume')).toEqual([{ type: 'monitorVolume', value: 0.5 }]);
    expect(side.replies().map((r) => r.payload)).toEqual([
      { session: 'session-1', id: 'a1' },
      { session: 'session-1', id: 'a4', error: 'Звук недоступен' },
    ]);
  });

  it('forgets the oldest of more than 100 ids', async () => {
    const side = await readyMain();
    const action = side.handlers.get(MIXER_EVENTS.action)!;
    for (let i = 0; i <= 100; i += 1)
      action({ session: 'session-1', id: `id-${i}`, action: { type: 'keysHeartbeat' } });
    await vi.waitFor(() => expect(side.replies()).toHaveLength(101));
    action({ session: 'session-1', id: 'id-100', action: { type: 'keysHeartbeat' } });
    action({ session: 'session-1', id: 'id-0', action: { type: 'keysHeartbeat' } });
    await vi.waitFor(() => expect(side.replies()).toHaveLength(102));
    expect(side.replies()[101].payload).toEqual({ session: 'session-1', id: 'id-0' });
  });
});

describe('action checks', () => {
  const key = { code: 'KeyM', ctrl: true, alt: false, shift: true, meta: false, repeat: false };
  it.each([
    ['microphone with a boolean', { type: 'microphone', active: true }, true],
    ['microphone with a text', { type: 'microphone', active: 'yes' }, false],
    ['monitor volume at 1', { type: 'monitorVolume', value: 1 }, true],
    ['monitor volume not finite', { type: 'monitorVolume', value: Number.NaN }, false],
    ['override of caller 15', { type: 'manualOverride', channel: 'caller:15' }, true],
    ['override of caller 16', { type: 'manualOverride', channel: 'caller:16' }, false],
    ['key down', { type: 'keyDown', key }, true],
    ['key with Enter', { type: 'keyDown', key: { ...key, code: 'Enter' } }, false],
    ['key without repeat', { type: 'keyUp', key: { ...key, repeat: undefined } }, false],
    ['preferences as an array', { type: 'preferences', value: [] }, false],
    ['an unknown type', { type: 'solo' }, false],
  ])('%s', (_name, action, accepted) => {
    expect(validateMixerAction(action) !== null).toBe(accepted);
  });

  it('takes preferences up to 32,768 characters of JSON', () => {
    const fill = (n: number) => ({ a: 'x'.repeat(n - 8) });
    expect(JSON.stringify(fill(32_768)).length).toBe(32_768);
    expect(validateMixerAction({ type: 'preferences', value: fill(32_768) })).not.toBeNull();
    expect(validateMixerAction({ type: 'preferences', value: fill(32_769) })).toBeNull();
  });
});

describe('saved geometry', () => {
  it.each([
    ['in range', { x: 10, y: 20, width: 1000, height: 500 }, { x: 10, y: 20, width: 1000, height: 500 }],
    ['clamped size', { x: -5, y: 0, width: 5000, height: 100 }, { x: -5, y: 0, width: 2400, height: 210 }],
    ['x too far', { x: 100_001, y: 0, width: 1000, height: 500 }, null],
    [
      'y at the limit',
      { x: 0, y: -100_000, width: 100, height: 5000 },
      { x: 0, y: -100_000, width: 640, height: 1600 },
    ],
    ['a text', { x: '1', y: 0, width: 1000, height: 500 }, null],
    ['not finite', { x: 0, y: 0, width: Infinity, height: 500 }, null],
  ])('%s', (_name, stored, expected) => {
    expect(clampMixerWindowGeometry(stored)).toEqual(expected);
  });

  it('counts unreadable text as none', () => {
    expect(readSavedGeometry({ getItem: () => '{oops' })).toBeNull();
  });
});

describe('mixer window page', () => {
  function pageSide() {
    let now = 5_000;
    const handlers = new Map<string, (p: unknown) => void>();
    const emitted: { label: string; event: string; payload: Record<string, unknown> }[] = [];
    const timers: (() => void)[] = [];
    let n = 0;
    const link = new MixerPageLink({
      emitTo: async (label, event, payload) => void emitted.push({ label, event, payload: payload as never }),
      listen: async (event, h) => {
        handlers.set(event, h);
        return () => undefined;
      },
      now: () => now,
      newId: () => `id-${++n}`,
      setTimeout: (fn) => timers.push(fn),
      clearTimeout: () => undefined,
    });
    return { link, handlers, emitted, timers, advance: (ms: number) => (now += ms) };
  }

  it('answers every snapshot with ready and goes stale after 4 s', async () => {
    const side = pageSide();
    await side.link.start();
    side.handlers.get(MIXER_EVENTS.owner)!({ session: 's', snapshot: snapshot() });
    expect(side.emitted).toEqual([{ label: 'main', event: MIXER_EVENTS.ready, payload: { session: 's' } }]);
    expect(side.link.refresh()).toBe(true);
    side.advance(4_000);
    expect(side.link.refresh()).toBe(false);
    expect(side.link.send({ type: 'soundSettings' })).toBe(false);
    expect(side.link.current.error).toBe(CONTROL_UNAVAILABLE_TEXT);
    side.handlers.get(MIXER_EVENTS.owner)!({ session: 's', snapshot: snapshot() });
    expect(side.link.refresh()).toBe(true);
  });

  it('waits for the acknowledgement of its own session and times out with its text', async () => {
    const side = pageSide();
    await side.link.start();
    side.handlers.get(MIXER_EVENTS.owner)!({ session: 's', snapshot: snapshot() });
    const first = side.link.acknowledged({ type: 'manualOverride', channel: 'caller:0' });
    side.handlers.get(MIXER_EVENTS.reply)!({ session: 'other', id: 'id-1' });
    side.handlers.get(MIXER_EVENTS.reply)!({ session: 's', id: 'id-1' });
    await expect(first).resolves.toBeUndefined();
    const refused = side.link.acknowledged({ type: 'manualOverride', channel: 'caller:0' });
    side.handlers.get(MIXER_EVENTS.reply)!({ session: 's', id: 'id-2', error: 'Нет' });
    await expect(refused).rejects.toBe('Нет');
    const silent = side.link.acknowledged({ type: 'manualOverride', channel: 'caller:1' });
    side.timers.at(-1)!();
    await expect(silent).rejects.toBe(NOT_CONFIRMED_TEXT);
    const left = side.link.acknowledged({ type: 'manualOverride', channel: 'caller:2' });
    side.link.dispose();
    await expect(left).rejects.toBe('Окно микшера закрыто.');
  });

  it('sends nothing while the snapshot says disabled', async () => {
    const side = pageSide();
    await side.link.start();
    side.handlers.get(MIXER_EVENTS.owner)!({ session: 's', snapshot: { ...snapshot(), disabled: true } });
    await expect(side.link.acknowledged({ type: 'manualOverride', channel: 'host' })).rejects.toBe(
      CONTROL_UNAVAILABLE_TEXT,
    );
  });
});

describe('call mixer controller', () => {
  it('merges queued updates of one channel and drops a poll that a command overtook', async () => {
    const { CallMixerController } = await import('./callMixerController');
    const calls: { name: string; args: Record<string, unknown> }[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const controller = new CallMixerController(async (name, args) => {
      calls.push({ name, args });
      if (calls.length === 1) await gate;
      return { music: { gain: calls.length } };
    });
    const first = controller.commandStrict('mixer_update_channel', { channel: 'music', patch: { gain: 0.1 } });
    const a = controller.commandStrict('mixer_update_channel', { channel: 'host', patch: { gain: 0.2 } });
    const b = controller.commandStrict('mixer_update_channel', { channel: 'host', patch: { muted: true } });
    release();
    await Promise.all([first, a, b]);
    expect(calls.map((c) => c.args)).toEqual([
      { channel: 'music', patch: { gain: 0.1 } },
      { channel: 'host', patch: { gain: 0.2, muted: true } },
    ]);
    const failing = new CallMixerController(async () => Promise.reject('Микшер недоступен'));
    await expect(failing.command('mixer_status')).resolves.toBeNull();
    expect(failing.current.error).toBe('Микшер недоступен');
    const outside = new CallMixerController(null);
    await expect(outside.commandStrict('mixer_status')).rejects.toBe('Микшер доступен в настольной версии Windows.');
  });
});
