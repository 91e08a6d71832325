import { describe, expect, it, vi } from 'vitest';
import { DATABASE_EVENTS, type DatabaseSnapshot, type WindowAction } from './catalogDraft';
import { DatabaseWindowClient } from './databaseWindowClient';
import { DatabaseWindowController } from './databaseWindowController';

// Both windows on one in-memory event bus with a hand-driven clock.
function setup(options: { windowAnswers?: boolean; beforeOwnerText?: () => Promise<void> } = {}) {
  let now = 1_000;
  const handlers = new Map<string, Map<string, ((p: unknown) => void)[]>>();
  const sent: { to: string; event: string; payload: Record<string, unknown> }[] = [];
  const on = (label: string) => async (event: string, h: (p: unknown) => void) => {
    const byEvent = handlers.get(label) ?? new Map();
    handlers.set(label, byEvent);
    byEvent.set(event, [...(byEvent.get(event) ?? []), h]);
    return () => undefined;
  };
  const emitTo = async (to: string, event: string, payload: unknown) => {
    sent.push({ to, event, payload: payload as Record<string, unknown> });
    for (const h of handlers.get(to)?.get(event) ?? []) h(JSON.parse(JSON.stringify(payload)));
  };
  let exists = false;
  const opened: unknown[] = [];
  let snapshot: DatabaseSnapshot = { media: [], disabled: false, theme: 'dark' } as unknown as DatabaseSnapshot;
  const performed: WindowAction[] = [];
  const perform = vi.fn(async (a: WindowAction) => {
    performed.push(a);
    return a.type === 'properties' ? 'Трек уже удалён из базы.' : null;
  });
  const controller = new DatabaseWindowController({
    desktop: true,
    commands: {
      open: async (bounds) => {
        opened.push(bounds);
        exists = true;
      },
      exists: async () => exists,
      close: async () => {
        exists = false;
      },
    },
    emitTo: async (to, event, payload) => {
      if (to === 'database' && !exists) throw 'Окно базы закрыто.';
      await emitTo(to, event, payload);
    },
    emitTextTo: async (to, event, text) => {
      if (to === 'database' && !exists) throw 'Окно базы закрыто.';
      if (options.beforeOwnerText) await options.beforeOwnerText();
      await emitTo(to, event, JSON.parse(text));
    },
    listen: on('main'),
    storage: { getItem: () => '{"x":5,"y":6,"width":100,"height":5000}' },
    snapshot: () => snapshot,
    perform,
    now: () => now,
    newSession: () => 'session-1',
    setInterval: () => 0,
    clearInterval: () => undefined,
  });
  const client = new DatabaseWindowClient({
    emitTo,
    listen: options.windowAnswers === false ? async () => () => undefined : on('database'),
    now: () => now,
    newId: () => 'fresh-id',
    setInterval: () => 0,
    clearInterval: () => undefined,
  });
  return {
    controller,
    client,
    sent,
    opened,
    performed,
    perform,
    emitTo,
    advance: (ms: number) => (now += ms),
    setSnapshot: (s: DatabaseSnapshot) => (snapshot = s),
    ownerEvents: () => sent.filter((s) => s.event === DATABASE_EVENTS.owner),
    replies: () => sent.filter((s) => s.event === DATABASE_EVENTS.reply),
    act: (id: string, action: unknown, session = 'session-1') =>
      emitTo('main', DATABASE_EVENTS.action, { session, id, action }),
  };
}

