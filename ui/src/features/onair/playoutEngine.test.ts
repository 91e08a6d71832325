import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import { plannedStarts, type PlaylistEntry, type TrackEntry } from './playlistLibrary';
import {
  PlayoutEngine,
  REASON_ROTATION,
  randomPlannedStarts,
  visibleQueueSeed,
  waitToMarker,
  type PlaybackOrder,
  type ShownError,
} from './playoutEngine';
import { rotationKeys, type RotationEvent } from './rotation';
import { DEFAULT_AUDIO_STATUS } from './studioState';

const media = (id: string, durationMs: number, artist = `Artist ${id}`): MediaItem => ({
  id,
  path: `/m/${id}.wav`,
  nativePath: `/m/${id}.wav`,
  title: `Song ${id}`,
  artist,
  durationMs,
  codec: 'WAV',
  kind: 'music',
  analysisState: 'ready',
});
const track = (id: string, durationMs = 20_000, extra: Partial<TrackEntry> = {}, artist?: string): TrackEntry => ({
  id,
  kind: 'track',
  media: media(id, durationMs, artist),
  cueInMs: 0,
  cueOutMs: durationMs,
  fadeInMs: 120,
  fadeOutMs: 4000,
  overlapNextMs: 4000,
  ...extra,
});
const status = (patch: Partial<AudioStatus> = {}): AudioStatus => ({ ...DEFAULT_AUDIO_STATUS, ...patch });
const playing = (path: string, positionMs: number, patch: Partial<AudioStatus> = {}) =>
  status({ state: 'playing', currentPath: path, positionMs, durationMs: 20_000, ...patch });

interface Call {
  name: string;
  args?: Record<string, unknown>;
}

function studio(initial: PlaylistEntry[], order: Partial<PlaybackOrder> = {}, history: RotationEvent[] = []) {
  let list = initial;
  let currentOrder: PlaybackOrder = {
    random: false,
    repeat: false,
    stopAfter: false,
    rules: { artistMinutes: 30, songMinutes: 120, albumMinutes: 0 },
    ...order,
  };
  const calls: Call[] = [];
  const errors: ShownError[] = [];
  const plays: string[] = [];
  const metadata: string[] = [];
  let changes = 0;
  const answers: Record<string, (args?: Record<string, unknown>) => unknown> = {
    audio_play: (a) => playing(String(a!.path), 0),
    audio_stop: () => status(),
    audio_fade_stop: () => status({ state: 'stopping' }),
    audio_seek: (a) => playing('/m/t.wav', Number(a!.positionMs), { durationMs: 120_000 }),
    audio_crossfade: () => playing('/m/a.wav', 16_000, { transitioning: true, transitionProgress: 0 }),
    audio_play_overlay: () => status({ overlaying: true }),
  };
  const engine = new PlayoutEngine({
    invoke: async (name, args) => {
      calls.push({ name, args });
      const answer = answers[name]?.(args);
      if (answer instanceof Error) throw answer.message;
      return answer ?? status();
    },
    desktop: true,
    now: () => Date.now(),
    getList: () => list,
    setList: (next) => (list = next),
    getOrder: () => currentOrder,
    setOrder: (next) => (currentOrder = next),
    history: () => history,
    recordPlay: (m, kind, source) => plays.push(`${kind}:${m.id}:${source}`),
    showError: (e) => errors.push(e),
    clearError: () => undefined,
    maintenance: () => false,
    onChange: () => void changes++,
    onMetadata: (m) => void metadata.push(m.id),
  });
  const named = (name: string) => calls.filter((c) => c.name === name);
  return {
    engine,
    calls,
    errors,
    plays,
    metadata,
    answers,
    named,
    order: () => currentOrder,
    list: () => list,
    setList: (next: PlaylistEntry[]) => void (list = next),
    changes: () => changes,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 2, 12, 0, 0));
});
afterEach(() => vi.useRealTimers());

