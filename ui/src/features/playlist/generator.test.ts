import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import { DEFAULT_ROTATION_RULES } from '../rotation/rotation';
import {
  generatePlaylist,
  previewRows,
  readGeneratorTemplate,
  type GeneratorRequest,
  type GeneratorTemplate,
} from './generator';

const track = (i: number, over: Partial<MediaItem> = {}): MediaItem => ({
  id: `m${i}`,
  path: `t${i}.mp3`,
  nativePath: `/music/${i % 3 === 0 ? 'retro' : 'hits'}/t${i}.mp3`,
  title: `Song ${i}`,
  artist: `Artist ${i % 17}`,
  album: `Album ${i % 29}`,
  durationMs: 150_000 + ((i * 7919) % 120_000),
  codec: 'MP3',
  kind: 'music',
  tags: i % 2 === 0 ? ['хит'] : ['Медленная'],
  ...over,
});

const catalog = Array.from({ length: 400 }, (_, i) => track(i));

const template = (over: Partial<GeneratorTemplate> = {}): GeneratorTemplate => ({
  title: 'T',
  date: '2026-12-15',
  startTime: '06:00',
  hours: 3,
  seed: 'seed-1',
  rules: { ...DEFAULT_ROTATION_RULES },
  categories: [
    { name: 'Хит', tags: ['ХИТ'], excludeTags: [], folder: '' },
    { name: 'Медленная', tags: [], excludeTags: ['хит'], folder: '' },
  ],
  ...over,
});

const request = (over: Partial<GeneratorTemplate> = {}, media = catalog): GeneratorRequest => ({
  language: 'ru',
  options: template(over),
  history: [],
  reservations: [],
  media,
});

describe('generatePlaylist', () => {
  it('gives the same list and starts for the same template and seed (pinned)', () => {
    const a = generatePlaylist(request());
    const b = generatePlaylist(request());
    expect(b).toEqual(a);
    expect(a.entries.slice(0, 6).map((e) => e.media.id)).toEqual(GOLDEN_IDS);
    expect(a.starts.slice(0, 6).map((s) => s - a.starts[0])).toEqual(GOLDEN_OFFSETS);
    expect(a.entries[0].id).toBe('generated-seed-1-1');
    expect(a.complete).toBe(true);
    const other = generatePlaylist(request({ seed: 'seed-2' }));
    expect(other.entries.map((e) => e.media.id)).not.toEqual(a.entries.map((e) => e.media.id));
  });

  it('follows the category pattern and keeps artists 30 minutes apart', () => {
    const r = generatePlaylist(request());
    r.entries.forEach((e, i) => expect(e.media.tags).toEqual(i % 2 === 0 ? ['хит'] : ['Медленная']));
    const lastByArtist = new Map<string, number>();
    r.entries.forEach((e, i) => {
      const last = lastByArtist.get(e.media.artist);
      if (last !== undefined) expect(r.starts[i] - last).toBeGreaterThanOrEqual(30 * 60_000);
      lastByArtist.set(e.media.artist, r.starts[i]);
    });
    // Each start is the previous one plus its length minus the overlap written into the previous row.
    for (let i = 1; i < r.entries.length; i++) {
      const prev = r.entries[i - 1];
      expect(r.starts[i]).toBe(r.starts[i - 1] + (prev.cueOutMs! - prev.cueInMs!) - prev.overlapNextMs!);
    }
  });

  it('stops with a counted warning when two artists cannot fill 30-minute separation', () => {
    const media = Array.from({ length: 6 }, (_, i) =>
      track(i, { artist: `A${i % 2}`, durationMs: 240_000, tags: [], album: undefined }),
    );
    const r = generatePlaylist(
      request({ categories: [{ name: 'Все', tags: [], excludeTags: [], folder: '' }] }, media),
    );
    expect(r.complete).toBe(false);
    expect(r.warnings).toHaveLength(1);
    expect(r.warnings[0]).toMatch(
      /^Позиция 3, «Все»: повтор исполнителя: 6; повтор песни: \d+\. Правила не ослаблялись/,
    );
  });

  it.each<[string, Partial<MediaItem>, number, RegExp]>([
    [
      'only sub-second candidates',
      { durationMs: 1200, defaultCueOutMs: 500 },
      30,
      /нет треков с допустимыми границами/,
    ],
    ['no artist under an artist rule', { artist: '' }, 30, /не хватает тегов для проверки: 1/],
    ['no music behind the filter', { kind: 'jingle' }, 30, /нет доступной музыки по фильтрам/],
  ])('reports %s', (_name, over, artistMinutes, text) => {
    const r = generatePlaylist(
      request(
        {
          rules: { artistMinutes, songMinutes: 0, albumMinutes: 0 },
          categories: [{ name: 'X', tags: [], excludeTags: [], folder: '' }],
        },
        [track(1, over)],
      ),
    );
    expect(r.entries).toHaveLength(0);
    expect(r.warnings[0]).toMatch(text);
  });

  it('lets an item without artist through when the artist rule is off', () => {
    const r = generatePlaylist(
      request(
        {
          hours: 0.25,
          rules: { artistMinutes: 0, songMinutes: 0, albumMinutes: 0 },
          categories: [{ name: 'X', tags: [], excludeTags: [], folder: '' }],
        },
        [track(1, { artist: '' })],
      ),
    );
    expect(r.entries.length).toBeGreaterThan(0);
  });

  it('counts a last song ending 95 s late as complete with its excess', () => {
    const media = [track(1, { durationMs: 3_695_000, defaultOverlapMs: 0 })];
    const r = generatePlaylist(
      request({ hours: 1, categories: [{ name: 'X', tags: [], excludeTags: [], folder: '' }] }, media),
    );
    expect(r.complete).toBe(true);
    expect(r.warnings).toEqual(['Последняя песня доиграет за пределами интервала: +95 сек. Она не обрезана.']);
  });

  it.each([
    [{ hours: 0.1 }, 'Укажите дату, время и длительность от 15 минут до 48 часов.'],
    [{ date: '2026-02-29' }, 'Такой даты нет в календаре.'],
    [{ categories: [] }, 'Добавьте от 1 до 48 позиций шаблона.'],
  ])('refuses %j', (over, text) => {
    expect(() => generatePlaylist(request(over as Partial<GeneratorTemplate>))).toThrow(text);
  });

  it('answers in English when asked', () => {
    expect(() => generatePlaylist({ ...request({ date: '2026-02-29' }), language: 'en' })).toThrow(
      'This date does not exist in the calendar.',
    );
  });

  it('honours history: a song played just before the start is not repeated', () => {
    const media = [track(1, { artist: 'Solo' }), track(2, { artist: 'Other' })];
    const start = new Date(2026, 11, 15, 6, 0).getTime();
    const r = generatePlaylist({
      ...request({ hours: 0.25, categories: [{ name: 'X', tags: [], excludeTags: [], folder: '' }] }, media),
      history: [{ at: start - 60_000, song: '', album: '', artists: ['solo'] }],
    });
    expect(r.entries[0].media.artist).toBe('Other');
  });
});

