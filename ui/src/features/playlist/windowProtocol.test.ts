import { describe, expect, it, vi } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import { newDraft } from './draftFiles';
import { EVENTS, validatePlaylistAction, type ActionMessage, type PlaylistSnapshot } from './protocol';
import { PlaylistWindowClient } from './windowClient';
import { PlaylistWindowController, WINDOW_TEXTS, type PlaylistWindowInputs } from './windowController';
import { playlistWindowDropTarget, type DraftWindowPlace } from './draftWindowDrop';
import { PlaylistWorkspaceController } from './workspaceController';
import { rowDropIndex } from './workspaceDrag';
import type { PlaylistEntry } from '../library/trackCues';

const media = (i: number): MediaItem => ({
  id: `m${i}`,
  path: `t${i}.mp3`,
  nativePath: `/m/t${i}.mp3`,
  title: `T${i}`,
  artist: 'A',
  durationMs: 100_000,
  codec: 'MP3',
  kind: 'music',
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

// The two windows joined by an in-memory event bus; the native window commands answer from a flag.
function rig(over: Partial<PlaylistWindowInputs> = {}) {
  const handlers = new Map<string, ((p: unknown) => void)[]>();
  const calls: string[] = [];
  const sent: { event: string; payload: unknown }[] = [];
  let exists = false;
  const listen = async (event: string, h: (p: unknown) => void) => {
    handlers.set(event, [...(handlers.get(event) ?? []), h]);
    return () =>
      handlers.set(
        event,
        (handlers.get(event) ?? []).filter((x) => x !== h),
      );
  };
  const emitTo = async (_label: string, event: string, payload: unknown) => {
    sent.push({ event, payload });
    for (const h of handlers.get(event) ?? []) h(JSON.parse(JSON.stringify(payload)));
  };
  const workspace = new PlaylistWorkspaceController(new MemoryStorage(), () => String(Math.random()).slice(2));
  const library = [media(1), media(2)];
  workspace.setLibrary(library);
  let now = 1_000;
  const timers: (() => void)[] = [];
  // The window's draft list as laid out on its page: rows of 36 pixels from y 100 to the list's end at
  // y 500, x from 400 to 800.
  const dropIndexAt = vi.fn((x: number, y: number, count: number) => {
    if (x < 400 || x >= 800 || y < 100 || y >= 500) return null;
    const row = Math.floor((y - 100) / 36);
    return row < count ? rowDropIndex(y, 100 + row * 36, 36, row) : count;
  });
  const inputs: PlaylistWindowInputs = {
    library,
    workspace,
    saved: [{ path: 'C:/P/a.vlvcdraft', title: 'a', plannedDate: '2026-12-15', updatedAt: 'x', count: 1 }],
    theme: 'dark',
    disabled: false,
    previewingId: null,
    onPrelisten: vi.fn(),
    onStopPrelisten: vi.fn(),
    onAppend: vi.fn(),
    onGenerate: vi.fn(),
    onSchedule: vi.fn(),
    onClosed: vi.fn(),
    saveFile: vi.fn(async () => null),
    openFile: vi.fn(async () => null),
    openSaved: vi.fn(async () => undefined),
    onError: vi.fn(),
    ...over,
  };
  const controller = new PlaylistWindowController(
    {
      invoke: async (name) => {
        calls.push(name);
        if (name === 'playlist_window_open') exists = true;
        if (name === 'playlist_window_close') exists = false;
        return name === 'playlist_window_exists' ? exists : null;
      },
      emitTo,
      listen,
      storage: new MemoryStorage(),
      newSession: () => 'session-1',
      now: () => now,
      setTimeout: (run) => timers.push(run),
      clearTimeout: () => undefined,
    },
    inputs,
  );
  const client = new PlaylistWindowClient({
    emitTo,
    listen,
    now: () => now,
    newId: () => `a${Math.random()}`,
    setTimeout: () => 0,
    clearTimeout: () => undefined,
    dropIndexAt,
  });
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    controller,
    client,
    workspace,
    inputs,
    calls,
    sent,
    emitTo,
    settle,
    advance: (ms: number) => (now += ms),
    timers,
    dropIndexAt,
    async connect() {
      await controller.start();
      await client.start();
      await controller.open();
      await controller.tick();
      await settle();
    },
  };
}

describe('validatePlaylistAction', () => {
  it.each<[unknown, boolean]>([
    [{ type: 'title', value: 'я'.repeat(160) }, true],
    [{ type: 'title', value: 'я'.repeat(161) }, false],
    [{ type: 'date', value: '2026-12-15' }, true],
    [{ type: 'date', value: '2026-12-5' }, false],
    [{ type: 'time', value: '23:59' }, true],
    [{ type: 'time', value: '24:00' }, false],
    [{ type: 'add', ids: ['a'], index: 20_000 }, true],
    [{ type: 'add', ids: ['a'], index: 20_001 }, false],
    [{ type: 'add', ids: ['bad\u0001id'] }, false],
    [{ type: 'move', id: 'x', index: 1.5 }, false],
    [{ type: 'openSaved', path: 'C:/P/A.VLVCDRAFT' }, true],
    [{ type: 'openSaved', path: 'C:/P/a.m3u8' }, false],
    [{ type: 'remove', id: 'x'.repeat(513) }, false],
    [{ type: 'explode' }, false],
  ])('%j → %s', (action, ok) => expect(validatePlaylistAction(action)).toBe(ok));
});

describe('playlist window protocol', () => {
  it('connects: the window answers ready and the controller is detached', async () => {
    const r = rig();
    await r.connect();
    expect(r.controller.current).toMatchObject({ detached: true, pending: false });
    expect(r.client.current.document?.title).toBe('Завтрашний плейлист');
    expect(r.client.current.snapshot?.theme).toBe('dark');
  });

  it('carries out two quick moves in order, replies with their sequences, and drops a repeat', async () => {
    const r = rig();
    await r.connect();
    r.workspace.addMedia([media(1), media(2)]);
    const [a, b] = r.workspace.document.entries;
    const send = (sequence: number, id: string, index: number) =>
      r.emitTo('main', EVENTS.action, {
        session: 'session-1',
        id: `x${sequence}`,
        sequence,
        action: { type: 'move', id, index },
      });
    await send(5, a.id, 2);
    await send(6, a.id, 0);
    await send(6, b.id, 0);
    await r.settle();
    const replies = r.sent.filter((s) => s.event === EVENTS.reply).map((s) => (s.payload as ActionMessage).sequence);
    expect(replies).toEqual([5, 6]);
    expect(r.workspace.document.entries.map((e) => e.id)).toEqual([a.id, b.id]);
    expect(r.controller.snapshot().appliedSequence).toBe(6);
  });

  it('answers the texts of refused actions', async () => {
    const r = rig();
    await r.connect();
    await expect(r.client.send({ type: 'openSaved', path: 'C:/other.vlvcdraft' })).rejects.toThrow(
      'Выберите сохранённый плейлист.',
    );
    await expect(r.client.send({ type: 'remove', id: 'gone' })).rejects.toThrow(WINDOW_TEXTS.entryGone);
    await expect(r.client.send({ type: 'add', ids: ['m9'] })).rejects.toThrow(WINDOW_TEXTS.cannotAdd);
    await expect(r.client.send({ type: 'preview', id: 'm9' })).rejects.toThrow('Трек уже удалён из базы.');
    await expect(r.client.editField('title', 'я'.repeat(161))).rejects.toThrow(
      'Укажите дату и время полностью. Прежнее значение сохранено.',
    );
  });

  it('refuses one more track when the draft holds 20,000 entries', async () => {
    const r = rig();
    await r.connect();
    r.workspace.addMedia(Array.from({ length: 20_000 }, () => media(1)));
    await r.controller.tick();
    await r.settle();
    await expect(r.client.send({ type: 'add', ids: ['m1'] })).rejects.toThrow(
      'Невозможно добавить выбранные файлы в плейлист.',
    );
  });

  it('keeps the window draft when an older snapshot arrives after a newer action', async () => {
    const r = rig();
    await r.connect();
    const snapshot = r.client.current.snapshot as PlaylistSnapshot;
    void r.client.editField('title', 'Local');
    void r.client.editField('title', 'Local 2');
    void r.client.editField('title', 'Local 3');
    void r.client.editField('title', 'Local 4');
    await r.emitTo('playlist', EVENTS.owner, {
      session: 'session-1',
      snapshot: { ...snapshot, appliedSequence: 3, document: newDraft() },
    });
    expect(r.client.current.document?.title).toBe('Local 4');
  });

  it('sends appends, saves with the main window in front and brings the window back even when cancelled', async () => {
    const r = rig();
    await r.connect();
    r.workspace.addMedia([media(1)]);
    await r.client.send({ type: 'append' });
    expect(r.inputs.onAppend).toHaveBeenCalledWith(r.workspace.document.entries);
    r.calls.length = 0;
    await expect(r.client.send({ type: 'save' })).resolves.toBeNull();
    expect(r.calls).toEqual(['playlist_window_focus_main', 'playlist_window_exists', 'playlist_window_open']);
  });

  it('keeps an idle window fresh with the session every cycle and sends the snapshot only when it changed', async () => {
    const r = rig();
    await r.connect();
    r.sent.length = 0;
    // A minute without any change, cycle by cycle.
    for (let ms = 0; ms < 60_000; ms += 250) {
      r.advance(250);
      await r.controller.tick();
      await r.settle();
    }
    const owners = r.sent.filter((m) => m.event === EVENTS.owner).map((m) => m.payload as Record<string, unknown>);
    expect(owners).toHaveLength(240);
    expect(owners.every((p) => p.session === 'session-1' && !('snapshot' in p))).toBe(true);
    expect(r.client.fresh()).toBe(true);
    await r.client.send({ type: 'add', ids: ['m2'] });
    r.sent.length = 0;
    await r.controller.tick();
    expect(
      (r.sent.find((m) => m.event === EVENTS.owner)?.payload as { snapshot?: PlaylistSnapshot }).snapshot?.document
        .entries,
    ).toHaveLength(1);
    await r.client.send({ type: 'append' });
    expect(r.inputs.onAppend).toHaveBeenCalledWith(r.workspace.document.entries);
  });

  it('refuses actions while the owner is stale and closes without a ready answer after 10 s', async () => {
    const r = rig();
    await r.connect();
    r.advance(6_000);
    await expect(r.client.send({ type: 'clear' })).rejects.toThrow(
      'Главное окно временно недоступно. Действие не выполнено.',
    );

    const lonely = rig();
    await lonely.controller.start();
    await lonely.controller.open();
    lonely.advance(10_001);
    await lonely.controller.tick();
    expect(lonely.calls).toContain('playlist_window_close');
    expect(lonely.inputs.onError).toHaveBeenCalledWith(
      'Отдельное окно плейлистов не ответило. Черновик сохранён в студии.',
    );
    expect(lonely.inputs.onClosed).toHaveBeenCalled();
  });

  it('rejects every unanswered action when the window goes away', async () => {
    const r = rig({ saveFile: () => new Promise(() => undefined) });
    await r.connect();
    const waiting = r.client.send({ type: 'save' });
    r.client.dispose();
    await expect(waiting).rejects.toThrow('Editor closed');
  });
});

describe('a drag from the main window released over the window', () => {
  // The window's frame on the screen; its page starts 30 pixels below the frame's top (the title bar).
  const place: DraftWindowPlace = { frame: { x: 1000, y: 200, width: 900, height: 600 }, page: { x: 1000, y: 230 } };
  const onAir: PlaylistEntry = { id: 'entry-p', kind: 'pause', durationMs: 5000 };
  const shown = (r: ReturnType<typeof rig>) =>
    r.workspace.document.entries.map((e) => (e.kind === 'pause' ? 'pause' : 'media' in e ? e.media?.title : e.kind));

  async function withDraft() {
    const r = rig();
    await r.connect();
    r.workspace.addMedia([media(1), media(2)]);
    await r.controller.tick();
    await r.settle();
    const target = playlistWindowDropTarget({
      detached: () => r.controller.current.detached,
      indexAt: (x, y) => r.controller.dropIndexAt(x, y),
      addEntries: (entries, index) => r.workspace.addEntries(entries, index),
      addMedia: (items, index) => r.workspace.addMedia(items, index),
      place: async () => place,
    });
    return { r, target };
  }

  // Screen points: the page's y is the screen's minus 230, its x the screen's minus 1000.
  it.each<[string, number, number, (string | undefined)[]]>([
    ['the upper half of the first row goes before it', 1500, 230 + 117, ['pause', 'T1', 'T2']],
    ['the lower half of the first row goes after it', 1500, 230 + 119, ['T1', 'pause', 'T2']],
    ['the lower half of the last row goes to the end', 1500, 230 + 170, ['T1', 'T2', 'pause']],
    ['the list below its rows goes to the end', 1500, 230 + 450, ['T1', 'T2', 'pause']],
    ['outside the draft list adds nothing', 1100, 230 + 117, ['T1', 'T2']],
    ['outside the window adds nothing', 900, 230 + 117, ['T1', 'T2']],
  ])('an on-air row: %s', async (_, x, y, after) => {
    const { r, target } = await withDraft();
    await target.drop(place, { x, y }, { entries: [onAir] });
    expect(shown(r)).toEqual(after);
    const copy = r.workspace.document.entries.find((e) => e.kind === 'pause');
    if (copy) expect(copy.id).toMatch(/^draft-/);
  });

  it('a library item lands at the row under the pointer, asked of the draft the window shows', async () => {
    const { r, target } = await withDraft();
    await target.drop(place, { x: 1500, y: 230 + 119 }, { media: [media(2)] });
    expect(shown(r)).toEqual(['T1', 'T2', 'T2']);
    expect(r.dropIndexAt).toHaveBeenLastCalledWith(500, 119, 2);
  });

  it('adds nothing when the window does not answer or is gone', async () => {
    const { r, target } = await withDraft();
    r.client.dispose();
    r.dropIndexAt.mockClear();
    const silent = target.drop(place, { x: 1500, y: 230 + 117 }, { entries: [onAir] });
    await r.settle();
    r.timers.forEach((run) => run());
    await silent;
    await r.controller.close();
    await target.drop(place, { x: 1500, y: 230 + 117 }, { media: [media(1)] });
    expect(shown(r)).toEqual(['T1', 'T2']);
  });
});

describe('workspace controller', () => {
  it('stores every change, ignores changes while suspended and refuses a damaged file', () => {
    const storage = new MemoryStorage();
    const w = new PlaylistWorkspaceController(storage, () => 'id');
    w.addMedia([media(1)]);
    expect(w.document.entries[0].id).toBe('draft-id');
    expect(storage.getItem('vlvc-preparation-playlist-v1')).toContain('draft-id');
    w.suspended = true;
    w.clear();
    expect(w.document.entries).toHaveLength(1);
    w.suspended = false;
    expect(w.importDocument('{"version":1}')).toBe(false);
    expect(w.error).toBe('Это не файл подготовленного плейлиста Velvicast или его содержимое повреждено.');
    expect(new PlaylistWorkspaceController(storage).document.entries).toHaveLength(1);
  });
});
