import { describe, expect, it } from 'vitest';
import {
  addTracksToPlaylist,
  applyLibraryPatches,
  applyMissingCheck,
  indexAfterSelected,
  planAddedPaths,
  planAddedPathsSteps,
  syncTrackEntries,
} from './libraryOps';
import { browserWindow, pickerPageSize, virtualWindow } from './listWindow';
import type { MediaItem } from './mediaItem';
import { runInSlices } from './pageSlices';
import { paneRows, paneSearch, searchPane, sortPaneItems, statusLine, type PaneMatch } from './mediaPaneModel';
import type { CartPad, PlaylistEntry, TrackEntry } from './trackCues';
import { columnPeaks, fillPeakBuckets, WaveformCache } from './waveformModel';

const item = (over: Partial<MediaItem> = {}): MediaItem => ({
  id: 'm1',
  path: '/m/a.mp3',
  nativePath: '/m/a.mp3',
  title: 'Song',
  artist: 'Artist',
  durationMs: 0,
  codec: 'MP3',
  kind: 'music',
  ...over,
});

const pad = (media?: MediaItem): CartPad => ({
  id: 'cart-f1',
  key: 'F1',
  name: 'ID',
  media,
  duckingDb: -10,
  fadeInMs: 120,
  fadeOutMs: 220,
  duckAttackMs: 350,
  duckReleaseMs: 650,
  stopOthers: false,
});

let ids = 0;
const newId = () => `u${++ids}`;

describe('adding to the on-air playlist', () => {
  it('makes a bed a loop of its own length and anything else a track with the standard fades', () => {
    const bed = item({ id: 'bed', kind: 'bed', durationMs: 60_000 });
    const plain = item({ id: 'plain' });
    const { playlist, selectedId } = addTracksToPlaylist([], [bed, plain], newId);
    expect(playlist[0]).toMatchObject({ kind: 'loop', maxDurationMs: 60_000 });
    expect(playlist[1]).toMatchObject({ kind: 'track', fadeInMs: 120, fadeOutMs: 700, overlapNextMs: 900 });
    expect(playlist[1]).not.toHaveProperty('cueOutMs');
    expect(selectedId).toBe(playlist[1].id);
    expect(playlist[1].id).toMatch(/^entry-/);
  });

  it('takes the defaults, else the analysis, and inserts at the position', () => {
    const analysed = item({
      durationMs: 200_000,
      audibleStartMs: 300,
      audibleEndMs: 195_000,
      suggestedFadeOutMs: 900,
      defaultFadeInMs: 50,
    });
    const before: PlaylistEntry = { id: 'p', kind: 'pause', durationMs: 5000 };
    const { playlist } = addTracksToPlaylist([before, before], [analysed], newId, 1);
    expect(playlist[1]).toMatchObject({
      kind: 'track',
      cueInMs: 300,
      cueOutMs: 195_000,
      fadeInMs: 50,
      fadeOutMs: 900,
      overlapNextMs: 900,
    });
  });
});

describe('adding beside the selected row', () => {
  const rows: PlaylistEntry[] = ['a', 'b', 'c'].map((id) => ({ id, kind: 'pause', durationMs: 1000 }));
  it.each([
    ['the first row', 'a', ['a', 'new', 'b', 'c']],
    ['a middle row', 'b', ['a', 'b', 'new', 'c']],
    ['the last row', 'c', ['a', 'b', 'c', 'new']],
    ['no row', null, ['a', 'b', 'c', 'new']],
    ['a row no longer in the list', 'gone', ['a', 'b', 'c', 'new']],
  ])('puts the file after %s', (_, selected, order) => {
    const at = indexAfterSelected(rows, selected);
    const { playlist, selectedId } = addTracksToPlaylist(rows, [item({ id: 'new' })], () => 'x', at);
    expect(playlist.map((e) => (e.id === 'entry-x' ? 'new' : e.id))).toEqual(order);
    expect(selectedId).toBe('entry-x');
  });

  it('puts a file into an empty list', () => {
    expect(indexAfterSelected([], 'a')).toBeUndefined();
    expect(addTracksToPlaylist([], [item()], () => 'x', indexAfterSelected([], null)).playlist).toHaveLength(1);
  });
});

