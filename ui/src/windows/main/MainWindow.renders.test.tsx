// @vitest-environment jsdom
// What a status tick draws while a track plays: the main window inside a faked shell with a 40-row
// on-air list and a 500-item library, the engine answering a playing track whose position moves on
// every poll. React's commits are watched through the developer-tools hook, so each tick's drawn
// components are counted by name; the root's own Profiler gives the time the page spent drawing.
import 'fake-indexeddb/auto';
import { Profiler } from 'react';
import { act, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../../tests/setup/fakeShellPage';

// The hook must exist before react-dom loads.
const commits = vi.hoisted(() => {
  type Fiber = {
    tag: number;
    flags: number;
    type: unknown;
    elementType: unknown;
    child: Fiber | null;
    sibling: Fiber | null;
    alternate: Fiber | null;
    selfBaseDuration?: number;
  };
  const self = new Map<string, number>();
  const drawn: string[][] = [];
  const nameOf = (f: Fiber): string => {
    type Named = { displayName?: string; name?: string; type?: Named; render?: Named } | null;
    const t = (f.elementType ?? f.type) as Named;
    return t?.displayName || t?.name || t?.type?.name || t?.render?.name || t?.render?.displayName || '?';
  };
  // Function, class, forward-ref and memo components; a fiber drew when it performed work in this commit.
  const COMPONENT_TAGS = new Set([0, 1, 11, 14, 15]);
  const PERFORMED_WORK = 1;
  const walk = (fiber: Fiber | null, out: string[]) => {
    for (let f = fiber; f; f = f.sibling) {
      if (COMPONENT_TAGS.has(f.tag) && f.flags & PERFORMED_WORK) {
        out.push(nameOf(f));
        self.set(nameOf(f), (self.get(nameOf(f)) ?? 0) + (f.selfBaseDuration ?? 0));
      }
      // A subtree left as it was keeps the children of the last commit.
      if (!f.alternate || f.child !== f.alternate.child) walk(f.child, out);
    }
  };
  (globalThis as Record<string, unknown>).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => undefined,
    onScheduleFiberRoot: () => undefined,
    onCommitFiberUnmount: () => undefined,
    onPostCommitFiberRoot: () => undefined,
    onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
      const out: string[] = [];
      walk(root.current.child, out);
      drawn.push(out);
    },
  };
  return { drawn, self };
});

import App from './MainWindow';
import { initializeProjectPersistence } from '../../features/project/projectPersistence';
import { PROJECT_KEY, buildProjectRecord } from '../../features/project/projectRecords';
import { DEFAULT_AUDIO_STATUS, DEFAULT_BROADCAST_STATUS } from '../../features/onair/studioState';
import type { MediaItem } from '../../features/library/mediaItem';
import type { PlaylistEntry } from '../../features/library/trackCues';

const media = (i: number): MediaItem => ({
  id: `media-${i}`,
  path: `/music/file${i}.mp3`,
  nativePath: `/music/file${i}.mp3`,
  title: `Track ${i}`,
  artist: `Artist ${i % 37}`,
  durationMs: 180_000 + (i % 60) * 1000,
  codec: 'MP3',
  kind: 'music',
  analysisState: 'ready',
  analysisVersion: 5,
  bpm: 120,
  bpmSource: 'analysis',
});
const library = Array.from({ length: 500 }, (_, i) => media(i));
const playlist: PlaylistEntry[] = library
  .slice(0, 40)
  .map((m, i) => ({ id: `entry-${i}`, kind: 'track', media: m, cueInMs: 0, cueOutMs: m.durationMs }));

let audioReads = 0;
let started = false;
// Once the list is shown the first row plays; each read is a quarter of a second further, the meters move.
const playing = () => {
  audioReads += 1;
  if (!started) return { ...DEFAULT_AUDIO_STATUS, masterBusReady: true };
  return {
    ...DEFAULT_AUDIO_STATUS,
    masterBusReady: true,
    state: 'playing',
    currentPath: playlist[0].kind === 'track' ? playlist[0].media.nativePath : null,
    positionMs: 10_000 + audioReads * 250,
    durationMs: 180_000,
    masterLeftLevel: 0.3 + (audioReads % 5) / 20,
    masterRightLevel: 0.3 + (audioReads % 3) / 20,
  };
};