async function connected() {
  const s = setup();
  await s.controller.start();
  await s.controller.detach();
  await s.client.start();
  await s.controller.cycle();
  return s;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('detach and the owner cycle', () => {
  it('opens with the stored bounds clamped and becomes detached at the first ready', async () => {
    const s = await connected();
    expect(s.opened).toEqual([{ x: 5, y: 6, width: 720, height: 1800 }]);
    expect(s.controller.snapshotState()).toEqual({ detached: true, pending: false, error: null });
    expect(s.client.current().connected).toBe(true);
  });

  it('sends the snapshot only when it changed, except after a request', async () => {
    const s = await connected();
    await s.controller.cycle();
    await s.controller.cycle();
    const withSnapshot = () => s.ownerEvents().filter((e) => 'snapshot' in e.payload).length;
    expect(withSnapshot()).toBe(1);
    s.setSnapshot({ media: [], disabled: false, theme: 'light' } as unknown as DatabaseSnapshot);
    await s.controller.cycle();
    expect(withSnapshot()).toBe(2);
    await s.emitTo('main', DATABASE_EVENTS.request, {});
    await s.controller.cycle();
    expect(withSnapshot()).toBe(3);
  });

  it('sends a new window the session alone until its page asks, then the snapshot with its library', async () => {
    // A library of tens of megabytes sent to a page still loading is lost and only holds up the load.
    const s = setup({ windowAnswers: false });
    await s.controller.start();
    await s.controller.detach();
    await s.controller.cycle();
    await s.controller.cycle();
    expect(s.ownerEvents().map((e) => e.payload)).toEqual([{ session: 'session-1' }, { session: 'session-1' }]);
    expect(s.controller.snapshotState().pending).toBe(true);
    const answering = setup();
    await answering.controller.start();
    await answering.controller.detach();
    await answering.controller.cycle();
    await answering.client.start();
    await flush();
    await answering.controller.cycle();
    await answering.controller.cycle();
    expect(answering.controller.snapshotState().detached).toBe(true);
    expect(answering.ownerEvents().map((e) => Array.isArray((e.payload.snapshot as DatabaseSnapshot)?.media))).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });

  it('a request heard while a snapshot is on its way is answered with the library once that one has gone', async () => {
    // A second request (a page that loaded again) may come from a page that started to listen only after
    // the snapshot under way was handed over: it must not be counted as answered, or that page never gets
    // one, never answers ready, and is closed.
    let hold: Promise<void> | null = null;
    let release = () => undefined as void;
    const s = setup({ windowAnswers: false, beforeOwnerText: () => hold ?? Promise.resolve() });
    await s.controller.start();
    await s.controller.detach();
    hold = new Promise<void>((r) => (release = r));
    await s.emitTo('main', DATABASE_EVENTS.request, {});
    await flush();
    await s.emitTo('main', DATABASE_EVENTS.request, {});
    hold = null;
    release();
    await flush();
    await flush();
    await flush();
    await s.controller.cycle();
    const withLibrary = () =>
      s.ownerEvents().filter((e) => Array.isArray((e.payload.snapshot as DatabaseSnapshot)?.media)).length;
    expect(withLibrary()).toBe(2);
    // Then as before: the same snapshot is not sent again.
    await s.controller.cycle();
    expect(withLibrary()).toBe(2);
  });

  it('once the window has asked, a snapshot is sent again only when it changed, though ready is not heard yet', async () => {
    // A page that listens but is slow to answer ready (parsing a large library) is not sent the same
    // library again at every cycle.
    const s = setup({ windowAnswers: false });
    await s.controller.start();
    await s.controller.detach();
    await s.controller.cycle();
    await s.emitTo('main', DATABASE_EVENTS.request, {});
    await flush();
    await s.controller.cycle();
    await s.controller.cycle();
    const withSnapshot = () => s.ownerEvents().map((e) => 'snapshot' in e.payload);
    expect(withSnapshot()).toEqual([false, true, false, false]);
    s.setSnapshot({ media: [], disabled: false, theme: 'warm' } as unknown as DatabaseSnapshot);
    await s.controller.cycle();
    expect(withSnapshot()).toEqual([false, true, false, false, true]);
    expect(s.controller.snapshotState().pending).toBe(true);
  });

  it('sends a snapshot whose library did not change without it, and the window keeps the library it has', async () => {
    const s = await connected();
    const media = [{ id: 'a', title: 'A' }];
    s.setSnapshot({ media, disabled: false, theme: 'dark' } as unknown as DatabaseSnapshot);
    await s.controller.cycle();
    // A rescan that found nothing new: the folders' scan time changed, the library is the same array.
    s.setSnapshot({ media, disabled: false, theme: 'dark', manager: { busy: false } } as unknown as DatabaseSnapshot);
    await s.controller.cycle();
    const last = () => s.ownerEvents().at(-1)!.payload.snapshot as Record<string, unknown>;
    expect(last()).toEqual({ disabled: false, theme: 'dark', manager: { busy: false } });
    expect(s.client.current().snapshot).toMatchObject({ media, manager: { busy: false } });
    // After the window's request it is sent the library again.
    await s.emitTo('main', DATABASE_EVENTS.request, {});
    await flush();
    expect(last().media).toEqual(media);
  });

  it('a second detach while the window exists only brings it forward', async () => {
    const s = await connected();
    await s.controller.detach();
    expect(s.opened).toEqual([{ x: 5, y: 6, width: 720, height: 1800 }, null]);
  });

  it('closes a window that never answers ready after 10,000 ms', async () => {
    const s = setup({ windowAnswers: false });
    await s.controller.start();
    await s.controller.detach();
    await s.controller.cycle();
    expect(s.controller.snapshotState().pending).toBe(true);
    s.advance(10_001);
    await s.controller.cycle();
    expect(s.controller.snapshotState()).toEqual({
      detached: false,
      pending: false,
      error: 'Отдельное окно не ответило. База осталась в студии.',
    });
  });

  it('notices a window that closed by itself', async () => {
    const s = await connected();
    const sent = s.ownerEvents().length;
    await s.controller.dock();
    expect(s.controller.snapshotState().detached).toBe(false);
    await s.controller.cycle();
    expect(s.ownerEvents()).toHaveLength(sent);
  });
});

describe('actions', () => {
  it('carries out a repeated id once and drops ids of 101 characters and foreign sessions without a reply', async () => {
    const s = await connected();
    await s.act('a1', { type: 'rescan' });
    await s.act('a1', { type: 'rescan' });
    await s.act('x'.repeat(101), { type: 'rescan' });
    await s.act('a2', { type: 'rescan' }, 'other-session');
    await s.act('a3', { type: 'addTracks', ids: Array(100_001).fill('i') });
    await flush();
    expect(s.performed).toEqual([{ type: 'rescan' }]);
    expect(s.replies().map((r) => r.payload)).toEqual([{ session: 'session-1', id: 'a1' }]);
  });

  it('brings the error text back to the window', async () => {
    const s = await connected();
    expect(await s.client.send({ type: 'properties', id: 'gone' })).toBe(true);
    await flush();
    expect(s.client.current().error).toBe('Трек уже удалён из базы.');
  });

  it('refuses every action during maintenance', async () => {
    const s = await connected();
    await s.act('m1', { type: 'rescan' });
    s.setSnapshot({ media: [], disabled: true, theme: 'dark' } as unknown as DatabaseSnapshot);
    await s.act('m2', { type: 'rescan' });
    await flush();
    expect(s.perform).toHaveBeenCalledTimes(1);
    expect(s.replies()[1].payload.error).toBe('База временно недоступна: выполняется обслуживание студии.');
  });

  it('the window sends nothing while the owner is stale', async () => {
    const s = await connected();
    s.advance(5_000);
    s.client.refresh();
    expect(s.client.current().connected).toBe(false);
    expect(await s.client.send({ type: 'rescan' })).toBe(false);
    expect(s.client.current().error).toBe('Главное окно временно недоступно. Действие не выполнено.');
  });

  it('the window ignores an owner of another session once it has one', async () => {
    const s = await connected();
    await s.emitTo('database', DATABASE_EVENTS.owner, {
      session: 'intruder',
      snapshot: { media: [{ id: 'x' }], disabled: false },
    });
    expect(s.client.current().snapshot?.media).toEqual([]);
  });
});
