// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import type { TrackEntry } from '../library/trackCues';
import { TransitionEditor } from './TransitionEditor';

// A page audio stand-in: every source URL decodes to `seconds[url]` of one channel; what the preview
// schedules is written down.
class FakeAudio {
  static seconds: Record<string, number> = {};
  static made: FakeAudio[] = [];
  currentTime = 1;
  destination = {} as AudioNode;
  closed = false;
  starts: { when: number; offset: number; duration: number; buffer: number | null }[] = [];
  ramps: [string, number, number][] = [];
  constructor() {
    FakeAudio.made.push(this);
  }
  async decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer> {
    const url = new TextDecoder().decode(data);
    const duration = FakeAudio.seconds[url];
    if (!duration) throw new Error('undecodable');
    return { duration, numberOfChannels: 1, getChannelData: () => new Float32Array(64).fill(0.5) } as never;
  }
  createBufferSource() {
    const node = {
      buffer: null as { duration: number } | null,
      connect: () => undefined,
      start: (when: number, offset: number, duration: number) =>
        this.starts.push({ when, offset, duration, buffer: node.buffer?.duration ?? null }),
    };
    return node as never;
  }
  createGain() {
    const param = {
      value: 1,
      setValueAtTime: (v: number, at: number) => this.ramps.push(['set', v, at]),
      linearRampToValueAtTime: (v: number, at: number) => this.ramps.push(['ramp', v, at]),
    };
    return { gain: param, connect: () => undefined } as never;
  }
  async close() {
    this.closed = true;
  }
}

const media = (id: string, durationMs: number): MediaItem => ({
  id,
  path: `${id}.mp3`,
  title: id,
  artist: 'Artist',
  durationMs,
  codec: 'MP3',
  kind: 'music',
  sourceUrl: `blob:${id}`,
});
const row = (id: string, m: MediaItem): TrackEntry => ({ id, kind: 'track', media: m });

beforeEach(() => {
  setLanguage('ru');
  FakeAudio.made = [];
  FakeAudio.seconds = { 'blob:a': 30, 'blob:b': 20 };
  vi.stubGlobal('AudioContext', FakeAudio);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => ({
      ok: true,
      status: 200,
      arrayBuffer: async () => new TextEncoder().encode(url).buffer,
    })),
  );
  vi.stubGlobal('requestAnimationFrame', () => 0);
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

// The editor on `rows`, its callbacks doing nothing unless given.
const renderEditor = (rows: TrackEntry[], onDurationMeasured: (id: string, ms: number) => void = () => undefined) =>
  render(
    <TransitionEditor
      rows={rows}
      onSave={() => undefined}
      onClose={() => undefined}
      onAnalyzed={() => undefined}
      onDurationMeasured={onDurationMeasured}
    />,
  );

describe('transition editor on browser-picked files', () => {
  it('hands on a duration its waveform measured once, and only where it differs from the library', async () => {
    const measured = vi.fn();
    // A: the library says 20 s, the file holds 30 s; B: 20 s on both sides.
    renderEditor([row('r1', media('a', 20_000)), row('r2', media('b', 20_000))], measured);
    await settle();
    await settle();
    expect(measured.mock.calls).toEqual([['a', 30_000]]);
  });

  it('plays the junction in the page: each clip decoded from its URL and scheduled with its fades', async () => {
    renderEditor([
      { ...row('r1', media('a', 30_000)), overlapNextMs: 4_000, fadeOutMs: 700 },
      { ...row('r2', media('b', 20_000)), fadeInMs: 120 },
    ]);
    await settle();
    const before = FakeAudio.made.length;
    fireEvent.click(screen.getByRole('button', { name: 'Слушать переход' }));
    await settle();
    const audio = FakeAudio.made[before];
    expect(audio).toBeDefined();
    // From 6 s before the end of A to 2 s after it: A's last 6 s at once, B 2 s later from its start,
    // each scheduled 50 ms ahead of the context's time (1 s).
    expect(audio.starts).toEqual([
      { when: 1.05, offset: 24, duration: 6, buffer: 30 },
      { when: 3.05, offset: 0, duration: 6, buffer: 20 },
    ]);
    expect(audio.ramps.map(([k, v, at]) => [k, v, Number(at.toFixed(3))])).toEqual([
      ['set', 1, 1.05],
      ['ramp', 1, 6.35],
      ['ramp', 0, 7.05],
      ['set', 0, 3.05],
      ['ramp', 1, 3.17],
      ['ramp', 1, 9.05],
    ]);
    // The same button stops it (its label follows the display timer, which does not run here).
    expect(audio.closed).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Слушать переход' }));
    expect(audio.closed).toBe(true);
  });

  it('starts and stops the preview with Space from the moment it opens, not from a field', async () => {
    renderEditor([row('r1', media('a', 30_000)), row('r2', media('b', 20_000))]);
    await settle();
    const before = FakeAudio.made.length;
    fireEvent.keyDown(document.activeElement!, { code: 'Space', key: ' ' });
    await settle();
    const audio = FakeAudio.made[before];
    expect(audio?.starts.length).toBe(2);
    fireEvent.keyDown(document.activeElement!, { code: 'Space', key: ' ' });
    expect(audio.closed).toBe(true);
    fireEvent.keyDown(screen.getAllByRole('textbox')[0], { code: 'Space', key: ' ' });
    await settle();
    expect(FakeAudio.made.length).toBe(before + 1);
  });

  it('says so when a track has no file to play, and a failed decoding as the preview failure', async () => {
    FakeAudio.seconds = { 'blob:a': 30 };
    const { unmount } = renderEditor([
      row('r1', media('a', 30_000)),
      row('r2', { ...media('b', 20_000), sourceUrl: undefined }),
    ]);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Слушать переход' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Для прослушивания нужны доступные локальные файлы всех дорожек.',
    );
    unmount();
    renderEditor([row('r1', media('a', 30_000)), row('r2', media('b', 20_000))]);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Слушать переход' }));
    await settle();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain(
      'Не удалось прослушать переход: undecodable',
    );
    expect(FakeAudio.made.at(-1)?.closed).toBe(true);
  });
});