describe('the status poll and the screen', () => {
  it('tells the screen of a poll only when the status differs from the one it shows', async () => {
    const s = studio([track('a'), track('b')]);
    const ticks: [AudioStatus, number][] = [
      [status(), 0],
      [status(), 0],
      [playing('/m/a.wav', 1_000), 1],
      [playing('/m/a.wav', 1_000), 0],
      [playing('/m/a.wav', 1_250), 1],
      [playing('/m/a.wav', 1_250, { masterLeftLevel: 0.5 }), 1],
      [status(), 1],
    ];
    const told = ticks.map(([tick]) => {
      const before = s.changes();
      s.engine.applyStatus(tick);
      return s.changes() - before;
    });
    expect(told).toEqual(ticks.map(([, n]) => n));
  });
});

describe('a page that starts while the engine plays', () => {
  it('marks and follows the playing row once the list it is in has loaded', async () => {
    const s = studio([]);
    s.engine.applyStatus(playing('/m/b.wav', 5_000));
    s.engine.applyStatus(playing('/m/b.wav', 5_250));
    expect(s.plays).toEqual([]);
    s.engine.listChanged();
    const loaded = [track('a'), track('b'), track('c')];
    s.setList(loaded);
    s.engine.listChanged();
    s.engine.applyStatus(playing('/m/b.wav', 5_500));
    expect(s.engine.current).toEqual({ index: 1, id: 'b' });
    expect(s.plays).toEqual(['track:b:Эфирный плейлист']);
    // And the automation goes on from it: the crossfade into the row after it is asked for.
    s.engine.applyStatus(playing('/m/b.wav', 16_010));
    await settle();
    expect(s.named('audio_crossfade').map((c) => c.args!.nextPath)).toEqual(['/m/c.wav']);
  });
});