function answer(cmd: string): { ok: unknown } | { err: unknown } {
  switch (cmd) {
    case 'audio_status':
      return { ok: playing() };
    case 'broadcast_status':
      return { ok: DEFAULT_BROADCAST_STATUS };
    case 'microphone_status':
      return { ok: { active: false, leftLevel: 0, rightLevel: 0, volume: 1 } };
    case 'plugin:event|listen':
    case 'plugin:event|unlisten':
      return { ok: null };
    default:
      return { err: `${cmd} is not answered here` };
  }
}

beforeEach(() => {
  audioReads = 0;
  started = false;
  installFakeShell(async ({ cmd }) => JSON.stringify(answer(cmd)));
});
afterEach(removeFakeShell);

describe('a status tick while a track plays', () => {
  it('draws what shows the position and the meters, not the list, the library or the docks', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    localStorage.setItem(PROJECT_KEY, JSON.stringify(buildProjectRecord('Станция', playlist, [], [], library)));
    await initializeProjectPersistence(localStorage);
    const times: number[] = [];
    let measuring = false;
    render(
      <Profiler id="studio" onRender={(_id, _phase, actual) => measuring && times.push(actual)}>
        <App />
      </Profiler>,
    );
    await waitFor(() => expect(document.querySelectorAll('.playlist-pane tbody tr').length).toBe(40), {
      timeout: 20_000,
    });
    started = true;
    await waitFor(() => expect(document.querySelector('.playlist-pane tr.current')).toBeTruthy(), { timeout: 5000 });
    // Past the start-up's own commits: from here on only the poll and the clock draw.
    const from = audioReads;
    await waitFor(() => expect(audioReads).toBeGreaterThan(from + 2), { timeout: 5000 });
    commits.drawn.length = 0;
    commits.self.clear();
    measuring = true;
    const begin = audioReads;
    await waitFor(() => expect(audioReads).toBeGreaterThanOrEqual(begin + 12), { timeout: 10_000 });
    await act(() => new Promise((r) => setTimeout(r, 50)));
    measuring = false;
    const ticks = audioReads - begin;
    const perComponent = new Map<string, number>();
    // A memoised component's inner function carries a number after its name.
    for (const commit of commits.drawn)
      for (const drawn of commit)
        perComponent.set(drawn.replace(/\d+$/, ''), (perComponent.get(drawn.replace(/\d+$/, '')) ?? 0) + 1);
    const total = commits.drawn.reduce((n, c) => n + c.length, 0);
    const busiest = [...perComponent].sort((a, b) => b[1] - a[1]).slice(0, 40);
    const sum = times.reduce((a, b) => a + b, 0);
    console.log(
      `${ticks} polls, ${commits.drawn.length} commits: ${(total / ticks).toFixed(1)} components drawn per poll, ` +
        `${(sum / ticks).toFixed(1)} ms drawing per poll; most drawn: ${busiest.map(([n, c]) => `${n} ${c}`).join(', ')}`,
    );
    console.log(
      [...commits.self]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 25)
        .map(([n, ms]) => `${n} ${(ms / ticks).toFixed(2)}`)
        .join(', '),
    );
    // The list, the library, the menus and the tool rail stay as they were; a change that happens to
    // fall into the measured polls (the catalog stores the play just counted) may draw one of them once.
    for (const still of ['PlaylistPane', 'MediaPane', 'ProjectMenuItems', 'ListMusic']) {
      expect(perComponent.get(still) ?? 0, still).toBeLessThanOrEqual(1);
    }
    // The on-air panel follows the position.
    expect(perComponent.get('OnAirPanel') ?? 0).toBeGreaterThanOrEqual(ticks / 2);
  }, 60_000);
});