describe('library edits', () => {
  it('reach an item that stands twice in the playlist and once on a pad', () => {
    const media = item({ durationMs: 100_000 });
    const row = (id: string): TrackEntry => ({ id, kind: 'track', media, cueInMs: 0, cueOutMs: 100_000 });
    const state = { library: [media], playlist: [row('a'), row('b')], pads: [pad(media)] };
    const next = applyLibraryPatches(state, [
      { id: 'm1', patch: { title: 'New', libraryUpdatedAt: '2025-01-01T00:00:00.000Z' } },
    ]);
    expect(next.library[0].title).toBe('New');
    expect(next.playlist.map((e) => ('media' in e ? e.media.title : ''))).toEqual(['New', 'New']);
    expect(next.pads[0].media?.title).toBe('New');
  });

  it('drops a near-zero cue out of a row whose media had no duration', () => {
    const media = item();
    const row: TrackEntry = { id: 'a', kind: 'track', media, cueOutMs: 40 };
    const next = applyLibraryPatches({ library: [media], playlist: [row], pads: [] }, [
      { id: 'm1', patch: { kind: 'jingle' } },
    ]);
    expect(next.playlist[0]).not.toHaveProperty('cueOutMs');
  });

  it('updates track rows from their analysed library item and keeps the same list otherwise', () => {
    const row: TrackEntry = { id: 'a', kind: 'track', media: item(), cueInMs: 0, cueOutMs: 0 };
    const list: PlaylistEntry[] = [row];
    expect(syncTrackEntries(list, [item()])).toBe(list);
    const synced = syncTrackEntries(list, [item({ durationMs: 90_000 })]);
    expect(synced[0]).toMatchObject({ cueOutMs: 90_000, media: { durationMs: 90_000 } });
  });
});

describe('missing files', () => {
  it('marks the sent paths, and the rows and pads that hold those items', () => {
    const a = item({ id: 'a', nativePath: 'C:\\M\\A.mp3' });
    const b = item({ id: 'b', nativePath: '/m/b.mp3' });
    const c = item({ id: 'c', nativePath: '/m/c.mp3', availability: 'unknown' });
    const state = {
      library: [a, b, c],
      playlist: [{ id: 'r', kind: 'track', media: a } as TrackEntry],
      pads: [pad(b)],
    };
    const next = applyMissingCheck(state, ['C:\\M\\A.mp3', '/m/b.mp3'], ['c:\\m\\a.mp3']);
    expect(next.library.map((m) => m.availability)).toEqual(['missing', 'available', 'unknown']);
    expect((next.playlist[0] as TrackEntry).media.availability).toBe('missing');
    expect(next.pads[0].media?.availability).toBe('available');
  });
});

describe('adding paths', () => {
  it('keeps one item per key, drops excluded paths and reuses known items', () => {
    const known = new Map([['/m/known.mp3', item({ id: 'known', nativePath: '/m/known.mp3' })]]);
    const plan = planAddedPaths(
      ['C:\\M\\x.mp3', 'c:/m/X.mp3', '/m/known.mp3', '/old/y.mp3', ' '],
      [],
      known,
      { files: [], roots: ['/old'] },
      () => 'native-new',
      new Date(0),
    );
    expect(plan.items.map((m) => m.nativePath)).toEqual(['c:/m/X.mp3', '/m/known.mp3']);
    expect(plan.created).toHaveLength(1);
    expect(plan.created[0]).toMatchObject({
      id: 'native-new',
      title: 'X',
      artist: 'Не определён',
      analysisState: 'pending',
      codec: 'MP3',
    });
    expect(plan.library.map((m) => m.id)).toEqual(['native-new', 'known']);
  });

  // The library's keys are kept with the library array and most files are found there: the checks
  // against the exclusions and the order of the paths still hold for what is found and what is new.
  const a = item({ id: 'a', path: '/m/a.mp3', nativePath: '/m/a.mp3' });
  const b = item({ id: 'b', path: '/m/b.mp3', nativePath: '/m/b.mp3' });
  const c = item({ id: 'c', path: 'D:\\M\\c.mp3', nativePath: 'D:\\M\\c.mp3' });
  const local = item({ id: 'local', path: 'x.mp3', nativePath: undefined });
  it.each<[string, string[], { files: string[]; roots: string[] }, string[], string[] | 'same']>([
    ['the same files', ['/m/b.mp3', 'd:/m/c.mp3', '/m/a.mp3'], { files: [], roots: [] }, ['b', 'c', 'a'], 'same'],
    [
      'the same files beside excluded ones',
      ['/m/a.mp3', '/m/gone.mp3', '/m/b.mp3', '/x/y.mp3'],
      { files: ['/m/gone.mp3'], roots: ['/x'] },
      ['a', 'b'],
      'same',
    ],
    [
      'a library file excluded since',
      ['/m/a.mp3', '/m/b.mp3'],
      { files: ['/m/b.mp3'], roots: [] },
      ['a'],
      ['a', 'c', 'local'],
    ],
    ['a library folder excluded since', ['/m/a.mp3'], { files: [], roots: ['D:/M'] }, ['a'], ['a', 'b', 'local']],
    [
      'a path twice: the last one in its place',
      ['/m/a.mp3', '/m/new.mp3', '/m/b.mp3', '/m/a.mp3'],
      { files: [], roots: [] },
      ['new-1', 'b', 'a'],
      ['a', 'b', 'c', 'local', 'new-1'],
    ],
  ])('%s', (_name, paths, exclusions, items, library) => {
    const current = [a, b, c, local];
    // Twice: the second run takes the kept keys of the same library array.
    for (let round = 0; round < 2; round++) {
      let n = 0;
      const plan = planAddedPaths(paths, current, new Map(), exclusions, () => `new-${++n}`, new Date(0));
      expect(plan.items.map((m) => m.id)).toEqual(items);
      if (library === 'same') expect(plan.library).toBe(current);
      else expect(plan.library.map((m) => m.id)).toEqual(library);
    }
  });
});