describe('automatic crossfade from the status poll', () => {
  it('is requested once per pair, never with more than 4,180 ms left, at the moment less its way there', async () => {
    const s = studio([track('a'), track('b'), track('c')]);
    await s.engine.playEntryAt(0);
    expect(s.named('audio_play')[0].args).toEqual({ path: '/m/a.wav', cueInMs: 0, cueOutMs: 20_000 });
    for (const position of [15_000, 15_500, 15_819]) s.engine.applyStatus(playing('/m/a.wav', position));
    expect(s.named('audio_crossfade')).toHaveLength(0);
    // Within the lead the request waits for its moment on its own timer: 4,000 + 40 ms left.
    s.engine.applyStatus(playing('/m/a.wav', 15_820));
    await vi.advanceTimersByTimeAsync(80);
    s.engine.applyStatus(playing('/m/a.wav', 15_900));
    await vi.advanceTimersByTimeAsync(59);
    expect(s.named('audio_crossfade')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.named('audio_crossfade')).toHaveLength(1);
    s.engine.applyStatus(playing('/m/a.wav', 15_990));
    await settle();
    s.engine.applyStatus(playing('/m/a.wav', 16_100, { transitioning: true, transitionProgress: 0.05 }));
    expect(s.named('audio_crossfade').map((c) => c.args)).toEqual([
      { nextPath: '/m/b.wav', overlapMs: 4000, fadeOutMs: 4000, fadeInMs: 120, cueInMs: 0, cueOutMs: 20_000 },
    ]);
    // The incoming track takes over: it becomes current with the start noted at the crossfade.
    s.engine.applyStatus(playing('/m/b.wav', 4100));
    expect(s.engine.current).toEqual({ index: 1, id: 'b' });
    expect(s.engine.actualStarts.get('b')).toBe(Date.now());
    expect(s.plays).toEqual(['track:a:Эфирный плейлист', 'track:b:Эфирный плейлист']);
    for (const position of [15_820, 16_000]) s.engine.applyStatus(playing('/m/b.wav', position));
    await settle();
    expect(s.named('audio_crossfade').map((c) => c.args!.nextPath)).toEqual(['/m/b.wav', '/m/c.wav']);
  });

  // Each case: the status answers (position, ms after the previous one), then how long the page's thread
  // stands still before its timers run, and the position (the time left) the request goes out at.
  it.each([
    ['a poll after the moment asks at once', [[16_010, 0]], 0, 16_010],
    ['the moment before the next poll is kept by its timer', [[15_700, 0]], 0, 15_960],
    ['a poll that comes late does not hold the request back', [[15_500, 0]], 0, 15_960],
    [
      'a clock that jumps past the moment asks when the timer runs, never waiting for a poll',
      [[15_700, 0]],
      900,
      16_860,
    ],
    [
      'a later answer moves the moment',
      [
        [15_600, 0],
        [15_700, 200],
      ],
      0,
      15_960,
    ],
  ] as const)('%s', async (_, answers, held, requestedAt) => {
    const s = studio([track('a'), track('b')]);
    await s.engine.playEntryAt(0);
    const start = Date.now();
    let position = 0;
    let sent = -1;
    s.answers.audio_crossfade = () => {
      sent = position + (Date.now() - start);
      return playing('/m/a.wav', sent, { transitioning: true, transitionProgress: 0 });
    };
    for (const [at, after] of answers) {
      await vi.advanceTimersByTimeAsync(after);
      position = at - (Date.now() - start);
      s.engine.applyStatus(playing('/m/a.wav', at));
    }
    vi.setSystemTime(Date.now() + held);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.named('audio_crossfade')).toHaveLength(1);
    expect(sent).toBe(requestedAt);
  });

  it('forgets the awaited moment when the presenter stops', async () => {
    const s = studio([track('a'), track('b')]);
    await s.engine.playEntryAt(0);
    s.engine.applyStatus(playing('/m/a.wav', 15_900));
    await s.engine.stopPlayout();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.named('audio_crossfade')).toHaveLength(0);
  });

  it('is never asked with stop-after; the track end stops playout and switches stop-after off', async () => {
    const s = studio([track('a'), track('b')], { stopAfter: true });
    await s.engine.playEntryAt(0);
    for (const position of [15_900, 19_900]) s.engine.applyStatus(playing('/m/a.wav', position));
    s.engine.applyStatus(status({ state: 'ended', currentPath: '/m/a.wav', positionMs: 20_000, durationMs: 20_000 }));
    s.engine.applyStatus(status({ state: 'ended', currentPath: '/m/a.wav', positionMs: 20_000, durationMs: 20_000 }));
    await settle();
    expect(s.named('audio_crossfade')).toHaveLength(0);
    expect(s.named('audio_stop')).toHaveLength(1);
    expect(s.order().stopAfter).toBe(false);
    // The next button still advances.
    await s.engine.advance(false);
    expect(s.named('audio_play').map((c) => c.args!.path)).toEqual(['/m/a.wav', '/m/b.wav']);
    // Each start's title is handed on once for the LIVE event log.
    expect(s.metadata).toEqual(['a', 'b']);
  });

  it('shows the failure and forgets the plan when the engine refuses', async () => {
    const s = studio([track('a'), track('b')]);
    s.answers.audio_crossfade = () => new Error('Файл занят');
    await s.engine.playEntryAt(0);
    s.engine.applyStatus(playing('/m/a.wav', 16_000));
    await settle();
    expect(s.errors.at(-1)).toEqual({
      text: 'Не удалось выполнить автоматический переход: {0}',
      values: { 0: 'Файл занят' },
    });
    expect(s.engine.pending).toBeNull();
  });

  it('is dropped when the presenter acts before the answer arrives', async () => {
    const s = studio([track('a'), track('b')]);
    let answer: (v: AudioStatus) => void = () => undefined;
    await s.engine.playEntryAt(0);
    s.answers.audio_crossfade = () => new Promise<AudioStatus>((r) => (answer = r));
    s.engine.applyStatus(playing('/m/a.wav', 16_000));
    await s.engine.stopPlayout();
    answer(playing('/m/a.wav', 16_000, { transitioning: true }));
    await settle();
    expect(s.engine.actualStarts.has('b')).toBe(false);
    expect(s.engine.status.state).toBe('stopped');
  });
});

