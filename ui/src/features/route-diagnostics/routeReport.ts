// Route-probe session records, their texts and the plain-text support report (CR LF lines, TAB-separated
// table fields, control characters of outside values flattened to spaces).
// Contract: ProbeSession, ProbeHop, ProbeServerId, PROBE_SERVERS, PROBE_HOSTS, isProbeActive,
// probePhaseText, PHASE_TEXTS, hopStatusLabel, routeObservation, formatProbeClock, formatProbeMs,
// flattenReportText, formatUtcMoment, buildRouteReport, routeReportFileName, withTxtExtension.
import { t } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import { broadcastErrorsHelpUrl, serviceDomain, supportContactUrl, winMtrProjectUrl } from '../../shared/serviceConfig';

export type ProbeServerId = 'live1' | 'live2' | 'listen1' | 'listen2' | 'listen6' | 'listen7' | 'listen8' | 'listen9';

export interface ProbeHop {
  ttl: number;
  addresses: string[];
  addressChanges: number;
  sent: number;
  received: number;
  lost: number;
  echoReplies: number;
  localErrors: number;
  lossPercent: number | null;
  lastMs: number | null;
  bestMs: number | null;
  averageMs: number | null;
  worstMs: number | null;
  lastStatus: string;
  lastStatusCode: number | null;
}

export interface ProbeSession {
  sessionId: number;
  phase: string;
  server: string;
  host: string;
  destinationIp: string | null;
  startedAtMs: number | null;
  finishedAtMs: number | null;
  elapsedMs: number;
  durationMs: number;
  maxHops: number;
  packetIntervalMs: number;
  packetTimeoutMs: number;
  rounds: number;
  destination: ProbeHop;
  hops: ProbeHop[];
  error: string | null;
}

// Offered servers in their order; the Listen labels are shown as written in both languages.
export const PROBE_SERVERS: readonly { server: ProbeServerId; group: string; label: string; translated: boolean }[] = [
  { server: 'live1', group: 'Серверы вещания', label: 'LIVE 1 · для всех стран', translated: true },
  { server: 'live2', group: 'Серверы вещания', label: 'LIVE 2 · для вещания из РФ', translated: true },
  { server: 'listen1', group: 'Серверы прослушивания', label: 'Listen 1 · NL', translated: false },
  { server: 'listen2', group: 'Серверы прослушивания', label: 'Listen 2 · NL', translated: false },
  { server: 'listen6', group: 'Серверы прослушивания', label: 'Listen 6 · NL', translated: false },
  { server: 'listen7', group: 'Серверы прослушивания', label: 'Listen 7 · RU', translated: false },
  { server: 'listen8', group: 'Серверы прослушивания', label: 'Listen 8 · RU', translated: false },
  { server: 'listen9', group: 'Серверы прослушивания', label: 'Listen 9 · RU', translated: false },
];

// The hosts that the native probe resolves for each server.
export const PROBE_HOSTS: Readonly<Record<ProbeServerId, string>> = {
  live1: `live1.${serviceDomain}`,
  live2: `live2.${serviceDomain}`,
  listen1: `listen1.${serviceDomain}`,
  listen2: `listen2.${serviceDomain}`,
  listen6: `listen6.${serviceDomain}`,
  listen7: `listen7.${serviceDomain}`,
  listen8: `listen8.${serviceDomain}`,
  listen9: `listen9.${serviceDomain}`,
};

export function isProbeServer(value: unknown): value is ProbeServerId {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(PROBE_HOSTS, value);
}

export function isProbeActive(phase: unknown): boolean {
  return phase === 'resolving' || phase === 'running' || phase === 'stopping';
}

export const PHASE_TEXTS: Readonly<Record<string, string>> = {
  resolving: 'Определение IPv4-адреса…',
  running: 'Идёт проверка',
  stopping: 'Остановка…',
  stopped: 'Остановлено вручную',
  completed: 'Проверка завершена',
  error: 'Проверка прервана',
};
export const PHASE_NOT_STARTED = 'Проверка ещё не запускалась';

// The Russian text of a phase; callers translate it when they show it.
export function probePhaseText(phase: unknown): string {
  return typeof phase === 'string' && Object.prototype.hasOwnProperty.call(PHASE_TEXTS, phase)
    ? PHASE_TEXTS[phase]
    : PHASE_NOT_STARTED;
}

