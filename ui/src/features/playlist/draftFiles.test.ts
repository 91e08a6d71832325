import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import {
  draftFileName,
  newDraft,
  parseDraft,
  readRecentPlaylists,
  recordRecentPlaylist,
  serializeDraft,
  writeM3u8,
  RECENT_STORAGE_KEY,
  type PreparationPlaylist,
} from './draftFiles';

const media = (over: Partial<MediaItem> = {}): MediaItem => ({
  id: 'm1',
  path: 'song.mp3',
  title: 'Song',
  artist: 'Artist',
  durationMs: 200_000,
  codec: 'MP3',
  kind: 'music',
  nativePath: '/music/song.mp3',
  ...over,
});

const draftText = (entries: unknown[], over: Record<string, unknown> = {}) =>
  JSON.stringify({ version: 1, title: 'Утро', plannedDate: '2026-12-15', entries, ...over });

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

describe('parseDraft', () => {
  const track = { id: 'a', kind: 'track', media: media() };
  it.each<[string, unknown[], Record<string, unknown>]>([
    ['two entries sharing an id', [track, { ...track }], {}],
    ['an overlay ducking above 0 dB', [{ id: 'o', kind: 'overlay', media: media(), duckingDb: 3 }], {}],
    [
      'an overlay anchor with an empty track id',
      [{ id: 'o', kind: 'overlay', media: media(), duckingDb: -10, start: { trackId: '', offsetMs: 0 } }],
      {},
    ],
    ['a negative cue', [{ ...track, cueInMs: -1 }], {}],
    ['a pause without a length', [{ id: 'p', kind: 'pause' }], {}],
    ['a time marker with a one-digit hour', [{ id: 't', kind: 'time-marker', at: '7:00', mode: 'soft' }], {}],
    ['an unknown kind', [{ id: 'x', kind: 'jingle' }], {}],
    ['a track with broken media', [{ id: 'a', kind: 'track', media: { ...media(), codec: 'XYZ' } }], {}],
    ['version 2', [], { version: 2 }],
    ['a date without leading zeros', [], { plannedDate: '2026-1-5' }],
    [
      'more than 20,000 entries',
      Array.from({ length: 20_001 }, (_, i) => ({ id: `p${i}`, kind: 'pause', durationMs: 1 })),
      {},
    ],
  ])('refuses %s', (_name, entries, over) => {
    expect(parseDraft(draftText(entries, over))).toBeNull();
  });

  it('refuses text that is not JSON', () => {
    expect(parseDraft('{')).toBeNull();
  });

  it('fills the planned time and save time, cuts the title and normalises cues', () => {
    const draft = parseDraft(
      draftText(
        [
          {
            ...track,
            cueInMs: 0,
            cueOutMs: 0,
            media: media({ audibleEndMs: 195_000, sourceBitrateKbps: null as unknown as number }),
          },
          { id: 'm', kind: 'time-marker', at: '07:00:00', mode: 'hard' },
        ],
        { title: 'я'.repeat(170), plannedTime: '24:00' },
      ),
    )!;
    expect(draft.plannedTime).toBe('00:00');
    expect(draft.savedAt).toBe('1970-01-01T00:00:00.000Z');
    expect(draft.title).toHaveLength(160);
    const first = draft.entries[0] as Extract<PlaylistEntry, { kind: 'track' }>;
    expect(first.cueOutMs).toBe(195_000);
    expect('sourceBitrateKbps' in first.media).toBe(false);
  });

  it('reads back what it writes, without covers, waveforms or web sources', () => {
    const draft: PreparationPlaylist = {
      ...newDraft(new Date(2026, 11, 31, 23, 30)),
      entries: [
        { id: 'a', kind: 'track', media: media({ coverDataUrl: 'data:image/png;base64,AA==', waveformPeaks: [1, 2] }) },
        { id: 'w', kind: 'track', media: media({ id: 'w', nativePath: undefined, sourceUrl: 'https://x' }) },
      ],
    };
    expect(draft.plannedDate).toBe('2027-01-01');
    const text = serializeDraft(draft);
    expect(text).toContain('\n  "version": 1');
    const back = parseDraft(text)!;
    const [a, w] = back.entries as Extract<PlaylistEntry, { kind: 'track' }>[];
    expect(a.media.coverDataUrl).toBeUndefined();
    expect(a.media.waveformPeaks).toBeUndefined();
    expect(w.media.sourceUrl).toBeUndefined();
    expect(w.media.analysisState).toBe('error');
    expect(parseDraft(serializeDraft(back))).toEqual(back);
  });
});