describe('time markers', () => {
  it('a hard marker at 07:00 reached at 06:58:30 stops the deck and starts the next row at 07:00:00', async () => {
    vi.setSystemTime(new Date(2026, 2, 2, 6, 58, 30));
    const s = studio([{ id: 'm', kind: 'time-marker', at: '07:00', mode: 'hard' }, track('b')]);
    await s.engine.playEntryAt(0);
    expect(s.named('audio_stop')).toHaveLength(1);
    expect(s.engine.command).toMatchObject({ kind: 'time-marker', label: 'Точный старт 07:00' });
    await vi.advanceTimersByTimeAsync(89_999);
    expect(s.named('audio_play')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.named('audio_play')).toHaveLength(1);
    expect(new Date().getHours()).toBe(7);
  });

  it('starts the next row at the marker time however long the deck takes to stop', async () => {
    vi.setSystemTime(new Date(2026, 2, 2, 6, 59, 50));
    const s = studio([{ id: 'm', kind: 'time-marker', at: '07:00', mode: 'hard' }, track('b')]);
    // A loaded machine answers the stop 1.5 s later.
    s.answers.audio_stop = () => new Promise((resolve) => setTimeout(() => resolve(status()), 1_500));
    void s.engine.playEntryAt(0);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(s.named('audio_play')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.named('audio_play')).toHaveLength(1);
    expect(new Date().toTimeString().slice(0, 8)).toBe('07:00:00');
  });

  it('reached at 07:00:01 waits until 07:00 the next day', () => {
    const now = new Date(2026, 2, 2, 7, 0, 1).getTime();
    expect(waitToMarker('07:00', now)).toBe(24 * 3_600_000 - 1000);
    expect(waitToMarker('7:x', now)).toBe(0);
  });

  it('a soft marker goes on at once after the row before it', async () => {
    const s = studio([{ id: 'm', kind: 'time-marker', at: '13:00:00', mode: 'soft' }, track('b')]);
    await s.engine.playEntryAt(0);
    await settle();
    expect(s.named('audio_stop')).toHaveLength(0);
    expect(s.named('audio_play')).toHaveLength(1);
  });
});

describe('in-track overlays', () => {
  const list = (): PlaylistEntry[] => [
    track('t', 120_000),
    {
      id: 'o',
      kind: 'overlay',
      media: { ...media('o', 3000), kind: 'jingle' },
      duckingDb: -12,
      start: { trackId: 't', offsetMs: 30_000 },
    },
  ];
  const at = (position: number) => playing('/m/t.wav', position, { durationMs: 120_000 });

  it('are due once when the position passes their offset', async () => {
    const s = studio(list());
    await s.engine.playEntryAt(0);
    for (const position of [29_900, 30_100, 30_350, 31_000]) s.engine.applyStatus(at(position));
    await settle();
    expect(s.named('audio_play_overlay').map((c) => c.args)).toEqual([{ path: '/m/o.wav', duckingDb: -12 }]);
    expect(s.plays).toContain('overlay:o:Вставка на {0} трека');
  });

  it('are skipped by a seek past them', async () => {
    const s = studio(list());
    await s.engine.playEntryAt(0);
    s.engine.applyStatus(at(10_000));
    await s.engine.seekOnAir(40_000 / 120_000);
    expect(s.named('audio_seek')[0].args).toEqual({ positionMs: 40_000 });
    for (const position of [40_250, 45_000]) s.engine.applyStatus(at(position));
    await settle();
    expect(s.named('audio_play_overlay')).toHaveLength(0);
  });
});