describe('generatePlaylist with past and planned plays', () => {
  const start = new Date(2026, 11, 15, 6, 0).getTime();
  // Artist 4 played ten minutes before the start; artist 5 and one song of artist 11 planned by a
  // scheduled draft forty minutes in.
  const history = [{ at: start - 10 * 60_000, song: '', album: '', artists: ['artist 4'] }];
  const reservations = [
    { at: start + 40 * 60_000, song: '', album: '', artists: ['artist 5'] },
    { at: start + 40 * 60_000, song: 'artist 11\u001fsong 28', album: '', artists: ['artist 11'], entryId: 'd-1' },
  ];

  it('keeps the pinned list for the same template, seed, history and reservations', () => {
    const a = generatePlaylist({ ...request(), history, reservations });
    expect(generatePlaylist({ ...request(), history, reservations })).toEqual(a);
    expect(a.entries.slice(0, 6).map((e) => e.media.id)).toEqual(GOLDEN_IDS_PLANNED);
    expect(a.starts.slice(0, 6).map((s) => s - a.starts[0])).toEqual(GOLDEN_OFFSETS_PLANNED);
    expect(a.entries.map((e) => e.media.id)).not.toEqual(generatePlaylist(request()).entries.map((e) => e.media.id));
  });

  it('keeps every artist 30 minutes from a past or planned play of the same artist', () => {
    const r = generatePlaylist({ ...request(), history, reservations });
    const events = [...history, ...reservations];
    r.entries.forEach((e, i) => {
      for (const event of events)
        if (event.artists.includes(e.media.artist.toLowerCase()))
          expect(Math.abs(r.starts[i] - event.at)).toBeGreaterThanOrEqual(30 * 60_000);
    });
    expect(r.entries.some((e) => e.media.artist === 'Artist 5')).toBe(true);
  });
});

describe('previewRows', () => {
  it('lists the first 150 rows with their local start and artist — title, and says when there are more', () => {
    const long = generatePlaylist(request({ hours: 12, rules: { artistMinutes: 0, songMinutes: 0, albumMinutes: 0 } }));
    expect(long.entries.length).toBeGreaterThan(150);
    const preview = previewRows(long);
    expect(preview.more).toBe(true);
    expect(preview.rows).toHaveLength(150);
    expect(preview.rows[0].start).toBe('06:00');
    expect(preview.rows[0].label).toBe(`${long.entries[0].media.artist} — ${long.entries[0].media.title}`);
    const at = new Date(long.starts[149]);
    expect(preview.rows[149].start).toBe(
      `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`,
    );
    const short = previewRows(generatePlaylist(request({ hours: 0.5 })));
    expect(short.more).toBe(false);
    expect(short.rows.length).toBeGreaterThan(0);
  });
});

describe('readGeneratorTemplate', () => {
  it('applies the limits and ignores a template without categories', () => {
    const t = readGeneratorTemplate(
      JSON.stringify({
        title: 'Ночь',
        startTime: '25:00',
        hours: 100,
        rules: { artistMinutes: -5 },
        categories: [{ tags: ['a', 1] }],
      }),
      '2026-12-16',
      's',
    );
    expect(t).toMatchObject({ title: 'Ночь', startTime: '00:00', hours: 48, date: '2026-12-16', seed: 's' });
    expect(t.rules).toEqual({ artistMinutes: 0, songMinutes: 120, albumMinutes: 0 });
    expect(t.categories).toEqual([{ name: 'Музыка', tags: ['a'], excludeTags: [], folder: '' }]);
    expect(readGeneratorTemplate(JSON.stringify({ title: 'x', categories: [] }), 'd', 's').title).toBe(
      'Завтрашний плейлист',
    );
  });
});

const GOLDEN_IDS = ['m378', 'm27', 'm22', 'm307', 'm220', 'm63'];
const GOLDEN_OFFSETS = [0, 262_482, 505_395, 708_713, 888_946, 1_100_226];
const GOLDEN_IDS_PLANNED = ['m78', 'm57', 'm32', 'm201', 'm224', 'm399'];
const GOLDEN_OFFSETS_PLANNED = [0, 166_782, 407_265, 569_773, 750_592, 993_548];