describe('draftFileName', () => {
  it.each([
    ['Эфир: утро?', '2026-12-15', undefined, 'Эфир утро 2026-12-15.vlvcdraft'],
    ['con', '2026-12-15', undefined, '_con 2026-12-15.vlvcdraft'],
    ['LPT9.old', '2026-12-15', undefined, '_LPT9.old 2026-12-15.vlvcdraft'],
    ['COM10', '2026-12-15', undefined, 'COM10 2026-12-15.vlvcdraft'],
    ['  <>|*  ', '2026/12/15 extra', undefined, 'Playlist 20261215.vlvcdraft'],
    ['Ночь...  ', '2026-12-15', 'm3u8', 'Ночь 2026-12-15.m3u8'],
    ['a\tb\u0007c\nd', '2026-12-15', undefined, 'a b c d 2026-12-15.vlvcdraft'],
    ['ж'.repeat(120), '1', undefined, `${'ж'.repeat(100)} 1.vlvcdraft`],
  ])('%j on %j gives %j', (title, date, ext, expected) => {
    expect(draftFileName(title, date, ext)).toBe(expected);
  });
});

describe('writeM3u8', () => {
  it('writes local tracks and loops only, CR LF after every line', () => {
    const entries: PlaylistEntry[] = [
      { id: '1', kind: 'track', media: media({ durationMs: 180_499, artist: 'A\r\nB', title: 'Т\nитл' }) },
      { id: '2', kind: 'pause', durationMs: 5000 },
      { id: '3', kind: 'loop', media: media({ nativePath: 'C:\\Beds\\bed.wav', durationMs: 1500 }) },
      { id: '4', kind: 'track', media: media({ nativePath: undefined }) },
      { id: '5', kind: 'overlay', media: media(), duckingDb: -10 },
    ];
    const bytes = new TextEncoder().encode(writeM3u8(entries));
    const expected = new TextEncoder().encode(
      '#EXTM3U\r\n#EXTINF:180,A B - Т итл\r\n/music/song.mp3\r\n#EXTINF:2,Artist - Song\r\nC:\\Beds\\bed.wav\r\n',
    );
    expect(Array.from(bytes)).toEqual(Array.from(expected));
  });

  it('is the header alone for a pause and a stop', () => {
    expect(
      writeM3u8([
        { id: 'p', kind: 'pause', durationMs: 1 },
        { id: 's', kind: 'stop', fadeMs: 0 },
      ]),
    ).toBe('#EXTM3U\r\n');
  });
});

describe('recent playlists', () => {
  const draft = (title: string, count: number): PreparationPlaylist => ({
    ...newDraft(),
    title,
    entries: Array.from({ length: count }, (_, i) => ({ id: `p${i}`, kind: 'pause', durationMs: 1 })),
  });

  it('keeps one entry per path at the front and tells open views', () => {
    const storage = new MemoryStorage();
    const events: string[] = [];
    const target = new EventTarget();
    target.addEventListener('vlvc-playlist-library-changed', (e) => events.push(e.type));
    recordRecentPlaylist(storage, 'C:/P/a.vlvcdraft', draft('A', 1), target);
    recordRecentPlaylist(storage, 'C:/P/b.vlvcdraft', draft('  ', 2), target);
    const list = recordRecentPlaylist(storage, 'c:\\p\\A.VLVCDRAFT', draft('A2', 3), target);
    expect(list.map((e) => [e.title, e.count])).toEqual([
      ['A2', 3],
      ['Плейлист', 2],
    ]);
    expect(readRecentPlaylists(storage)).toEqual(list);
    expect(events).toHaveLength(3);
  });

  it('drops invalid and repeated entries when read', () => {
    const storage = new MemoryStorage();
    const ok = { path: '/x/a.vlvcdraft', title: 't', plannedDate: 'd', updatedAt: 'u', count: 1 };
    storage.setItem(
      RECENT_STORAGE_KEY,
      JSON.stringify([
        ok,
        { ...ok, title: 'dup' },
        { ...ok, path: '/x/b.m3u8' },
        { ...ok, path: '/c.vlvcdraft', count: 1.5 },
        7,
      ]),
    );
    expect(readRecentPlaylists(storage)).toEqual([ok]);
    storage.setItem(RECENT_STORAGE_KEY, 'nope');
    expect(readRecentPlaylists(storage)).toEqual([]);
  });
});