describe('commands and advancing', () => {
  it('a pause is silence of its length, then the next row', async () => {
    const s = studio([{ id: 'p', kind: 'pause', durationMs: 5000 }, track('b')]);
    await s.engine.playEntryAt(0);
    expect(s.engine.command).toEqual({ kind: 'pause', label: 'Пауза', until: Date.now() + 5000 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.named('audio_play')).toHaveLength(1);
    expect(s.engine.command).toBeNull();
  });

  it('a stop row fades out and waits for the presenter', async () => {
    const s = studio([{ id: 's', kind: 'stop', fadeMs: 2000 }, track('b')]);
    await s.engine.playEntryAt(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.named('audio_fade_stop')[0].args).toEqual({ durationMs: 2000 });
    expect(s.named('audio_play')).toHaveLength(0);
  });

  it('a track end advances once however often the ended state is seen', async () => {
    const s = studio([track('a', 20_000, { overlapNextMs: 0 }), track('b')]);
    await s.engine.playEntryAt(0);
    const ended = status({ state: 'ended', currentPath: '/m/a.wav', positionMs: 20_000, durationMs: 20_000 });
    s.engine.applyStatus(ended);
    s.engine.applyStatus(ended);
    await settle();
    expect(s.named('audio_play').map((c) => c.args!.path)).toEqual(['/m/a.wav', '/m/b.wav']);
  });

  it('in random mode a next song blocked by the artist rule is not planned and the end stops with the reason', async () => {
    const blocked = track('b', 20_000, {}, 'Same Artist');
    const history = [{ ...rotationKeys(blocked.media), at: Date.now() - 10 * 60_000 }];
    const s = studio([track('a', 20_000, { overlapNextMs: 0 }), blocked], { random: true }, history);
    await s.engine.playEntryAt(0);
    expect(s.engine.plannedNext()).toEqual({ index: null, reason: REASON_ROTATION });
    s.engine.applyStatus(status({ state: 'ended', currentPath: '/m/a.wav', positionMs: 20_000, durationMs: 20_000 }));
    await settle();
    expect(s.named('audio_play')).toHaveLength(1);
    expect(s.named('audio_stop')).toHaveLength(1);
    expect(s.errors.at(-1)).toEqual({ text: REASON_ROTATION });
  });

  it('outside the desktop shell says so instead of playing', async () => {
    const s = studio([track('a')]);
    (s.engine as unknown as { deps: { desktop: boolean } }).deps.desktop = false;
    await s.engine.playEntryAt(0);
    expect(s.calls).toHaveLength(0);
    expect(s.errors).toEqual([{ text: 'Настоящее воспроизведение доступно в Windows EXE.' }]);
  });
});

describe('random order as the presenter sees it', () => {
  const rules = { artistMinutes: 30, songMinutes: 120, albumMinutes: 0 };
  const plan = (list: PlaylistEntry[], activeId: string | null) =>
    plannedStarts(list, {
      now: Date.now(),
      activeId,
      positionMs: 0,
      actualStarts: new Map(),
      paused: false,
      stopAfter: false,
    });

  it('blanks the planned times from the first row the rules refuse, and the end', () => {
    // b plays a minute after a; c is by a's artist, 40 s later: refused, and d after it gets no time.
    const list = [
      track('a', 60_000, { overlapNextMs: 0 }, 'Same'),
      track('b', 40_000, { overlapNextMs: 0 }),
      track('c', 60_000, { overlapNextMs: 0 }, 'Same'),
      track('d', 60_000, { overlapNextMs: 0 }),
    ];
    const sequential = plan(list, 'a');
    const shown = randomPlannedStarts(list, sequential, 'a', [], rules);
    expect(list.map((e) => shown.starts.get(e.id) !== null)).toEqual([true, true, false, false]);
    expect(shown.endMs).toBeNull();
    const free = randomPlannedStarts(list, sequential, 'a', [], { ...rules, artistMinutes: 0 });
    expect(list.map((e) => free.starts.get(e.id))).toEqual(list.map((e) => sequential.starts.get(e.id)));
    expect(free.endMs).toBe(sequential.endMs);
  });

  it('a rule broken by the history blocks the first row already', () => {
    const list = [track('a'), track('b')];
    const history = [{ ...rotationKeys(list[0].media), at: Date.now() - 60_000 }];
    const shown = randomPlannedStarts(list, plan(list, null), null, history, rules);
    expect(list.map((e) => shown.starts.get(e.id))).toEqual([null, null]);
  });

  it('turning random on shuffles the whole list once, the same way for the same rows', () => {
    const rows = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => track(id));
    const s1 = studio(rows, { random: true });
    const s2 = studio(rows, { random: true });
    expect(visibleQueueSeed(rows)).toBe('visible-queue:a:b:c:d:e:f');
    expect(s1.engine.shuffleVisibleQueue()).toBeUndefined();
    s2.engine.shuffleVisibleQueue();
    const ids = s1.list().map((e) => e.id);
    expect(ids).toEqual(s2.list().map((e) => e.id));
    expect([...ids].sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(ids).not.toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
  });
});
