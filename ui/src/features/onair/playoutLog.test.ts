import { describe, expect, it, vi } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import {
  PLAYOUT_LOG_LIMIT,
  exportPlayoutCsv,
  playoutCsv,
  playoutCsvFileName,
  playoutEntry,
  prependPlay,
  readPlayoutLog,
  todaySummary,
  type CsvExportDeps,
  type PlayoutLogEntry,
} from './playoutLog';

const media = (extra: Partial<MediaItem> = {}): MediaItem => ({
  id: 'm',
  path: '/music/a.wav',
  nativePath: '/music/a.wav',
  title: 'Song',
  artist: 'Artist',
  durationMs: 180_000,
  codec: 'WAV',
  kind: 'music',
  ...extra,
});

const entry = (i: number, extra: Partial<PlayoutLogEntry> = {}): PlayoutLogEntry => ({
  id: `e${i}`,
  startedAt: new Date(Date.UTC(2026, 11, 16, 8, 0, i)).toISOString(),
  kind: 'track',
  artist: 'A',
  title: `T${i}`,
  durationMs: 1000,
  source: 'Эфирный плейлист',
  ...extra,
});

describe('playout log', () => {
  it('keeps the newest 2,000 starts: the 2,001st drops the oldest', () => {
    let log: PlayoutLogEntry[] = [];
    for (let i = 0; i < PLAYOUT_LOG_LIMIT; i++) log = prependPlay(log, entry(i));
    expect(log).toHaveLength(2000);
    log = prependPlay(log, entry(2000));
    expect(log).toHaveLength(2000);
    expect(log[0].id).toBe('e2000');
    expect(log.at(-1)!.id).toBe('e1');
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"id":1}'],
    ['absent', null],
  ])('reads a stored value that is %s as empty', (_name, stored) => {
    expect(readPlayoutLog(stored)).toEqual([]);
  });

  it('reads back what was stored, skipping damaged elements and cutting at 2,000', () => {
    const stored = [entry(1), { kind: 'radio', startedAt: 'x' }, 7, entry(2, { path: '/m/b.wav' })];
    expect(readPlayoutLog(JSON.stringify(stored))).toEqual([entry(1), entry(2, { path: '/m/b.wav' })]);
    const many = Array.from({ length: 2100 }, (_, i) => entry(i));
    expect(readPlayoutLog(JSON.stringify(many))).toHaveLength(2000);
  });

  it('records the media duration and path, without a path for a file that has none', () => {
    const at = Date.UTC(2026, 11, 16, 7, 30, 0);
    expect(playoutEntry(media(), 'cart', 'Быстрый джингл F1', at, 'id1')).toEqual({
      id: 'id1',
      startedAt: '2026-12-16T07:30:00.000Z',
      kind: 'cart',
      artist: 'Artist',
      title: 'Song',
      durationMs: 180_000,
      path: '/music/a.wav',
      source: 'Быстрый джингл F1',
    });
    expect('path' in playoutEntry(media({ nativePath: undefined }), 'track', 's', at)).toBe(false);
  });
});

describe('CSV export text', () => {
  it('is a BOM, a header and one CR LF separated line per entry, every cell quoted, ";" between', () => {
    const csv = playoutCsv([
      entry(2, { path: 'C:\\Music\\b.mp3' }),
      entry(1, { kind: 'cart', artist: '', title: 'ID', durationMs: 3000 }),
    ]);
    const bytes = new TextEncoder().encode(csv);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(csv.slice(1).split('\r\n')).toEqual([
      '"Время";"Тип";"Исполнитель";"Название";"Длительность, мс";"Источник";"Файл"',
      '"2026-12-16T08:00:02.000Z";"track";"A";"T2";"1000";"Эфирный плейлист";"C:\\Music\\b.mp3"',
      '"2026-12-16T08:00:01.000Z";"cart";"";"ID";"3000";"Эфирный плейлист";""',
    ]);
    expect(csv.endsWith('\r\n')).toBe(false);
    expect(csv.replace(/\r\n/g, '').includes('\n')).toBe(false);
  });

  it('keeps a title with a quote, a semicolon and a line break in one cell, the quote doubled', () => {
    const csv = playoutCsv([entry(1, { title: 'Say "hi"; now\nplease' })]);
    const line = csv.split('\r\n')[1];
    expect(line).toContain('"Say ""hi""; now\nplease"');
    expect(line.split('";"')).toHaveLength(7);
  });

  it('writes the header in the interface language', () => {
    const en: Record<string, string> = { Время: 'Time', Тип: 'Type' };
    expect(playoutCsv([], (s) => en[s] ?? s).slice(1)).toMatch(/^"Time";"Type";"Исполнитель"/);
  });

  it('is named with the UTC date', () => {
    expect(playoutCsvFileName(new Date(Date.UTC(2026, 0, 5, 23, 59)))).toBe('Velvicast эфир 2026-01-05.csv');
  });
});