export const HOP_STATUS_TEXTS = {
  echoReply: 'Ответ Echo',
  ttlExpired: 'Узел маршрута',
  timeout: 'Нет ICMP-ответа',
  localError: 'Ошибка Windows {0}',
  icmpError: 'ICMP-код {0}',
  pending: 'Ожидание пробы',
} as const;

// The hop's status, translated, with its code filled in (or left out when there is none).
export function hopStatusLabel(hop: Pick<ProbeHop, 'lastStatus' | 'lastStatusCode'>): string {
  const code = hop.lastStatusCode ?? '';
  switch (hop.lastStatus) {
    case 'echoReply':
      return t(HOP_STATUS_TEXTS.echoReply);
    case 'ttlExpired':
      return t(HOP_STATUS_TEXTS.ttlExpired);
    case 'timeout':
      return t(HOP_STATUS_TEXTS.timeout);
    case 'localError':
      return t(HOP_STATUS_TEXTS.localError, { 0: code }).trim();
    case 'icmpError':
      return t(HOP_STATUS_TEXTS.icmpError, { 0: code }).trim();
    default:
      return t(HOP_STATUS_TEXTS.pending);
  }
}

export const OBSERVATION_TEXTS = {
  nothingSent: 'Ещё нет отправленных ICMP-проб к конечному серверу.',
  noEcho:
    'Конечный сервер пока не прислал Echo-ответов. ICMP может фильтроваться; доступность аудиопотока по TCP проверяется отдельно.',
  someLost:
    'Часть ICMP-проб к конечному серверу осталась без ответа. Это повод проверить связь, но не измерение потерь аудиопотока по TCP.',
  answering:
    'На полученной выборке конечный сервер отвечает. Отсутствие ICMP-ответов промежуточных узлов само по себе не доказывает потери аудиопотока.',
} as const;

// The Russian observation sentence for the destination statistics.
export function routeObservation(session: Pick<ProbeSession, 'destination'>): string {
  const d = session.destination;
  if (d.sent === 0) return OBSERVATION_TEXTS.nothingSent;
  if (d.echoReplies === 0) return OBSERVATION_TEXTS.noEcho;
  if (d.lost > 0) return OBSERVATION_TEXTS.someLost;
  return OBSERVATION_TEXTS.answering;
}

export function formatProbeClock(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const rest = seconds % 60;
  return `${Math.floor(seconds / 60)}:${rest < 10 ? '0' : ''}${rest}`;
}

export function formatProbeMs(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  return formatDecimal(value, 1);
}

export function flattenReportText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f]/g, ' ');
}

export function formatUtcMoment(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '—';
  return new Date(ms).toISOString();
}

export function routeReportFileName(session: Pick<ProbeSession, 'server' | 'startedAtMs'>): string {
  const stamp =
    session.startedAtMs === null || session.startedAtMs === undefined
      ? 'no-session'
      : new Date(session.startedAtMs).toISOString().replace(/[:.]/g, '-');
  return `Velvicast-network-${session.server}-${stamp}.txt`;
}

export function withTxtExtension(path: string): string {
  return /\.txt$/i.test(path) ? path : `${path}.txt`;
}

export const HELP_LINE = `Справка Velvicast: ${broadcastErrorsHelpUrl}`;
export const SUPPORT_FAILURE = `Не удалось открыть браузер. Адрес поддержки: ${supportContactUrl}. Прикрепите сохранённый TXT вручную.`;
export const VERSION_UNKNOWN = 'версия не определена';
const IP_UNKNOWN = 'не определён';

function headerLine(): string {
  return [
    'TTL',
    t('Адреса узла'),
    t('Без ответа %'),
    t('Отпр.'),
    t('Ответы'),
    t('Без ответа'),
    t('Последн. мс'),
    t('Мин. мс'),
    t('Сред. мс'),
    t('Макс. мс'),
    t('Смен адреса'),
    t('Echo цели'),
    t('Лок. ошибки'),
    t('Последний статус'),
  ].join('\t');
}