// A rescan works out the same plan in slices, pausing after every item here: what it answers must be
// what the one-piece planning answers for the same library, known items and exclusions.
describe('adding paths in slices', () => {
  const lib = Array.from({ length: 6 }, (_, i) =>
    item({ id: `l${i}`, path: `/m/${i}.mp3`, nativePath: `/m/${i}.mp3` }),
  );
  const known = new Map([['/m/k.mp3', item({ id: 'known', path: '/m/k.mp3', nativePath: '/m/k.mp3' })]]);
  const none = { files: [], roots: [] };
  const listed = lib.map((m) => m.nativePath!);
  // The last column: the library array itself comes back (nothing to save or send).
  it.each<[string, unknown[], { files: string[]; roots: string[] }, boolean]>([
    ['unchanged', listed, none, true],
    ['unchanged, in another order and written another way', [...listed].reverse().map((p) => `  ${p}/`), none, true],
    ['files added, one of them known', [...listed, '/m/new1.mp3', '/m/k.mp3', '/m/new2.mp3'], none, false],
    ['files removed from the folder', listed.slice(2), none, true],
    ['excluded files beside library ones', [...listed, '/m/x.mp3'], { files: ['/m/x.mp3'], roots: [] }, true],
    ['a library file excluded since', [...listed, '/m/new.mp3'], { files: ['/m/3.mp3'], roots: [] }, false],
    ['a folder excluded since', ['/m/0.mp3', '/n/a.mp3'], { files: [], roots: ['/m'] }, false],
    [
      'duplicates: the last one in its place',
      ['/m/new.mp3', '/m/1.mp3', '/M/new.mp3', '/m/new.mp3', '/m/0.mp3'],
      none,
      false,
    ],
    ['blank and broken entries', ['', ' ', 7, null, '/m/0.mp3'], none, true],
    ['nothing listed', [], none, false],
  ])('%s', async (_name, paths, exclusions, same) => {
    const plan = async (sliced: boolean) => {
      // A fresh library array each time, so that its keys are worked out here and not kept from before.
      const library = [...lib];
      let n = 0;
      const newId = () => `new-${++n}`;
      let pauses = 0;
      const answer = sliced
        ? await runInSlices(planAddedPathsSteps(paths, library, known, exclusions, newId, new Date(0), 1), {
            sliceMs: 0,
            pause: async () => {
              pauses++;
            },
          })
        : planAddedPaths(paths as string[], library, known, exclusions, newId, new Date(0));
      return { answer, same: answer.library === library, pauses };
    };
    const whole = await plan(false);
    const sliced = await plan(true);
    expect(sliced.answer).toEqual(whole.answer);
    expect([whole.same, sliced.same]).toEqual([same, same]);
    // Paused between the listed paths and again between the library's items.
    if (paths.length > 1) expect(sliced.pauses).toBeGreaterThan(paths.length);
  });
});

describe('list windows', () => {
  it.each<[string, number, number, number, [number, number]]>([
    ['the top of a long list', 50_000, 0, 500, [0, 24]],
    ['the middle', 50_000, 28_000, 500, [994, 1024]],
    ['the end', 50_000, 50_000 * 28 - 500, 500, [49_976, 50_000]],
    ['a short list', 3, 0, 500, [0, 3]],
    ['an empty list', 0, 0, 500, [0, 0]],
  ])('%s', (_name, count, scroll, height, [first, end]) => {
    const w = virtualWindow(count, 28, scroll, height);
    expect([w.first, w.end]).toEqual([first, end]);
    expect(w.before + (w.end - w.first) * 28 + w.after).toBe(count * 28);
  });

  it('keeps the rows drawn in the browser to a screenful and a margin', () => {
    expect(browserWindow(20_000, 2800, 300)).toMatchObject({ first: 96, end: 117 });
    expect(pickerPageSize(440)).toBe(10);
    expect(pickerPageSize(null)).toBe(5);
    expect(pickerPageSize(10)).toBe(1);
  });
});