describe('report summary', () => {
  it('counts the starts of the local day: tracks, jingles with inserts, total material', () => {
    const now = new Date(2026, 11, 16, 12, 0, 0);
    const at = (h: number, d = 16) => new Date(2026, 11, d, h, 0, 0).toISOString();
    const log = [
      entry(1, { startedAt: at(11), durationMs: 200_000 }),
      entry(2, { startedAt: at(10), kind: 'cart', durationMs: 5_000 }),
      entry(3, { startedAt: at(9), kind: 'overlay', durationMs: 4_000 }),
      entry(4, { startedAt: at(8), kind: 'loop', durationMs: 60_000 }),
      entry(5, { startedAt: at(23, 15), durationMs: 999_000 }),
      entry(6, { startedAt: 'garbage' }),
    ];
    expect(todaySummary(log, now)).toEqual({ count: 4, tracks: 1, inserts: 2, totalMs: 269_000 });
  });
});

describe('CSV export', () => {
  const deps = (over: Partial<CsvExportDeps> = {}): CsvExportDeps => ({
    desktop: true,
    log: () => [entry(1)],
    t: (s) => s,
    now: () => new Date(Date.UTC(2026, 11, 16)),
    save: vi.fn(async () => '/tmp/report.csv'),
    write: vi.fn(async () => undefined),
    showError: vi.fn(),
    clearError: vi.fn(),
    ...over,
  });

  it('asks for the file with the dated name and the CSV filter, writes the text and clears the banner', async () => {
    const d = deps();
    await exportPlayoutCsv(d);
    expect(d.save).toHaveBeenCalledWith({
      defaultPath: 'Velvicast эфир 2026-12-16.csv',
      filters: [{ name: 'Отчёт CSV', extensions: ['csv'] }],
    });
    expect(d.write).toHaveBeenCalledWith('/tmp/report.csv', playoutCsv([entry(1)]));
    expect(d.clearError).toHaveBeenCalled();
  });

  it.each([
    ['outside the desktop program', { desktop: false }, 'Экспорт отчёта доступен в Windows EXE.'],
    ['with an empty log', { log: () => [] }, 'Журнал эфира пока пуст.'],
  ])('refuses %s', async (_name, over, text) => {
    const d = deps(over);
    await exportPlayoutCsv(d);
    expect(d.showError).toHaveBeenCalledWith(text);
    expect(d.save).not.toHaveBeenCalled();
  });

  it('ends silently when the save dialog is cancelled', async () => {
    const d = deps({ save: vi.fn(async () => null) });
    await exportPlayoutCsv(d);
    expect(d.write).not.toHaveBeenCalled();
    expect(d.showError).not.toHaveBeenCalled();
  });

  it('shows a failed write with its cause', async () => {
    const d = deps({ write: vi.fn(async () => Promise.reject('Отказано в доступе')) });
    await exportPlayoutCsv(d);
    expect(d.showError).toHaveBeenCalledWith('Не удалось экспортировать отчёт: {0}', { 0: 'Отказано в доступе' });
    expect(d.clearError).not.toHaveBeenCalled();
  });
});