function hopLine(label: string, hop: ProbeHop): string {
  const addresses = hop.addresses.length ? hop.addresses.map(flattenReportText).join(', ') : '*';
  return [
    label,
    addresses,
    formatProbeMs(hop.lossPercent),
    String(hop.sent),
    String(hop.received),
    String(hop.lost),
    formatProbeMs(hop.lastMs),
    formatProbeMs(hop.bestMs),
    formatProbeMs(hop.averageMs),
    formatProbeMs(hop.worstMs),
    String(hop.addressChanges),
    String(hop.echoReplies),
    String(hop.localErrors),
    // A status label never holds a line break, but it travels in a TAB table like the rest.
    flattenReportText(hopStatusLabel(hop)),
  ].join('\t');
}

export function buildRouteReport(session: ProbeSession, version: string, now: number): string {
  const lines: string[] = [
    t('Velvicast Zodudu {0} — диагностика маршрута IPv4 / ICMP', { 0: flattenReportText(version) }),
    t('Экспорт (UTC): {0}', { 0: new Date(now).toISOString() }),
    t('Сессия: {0}', { 0: session.sessionId }),
    t('Сервер: {0} ({1})', { 0: flattenReportText(session.host), 1: flattenReportText(session.server) }),
    t('IPv4 на всю сессию: {0}', {
      0: session.destinationIp ? flattenReportText(session.destinationIp) : IP_UNKNOWN,
    }),
    t('Начало (UTC): {0}', { 0: formatUtcMoment(session.startedAtMs) }),
    t('Завершение (UTC): {0}', { 0: formatUtcMoment(session.finishedAtMs) }),
    t('Состояние: {0}', { 0: t(probePhaseText(session.phase)) }),
    t('Длительность: {0} из {1}', { 0: formatProbeClock(session.elapsedMs), 1: formatProbeClock(session.durationMs) }),
    t('Завершённых обходов маршрута: {0}', { 0: session.rounds }),
    t(
      'Параметры: максимум {0} узла; интервал между запросами не менее {1} мс; ожидание ответа до {2} мс; один запрос в полёте.',
      { 0: session.maxHops, 1: session.packetIntervalMs, 2: session.packetTimeoutMs },
    ),
    '',
    t('КОНЕЧНЫЙ СЕРВЕР — отдельные запросы с TTL 128'),
    headerLine(),
    hopLine(t('128 / цель'), session.destination),
    '',
    t('МАРШРУТ — повторные запросы с возрастающим TTL'),
    headerLine(),
    ...session.hops.map((hop) => hopLine(String(hop.ttl), hop)),
  ];
  if (session.hops.length === 0) lines.push(t('Узлы ещё не проверены.'));
  lines.push('', t('Наблюдение: {0}', { 0: t(routeObservation(session)) }));
  if (session.error !== null && session.error !== undefined) {
    lines.push(t('Ошибка: {0}', { 0: flattenReportText(session.error) }));
  }
  lines.push(
    '',
    t(
      'Как читать: «Без ответа» = отправленные ICMP-пробы минус полученные ICMP-ответы. Ответ ICMP с ошибкой также считается ответом; успешные ответы цели указаны отдельно в «Echo цели».',
    ),
    t(
      'Локальная ошибка API Windows не считается отправленной пробой и не увеличивает процент потерь. Задержки относятся только к полученным ответам; 0 мс — значение таймера Windows, «—» — данных нет.',
    ),
    t(
      'Статистика маршрута сгруппирована по TTL, а не по уникальному маршрутизатору. При изменении пути строка содержит до 8 адресов; счётчик смен учитывает и последующие изменения. Старые строки остаются в отчёте.',
    ),
    t(
      'Фильтрация и ограничение частоты ICMP на промежуточных узлах могут давать отсутствие ответов при исправном эфире. ICMP-результат не равен потерям TCP или аудиопотока. IPv6 и TCP этим тестом не измеряются.',
    ),
    t(
      'Это собственный отчёт Zodudu, не экспорт WinMTR. Для поддержки Velvicast рекомендуется проверка на 15 минут и отправка этого TXT вручную. Если поддержка запрашивает именно WinMTR, используйте оригинальную программу.',
    ),
    t(HELP_LINE),
    `WinMTR: ${winMtrProjectUrl}`,
    '',
  );
  return lines.join('\r\n');
}
