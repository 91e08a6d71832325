import { beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/language';
import {
  buildRouteReport,
  flattenReportText,
  formatProbeClock,
  formatProbeMs,
  formatUtcMoment,
  hopStatusLabel,
  isProbeActive,
  probePhaseText,
  routeObservation,
  routeReportFileName,
  withTxtExtension,
  type ProbeHop,
  type ProbeSession,
} from './routeReport';

export function hop(overrides: Partial<ProbeHop> = {}): ProbeHop {
  return {
    ttl: 1,
    addresses: ['10.0.0.1'],
    addressChanges: 0,
    sent: 10,
    received: 9,
    lost: 1,
    echoReplies: 0,
    localErrors: 0,
    lossPercent: 10,
    lastMs: 1.25,
    bestMs: 1,
    averageMs: 2,
    worstMs: 3,
    lastStatus: 'ttlExpired',
    lastStatusCode: null,
    ...overrides,
  };
}

export function session(overrides: Partial<ProbeSession> = {}): ProbeSession {
  return {
    sessionId: 7,
    phase: 'running',
    server: 'listen7',
    host: 'listen7.example',
    destinationIp: '203.0.113.5',
    startedAtMs: Date.UTC(2026, 0, 2, 3, 4, 5, 6),
    finishedAtMs: null,
    elapsedMs: 61_999,
    durationMs: 300_000,
    maxHops: 32,
    packetIntervalMs: 100,
    packetTimeoutMs: 1000,
    rounds: 3,
    destination: hop({ ttl: 128, echoReplies: 9, lastStatus: 'echoReply' }),
    hops: [hop(), hop({ ttl: 2, addresses: [], lastStatus: 'timeout', lossPercent: null })],
    error: null,
    ...overrides,
  };
}

beforeEach(() => setLanguage('ru'));

describe('probe texts and numbers', () => {
  it.each([
    [900_000, '15:00'],
    [61_999, '1:01'],
    [59_999, '0:59'],
    [3_600_000, '60:00'],
    [-5, '0:00'],
  ])('clock of %d ms is %s', (ms, text) => expect(formatProbeClock(ms)).toBe(text));

  it.each([
    [12, '12,0', '12.0'],
    [0.05, '0,1', '0.1'],
    [null, '—', '—'],
    [Number.NaN, '—', '—'],
    [Number.POSITIVE_INFINITY, '—', '—'],
  ])('milliseconds %s read %s in Russian and %s in English', (value, ru, en) => {
    expect(formatProbeMs(value)).toBe(ru);
    setLanguage('en');
    expect(formatProbeMs(value)).toBe(en);
  });

  it.each([
    ['resolving', true, 'Определение IPv4-адреса…'],
    ['running', true, 'Идёт проверка'],
    ['stopping', true, 'Остановка…'],
    ['stopped', false, 'Остановлено вручную'],
    ['completed', false, 'Проверка завершена'],
    ['error', false, 'Проверка прервана'],
    ['idle', false, 'Проверка ещё не запускалась'],
    [undefined, false, 'Проверка ещё не запускалась'],
  ])('phase %s: active %s, %s', (phase, active, text) => {
    expect(isProbeActive(phase)).toBe(active);
    expect(probePhaseText(phase)).toBe(text);
  });

  it.each([
    ['echoReply', null, 'Ответ Echo'],
    ['ttlExpired', null, 'Узел маршрута'],
    ['timeout', null, 'Нет ICMP-ответа'],
    ['localError', 10065, 'Ошибка Windows 10065'],
    ['localError', null, 'Ошибка Windows'],
    ['icmpError', 3, 'ICMP-код 3'],
    ['pending', null, 'Ожидание пробы'],
    ['strange', 1, 'Ожидание пробы'],
  ])('hop status %s/%s reads %s', (lastStatus, lastStatusCode, text) => {
    expect(hopStatusLabel({ lastStatus, lastStatusCode })).toBe(text);
  });

  it.each([
    [{ sent: 0, echoReplies: 0, lost: 0 }, 'Ещё нет'],
    [{ sent: 5, echoReplies: 0, lost: 5 }, 'Конечный сервер пока не прислал'],
    [{ sent: 5, echoReplies: 4, lost: 1 }, 'Часть ICMP-проб'],
    [{ sent: 5, echoReplies: 5, lost: 0 }, 'На полученной выборке'],
  ])('observation for %o', (counts, start) => {
    expect(routeObservation({ destination: hop(counts) })).toMatch(new RegExp(`^${start}`));
  });

  it('flattens control characters, formats moments and names the file', () => {
    expect(flattenReportText('a\tb\r\nc\u007f')).toBe('a b  c ');
    expect(formatUtcMoment(null)).toBe('—');
    expect(formatUtcMoment(Date.UTC(2026, 0, 2, 3, 4, 5, 6))).toBe('2026-01-02T03:04:05.006Z');
    expect(routeReportFileName(session())).toBe('Velvicast-network-listen7-2026-01-02T03-04-05-006Z.txt');
    expect(routeReportFileName(session({ startedAtMs: null }))).toBe('Velvicast-network-listen7-no-session.txt');
  });

  it.each([
    ['C:/r/report.txt', 'C:/r/report.txt'],
    ['C:/r/REPORT.TXT', 'C:/r/REPORT.TXT'],
    ['C:/r/report', 'C:/r/report.txt'],
    ['C:/r/report.txt.bak', 'C:/r/report.txt.bak.txt'],
  ])('save path %s becomes %s', (path, expected) => expect(withTxtExtension(path)).toBe(expected));
});

describe('route report', () => {
  const NOW = Date.UTC(2026, 0, 2, 4, 0, 0, 0);

  it('is CR LF lines ending with CR LF and 14 TAB fields on every table line', () => {
    const text = buildRouteReport(session({ host: 'evil\nhost\tname', error: 'bad\r\nthing' }), '1.0.0', NOW);
    expect(text.endsWith('\r\n')).toBe(true);
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const lines = text.split('\r\n');
    const table = lines.filter((line) => line.includes('\t'));
    expect(table).toHaveLength(5);
    for (const line of table) expect(line.split('\t')).toHaveLength(14);
    expect(lines[3]).toBe('Сервер: evil host name (listen7)');
    expect(lines).toContain('Ошибка: bad  thing');
  });

  it('has its lines in order with the session values', () => {
    const lines = buildRouteReport(session(), '1.0.0', NOW).split('\r\n');
    expect(lines.slice(0, 13)).toEqual([
      'Velvicast Zodudu 1.0.0 — диагностика маршрута IPv4 / ICMP',
      'Экспорт (UTC): 2026-01-02T04:00:00.000Z',
      'Сессия: 7',
      'Сервер: listen7.example (listen7)',
      'IPv4 на всю сессию: 203.0.113.5',
      'Начало (UTC): 2026-01-02T03:04:05.006Z',
      'Завершение (UTC): —',
      'Состояние: Идёт проверка',
      'Длительность: 1:01 из 5:00',
      'Завершённых обходов маршрута: 3',
      'Параметры: максимум 32 узла; интервал между запросами не менее 100 мс; ожидание ответа до 1000 мс; один запрос в полёте.',
      '',
      'КОНЕЧНЫЙ СЕРВЕР — отдельные запросы с TTL 128',
    ]);
    expect(lines[13].split('\t')[0]).toBe('TTL');
    expect(lines[14].split('\t')).toEqual([
      '128 / цель',
      '10.0.0.1',
      '10,0',
      '10',
      '9',
      '1',
      '1,3',
      '1,0',
      '2,0',
      '3,0',
      '0',
      '9',
      '0',
      'Ответ Echo',
    ]);
    expect(lines[16]).toBe('МАРШРУТ — повторные запросы с возрастающим TTL');
    expect(lines[18].split('\t').slice(0, 3)).toEqual(['1', '10.0.0.1', '10,0']);
    expect(lines[19].split('\t').slice(0, 3)).toEqual(['2', '*', '—']);
    expect(lines[21]).toMatch(/^Наблюдение: Часть ICMP-проб/);
    expect(lines.at(-3)).toMatch(/^Справка Velvicast: https:\/\//);
    expect(lines.at(-2)).toMatch(/^WinMTR: https:\/\//);
  });

  it('says so when no hop was tested and leaves the unknown address untranslated', () => {
    setLanguage('en');
    const lines = buildRouteReport(session({ hops: [], destinationIp: null }), 'версия не определена', NOW).split(
      '\r\n',
    );
    expect(lines[0]).toBe('Velvicast Zodudu версия не определена — IPv4 / ICMP route diagnostics');
    expect(lines[4]).toMatch(/не определён$/);
    expect(lines[18]).toBe('No hops have been tested yet.');
    expect(lines[13].split('\t')[0]).toBe('TTL');
  });
});
