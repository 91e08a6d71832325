import { describe, expect, it } from 'vitest';
import type { PrelistenStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import { EditorPrelisten, type EditorPrelistenHost } from './editorPrelisten';

const item = (id: string, over: Partial<MediaItem> = {}): MediaItem => ({
  id,
  path: `${id}.wav`,
  nativePath: `/music/${id}.wav`,
  title: id,
  artist: 'A',
  durationMs: 180_000,
  codec: 'WAV',
  kind: 'music',
  ...over,
});

function host(over: Partial<EditorPrelistenHost> = {}) {
  const log: string[] = [];
  const errors: string[] = [];
  let tick: (() => void) | null = null;
  let status: PrelistenStatus = { playing: true, finished: false, positionMs: 0, durationMs: 180_000, path: null };
  const h: EditorPrelistenHost = {
    play: async (args) => void log.push(`play ${args.path} ${args.positionMs} ${args.deviceName} ${args.volume}`),
    stop: async () => void log.push('stop'),
    status: async () => status,
    preferences: () => ({ deviceName: 'Наушники', volume: 0.6 }),
    enqueue: (work) => work(),
    onChange: () => log.push('changed'),
    onError: (text) => errors.push(text),
    setInterval: (run) => {
      tick = run;
      return 1;
    },
    clearInterval: () => {
      tick = null;
    },
    ...over,
  };
  return {
    h,
    log,
    errors,
    tick: async () => {
      tick?.();
      await new Promise((r) => setTimeout(r, 0));
    },
    watching: () => tick !== null,
    setStatus: (s: Partial<PrelistenStatus>) => (status = { ...status, ...s }),
  };
}

describe('the editor pre-listen', () => {
  it('plays from the start on the stored output, marks the id, and stops only what it started', async () => {
    const t = host();
    const p = new EditorPrelisten(t.h);
    await p.stop();
    expect(t.log).toEqual([]);
    await p.play(item('m1'), 'draft-7');
    expect(p.previewingId).toBe('draft-7');
    expect(t.log).toEqual(['changed', 'play /music/m1.wav 0 Наушники 0.6']);
    await p.stop();
    expect(p.previewingId).toBeNull();
    expect(t.log.slice(-2)).toEqual(['changed', 'stop']);
    expect(t.watching()).toBe(false);
  });

  it('forgets the id once the file has played out or was stopped elsewhere', async () => {
    const t = host();
    const p = new EditorPrelisten(t.h);
    await p.play(item('m1'), 'm1');
    await t.tick();
    expect(p.previewingId).toBe('m1');
    t.setStatus({ playing: false, finished: true });
    await t.tick();
    expect(p.previewingId).toBeNull();
    expect(t.watching()).toBe(false);
  });

  it('shows a failed start and keeps no mark; a newer start wins over an older answer', async () => {
    const failing = host({ play: () => Promise.reject(new Error('Устройство предпрослушки недоступно')) });
    const p = new EditorPrelisten(failing.h);
    await p.play(item('m1'), 'm1');
    expect(p.previewingId).toBeNull();
    expect(failing.errors).toEqual(['Устройство предпрослушки недоступно']);

    let release: () => void = () => undefined;
    const slow = host({
      play: (args) =>
        args.path.endsWith('m1.wav')
          ? new Promise<void>((r) => (release = r)).then(() => undefined)
          : Promise.resolve(),
    });
    const q = new EditorPrelisten(slow.h);
    const first = q.play(item('m1'), 'm1');
    await q.play(item('m2'), 'm2');
    release();
    await first;
    expect(q.previewingId).toBe('m2');
  });

  it('ignores an item without a local file', async () => {
    const t = host();
    const p = new EditorPrelisten(t.h);
    await p.play(item('web', { nativePath: undefined }), 'web');
    expect(p.previewingId).toBeNull();
    expect(t.log).toEqual([]);
  });
});
