// @vitest-environment jsdom
// "Автоматически по анализу" in the desktop program: the analysed durations reach the library and stay
// there, also when the files changed on disk after their waveforms were first read.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import type { TrackEntry } from '../library/trackCues';

// The files on disk: their lengths as the native side decodes them now; what was asked is written down.
const disk = vi.hoisted(() => ({ ms: {} as Record<string, number>, calls: [] as string[] }));

vi.mock('../../platform/shell', () => ({
  isInShell: () => true,
  invoke: async (cmd: string, args: { path: string }) => {
    disk.calls.push(`${cmd} ${args.path}`);
    const durationMs = disk.ms[args.path];
    if (cmd === 'audio_waveform') return { peaks: [10, 20, 30], durationMs };
    if (cmd === 'analyze_audio')
      return {
        durationMs,
        audibleStartMs: 0,
        audibleEndMs: durationMs,
        suggestedFadeInMs: 200,
        suggestedFadeOutMs: 3_000,
        suggestedOverlapMs: 4_000,
      };
    throw new Error(`no fake for ${cmd}`);
  },
}));

import { TransitionEditor } from './TransitionEditor';

const item = (id: string, durationMs: number): MediaItem => ({
  id,
  path: `/music/${id}.wav`,
  nativePath: `/music/${id}.wav`,
  title: id,
  artist: 'Artist',
  durationMs,
  codec: 'WAV',
  kind: 'music',
  analysisState: 'ready',
});

// The studio around the editor as the main window holds it: a library, on-air rows that follow it, and
// the editor's two write-backs into it.
function Studio({ initial, onLibrary }: { initial: MediaItem[]; onLibrary: (l: MediaItem[]) => void }) {
  const [library, setLibrary] = useState(initial);
  const change = (next: (l: MediaItem[]) => MediaItem[]) =>
    setLibrary((old) => {
      const l = next(old);
      onLibrary(l);
      return l;
    });
  const rows: TrackEntry[] = library.map((m) => ({ id: `row-${m.id}`, kind: 'track', media: m }));
  return (
    <TransitionEditor
      rows={rows}
      onSave={() => undefined}
      onClose={() => undefined}
      onAnalyzed={(analysed) => change((l) => l.map((m) => ({ ...m, ...(analysed.find((a) => a.id === m.id) ?? {}) })))}
      onDurationMeasured={(id, durationMs) => change((l) => l.map((m) => (m.id === id ? { ...m, durationMs } : m)))}
    />
  );
}

const settle = async () => {
  for (let i = 0; i < 4; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
};

beforeEach(() => {
  setLanguage('ru');
  disk.calls = [];
  vi.stubGlobal('requestAnimationFrame', () => 0);
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('transition editor analysis', () => {
  it('keeps the analysed duration of a file that grew after its waveform was read', async () => {
    disk.ms = { '/music/grown-a.wav': 20_000, '/music/grown-b.wav': 20_000 };
    const seen: MediaItem[][] = [];
    render(<Studio initial={[item('grown-a', 20_000), item('grown-b', 20_000)]} onLibrary={(l) => seen.push(l)} />);
    await settle();
    expect(seen).toEqual([]);
    // A is rewritten with 26 s; the analysis reads it as it is now.
    disk.ms['/music/grown-a.wav'] = 26_000;
    fireEvent.click(screen.getByRole('button', { name: 'Автоматически по анализу' }));
    await settle();
    const durations = seen.map((l) => l.map((m) => m.durationMs));
    expect(durations.at(-1)).toEqual([26_000, 20_000]);
    expect(durations.some((d) => d[0] === 20_000)).toBe(false);
    // The waveforms were read again after the analysis, and the junction is the analysis's.
    expect(disk.calls.filter((c) => c === 'audio_waveform /music/grown-a.wav')).toHaveLength(2);
    const overlap = screen.getByText('Наложение A/B').parentElement!.querySelector('input')!;
    expect(overlap.value).toBe('4,00');
  });

  it('still hands on a file that a waveform read after the analysis finds to be of another length', async () => {
    disk.ms = { '/music/moved-a.wav': 20_000, '/music/moved-b.wav': 20_000 };
    const seen: MediaItem[][] = [];
    render(<Studio initial={[item('moved-a', 20_000), item('moved-b', 20_000)]} onLibrary={(l) => seen.push(l)} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Автоматически по анализу' }));
    // Between the analysis and the waveform read after it, the file changes again.
    disk.ms['/music/moved-b.wav'] = 24_000;
    await settle();
    expect(seen.at(-1)?.map((m) => m.durationMs)).toEqual([20_000, 24_000]);
  });
});