describe('waveforms', () => {
  it('keeps twelve requests, the thirteenth evicting the first, and forgets a failed one', async () => {
    const cache = new WaveformCache();
    for (let i = 0; i < 13; i++) void cache.get(`/f${i}`, async () => ({ peaks: [i], durationMs: 1 }));
    expect(cache.has('/f0')).toBe(false);
    expect(cache.has('/f1')).toBe(true);
    const failed = cache.get('/bad', () => Promise.reject(new Error('x')));
    await expect(failed).rejects.toThrow('x');
    expect(cache.has('/bad')).toBe(false);
  });

  it('draws each of 300 columns of a 3-minute track from about 55 of 16,384 peaks', () => {
    const peaks = Array.from({ length: 16_384 }, (_, i) => i % 100);
    const columns = columnPeaks(peaks, 180_000, 0, 180_000, 300);
    expect(columns).toHaveLength(300);
    for (const c of columns) expect(c.count === 54 || c.count === 55 || c.count === 56).toBe(true);
    expect(columns.reduce((n, c) => n + c.count, 0)).toBe(16_384);
    expect(columnPeaks(peaks, 180_000, 0, 180_000 / 16_384, 300).every((c) => c.count === 1)).toBe(true);
  });

  it('fills buckets with the largest sample of all channels times 100', () => {
    const left = new Float32Array([0.1, -0.5, 0.2, 0.0]);
    const right = new Float32Array([0.3, 0.1, -0.9, 0.4]);
    expect(fillPeakBuckets([left, right], 2).map((v) => Math.round(v))).toEqual([50, 90]);
  });
});

describe('media pane rows', () => {
  const library = [
    item({ id: '1', title: 'Бета', artist: 'Я', durationMs: 3, sourceBitrateKbps: 128 }),
    item({ id: '2', title: 'Альфа', artist: 'Б', durationMs: 9, kind: 'jingle' }),
    item({ id: '3', title: 'Гамма', artist: 'А', durationMs: 5, sourceBitrateKbps: 320, album: 'Хиты' }),
  ];

  it.each<
    [string, Parameters<typeof paneRows>[1], Parameters<typeof paneRows>[2], Parameters<typeof paneRows>[3], string[]]
  >([
    ['by title', '', 'all', 'title', ['2', '1', '3']],
    ['by artist', '', 'all', 'artist', ['3', '2', '1']],
    ['by duration, longest first', '', 'all', 'duration', ['2', '3', '1']],
    ['by quality, missing bitrate last', '', 'all', 'quality', ['3', '1', '2']],
    ['jingles only', '', 'jingle', 'title', ['2']],
    ['searched in the album', 'хит', 'all', 'title', ['3']],
  ])('%s', (_n, search, kind, sort, ids) => {
    expect(paneRows(library, search, kind, sort).map((m) => m.id)).toEqual(ids);
  });

  it('gives the same rows typed key by key as searched at once, also after a key is taken back', () => {
    const many = Array.from({ length: 40 }, (_, i) =>
      item({
        id: `m${i}`,
        title: `Песня ${i}`,
        artist: i % 3 ? 'Кино' : 'Кинотеатр',
        kind: i % 4 ? 'music' : 'jingle',
      }),
    );
    const search = paneSearch(sortPaneItems(many, 'title'));
    let last: PaneMatch | null = null;
    const steps: [string, 'all' | 'jingle'][] = [
      ['к', 'all'],
      ['кин', 'all'],
      ['кинот', 'all'],
      ['кин', 'all'],
      ['кин', 'jingle'],
      ['кино 1', 'jingle'],
      ['', 'jingle'],
      ['песня 2', 'all'],
      ['', 'all'],
    ];
    for (const [text, kind] of steps) {
      last = searchPane(search, text, kind, last);
      expect(
        last.rows.map((m) => m.id),
        `${text}|${kind}`,
      ).toEqual(paneRows(many, text, kind, 'title').map((m) => m.id));
    }
    expect(searchPane(search, 'кинот', 'all', null).rows).toHaveLength(14);
  });

  it('reads the status line from the queue first, then the items', () => {
    const idle = { paused: false, activeKeys: [], queued: 0, completed: 0, failed: 0, failures: {} };
    const ready = [item({ analysisState: 'ready', durationMs: 1 })];
    expect(statusLine(ready, idle, 0)).toMatchObject({
      head: { text: 'База готова' },
      counts: '1/1',
      tail: { text: ' проанализировано' },
    });
    expect(statusLine(ready, idle, 4).tail).toEqual({ text: ' · кэш {0}', values: { 0: 4 } });
    expect(statusLine(ready, { ...idle, activeKeys: ['a', 'b'], queued: 3 }, 0)).toMatchObject({
      head: { text: 'Анализ: {0} файлов', values: { 0: 2 } },
      tail: { text: ' · очередь {0}', values: { 0: 3 } },
    });
    expect(statusLine([item({ availability: 'missing' })], { ...idle, paused: true }, 0)).toMatchObject({
      head: { text: 'Анализ на паузе' },
      missing: true,
    });
  });
});
