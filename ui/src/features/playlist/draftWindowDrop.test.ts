import { describe, expect, it, vi } from 'vitest';
import type { PlaylistEntry } from '../library/trackCues';
import { playlistWindowDropTarget, screenRectContains } from './draftWindowDrop';
import { PlaylistWorkspaceController } from './workspaceController';

const frame = { x: 800, y: 100, width: 600, height: 400 };

describe('the draft window as a drop target for on-air rows', () => {
  it.each<[string, number, number, boolean]>([
    ['inside', 1000, 300, true],
    ['at the left and top edges', 800, 100, true],
    ['just past the right edge', 1400, 300, false],
    ['just past the bottom edge', 1000, 500, false],
    ['left of it (over the main window)', 799, 300, false],
  ])('a release %s', (_, x, y, inside) => {
    expect(screenRectContains(frame, x, y)).toBe(inside);
  });

  it('takes nothing where no window is shown', () => {
    expect(screenRectContains(null, 1000, 300)).toBe(false);
  });

  it('is located and takes rows only while the window is detached', async () => {
    let detached = false;
    const added: PlaylistEntry[][] = [];
    const where = vi.fn(async () => frame);
    const target = playlistWindowDropTarget(
      () => detached,
      (entries) => added.push([...entries]),
      where,
    );
    const row = { id: 'entry-1', kind: 'pause', durationMs: 1000 } as PlaylistEntry;
    expect(await target.locate()).toBeNull();
    target.drop([row]);
    expect(where).not.toHaveBeenCalled();
    expect(added).toEqual([]);
    detached = true;
    expect(await target.locate()).toEqual(frame);
    target.drop([row]);
    target.drop([]);
    expect(added).toEqual([[row]]);
  });
});

describe('on-air rows taken by the draft', () => {
  function workspace() {
    const data = new Map<string, string>();
    let n = 0;
    return new PlaylistWorkspaceController(
      { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) },
      () => `u${++n}`,
    );
  }
  const onAir: PlaylistEntry[] = [
    { id: 'entry-a', kind: 'pause', durationMs: 2000 },
    { id: 'entry-b', kind: 'stop', fadeMs: 500 },
  ];

  it('go to the end as copies with draft identifiers, the on-air rows untouched', () => {
    const w = workspace();
    w.addEntries([onAir[0]]);
    const target = playlistWindowDropTarget(
      () => true,
      (entries) => w.addEntries(entries),
      async () => null,
    );
    target.drop([onAir[1], onAir[0]]);
    expect(w.document.entries.map((e) => [e.id, e.kind])).toEqual([
      ['draft-u1', 'pause'],
      ['draft-u2', 'stop'],
      ['draft-u3', 'pause'],
    ]);
    expect(onAir.map((e) => e.id)).toEqual(['entry-a', 'entry-b']);
  });

  it('are refused while the studio is suspended', () => {
    const w = workspace();
    w.suspended = true;
    w.addEntries(onAir);
    expect(w.document.entries).toEqual([]);
  });
});
