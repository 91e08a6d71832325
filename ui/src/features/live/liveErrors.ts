// What the presenter reads when going live fails: a failure text of the broadcast, the station check or
// the diagnostics becomes one stable code and an advice, by the first pattern that matches.
// Contract: LiveErrorCode, LiveError, mapLiveError, liveErrorDisplay, LIVE_ERROR_MESSAGES,
// isStationFetchFailure.

export type LiveErrorCode =
  | 'LIVE-STATION-NOT-FOUND'
  | 'LIVE-STATION'
  | 'LIVE-CONNECTION'
  | 'LIVE-PASSWORD'
  | 'LIVE-FORBIDDEN'
  | 'LIVE-MOUNT'
  | 'LIVE-BUSY'
  | 'LIVE-AUDIO-PREPARE'
  | 'LIVE-TIMEOUT'
  | 'LIVE-NETWORK-NAME'
  | 'LIVE-ACCESS'
  | 'LIVE-FAILED';

export interface LiveError {
  code: LiveErrorCode;
  message: string;
}

export const LIVE_ERROR_MESSAGES: Readonly<Record<LiveErrorCode, string>> = {
  'LIVE-STATION-NOT-FOUND': 'Неверный логин: станция не найдена. Проверьте логин радиостанции.',
  'LIVE-STATION': 'Проверьте логин станции: нужны буквы, цифры, дефис или подчёркивание, без адреса сайта.',
  'LIVE-CONNECTION': 'Не удалось установить соединение. Проверьте интернет и доступ программы к сети.',
  'LIVE-PASSWORD': 'Пароль вещания не принят. Проверьте пароль в настройках станции.',
  'LIVE-FORBIDDEN': 'Доступ к вещанию запрещён. Проверьте права доступа и выбранный сервер вещания.',
  'LIVE-MOUNT': 'Подключение для станции не найдено. Проверьте логин и выбранный сервер вещания.',
  'LIVE-BUSY': 'Эфир уже занят другой программой. Отключите её и повторите подключение.',
  'LIVE-AUDIO-PREPARE':
    'Не удалось подготовить звук для эфира. Перезапустите Zodudu; если ошибка повторится, сохраните отчёт для поддержки.',
  'LIVE-TIMEOUT': 'Сервер не ответил вовремя. Проверьте подключение к интернету.',
  'LIVE-NETWORK-NAME': 'Не удалось найти сервер. Проверьте интернет или попробуйте позже.',
  'LIVE-ACCESS': 'Сервер не подтвердил доступ. Проверьте логин станции и отдельный пароль вещания.',
  'LIVE-FAILED':
    'Не удалось выполнить действие с эфиром. Повторите попытку; если ошибка повторится, сохраните отчёт для поддержки.',
};

// A number that is not part of a longer word or number.
const wholeNumber = (n: number) => new RegExp(`(?<![\\p{L}\\p{N}_])${n}(?![\\p{L}\\p{N}_])`, 'u');
const word = (w: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${w}(?![\\p{L}\\p{N}_])`, 'u');

const has = (text: string, parts: readonly string[]) => parts.some((p) => text.includes(p));
const startsWith = (text: string, parts: readonly string[]) => parts.some((p) => text.startsWith(p));

type Rule = [test: (text: string) => boolean, code: LiveErrorCode];

const RULES: readonly Rule[] = [
  [(s) => has(s, ['станция с таким логином не найдена', 'station not found']), 'LIVE-STATION-NOT-FOUND'],
  [
    (s) => has(s, ['некорректный логин станции', 'введите корректный логин станции', 'invalid station login']),
    'LIVE-STATION',
  ],
  [(s) => s.startsWith('velvicast вернул http'), 'LIVE-CONNECTION'],
  [
    (s) =>
      wholeNumber(401).test(s) ||
      word('unauthori[sz]ed').test(s) ||
      startsWith(s, [
        'авторизация отклонена',
        'некорректный пароль',
        'неверный пароль',
        'invalid password',
        'password rejected',
      ]),
    'LIVE-PASSWORD',
  ],
  [(s) => wholeNumber(403).test(s) || has(s, ['forbidden', 'доступ запрещён']), 'LIVE-FORBIDDEN'],
  [(s) => s.includes('точка вещания не найдена'), 'LIVE-MOUNT'],
  [(s) => wholeNumber(409).test(s) || s.includes('точка вещания занята'), 'LIVE-BUSY'],
  [(s) => has(s, ['encoder', 'lame', 'mp3', 'кодиров']), 'LIVE-AUDIO-PREPARE'],
  [
    (s) =>
      s.includes('timeout') ||
      /time(?:d)?\s*out/u.test(s) ||
      has(s, ['время ожидания', 'превышено время', 'не подтвердил подключение за']),
    'LIVE-TIMEOUT',
  ],
  [(s) => has(s, ['dns', 'resolve', 'resolution', 'имя сервера', 'разрешить имя']), 'LIVE-NETWORK-NAME'],
  [
    (s) =>
      has(s, [
        'connect',
        'network',
        'socket',
        'tcp',
        'сеть',
        'сетев',
        'соединени',
        'подключени',
        'недоступен',
        'через https',
        'разорвал передачу',
      ]),
    'LIVE-CONNECTION',
  ],
  [(s) => has(s, ['authentication', 'авторизац']) && !has(s, ['не подтверждена', 'не проверен']), 'LIVE-ACCESS'],
];

export function mapLiveError(error: unknown): LiveError {
  const text = (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? ''))
    .trim()
    .toLowerCase();
  const code = RULES.find(([test]) => test(text))?.[1] ?? 'LIVE-FAILED';
  return { code, message: LIVE_ERROR_MESSAGES[code] };
}

// The form shown to the presenter: the advice, then the code in parentheses. The advice passes the
// translator given by the caller.
export function liveErrorDisplay(error: unknown, translateText: (text: string) => string = (s) => s): string {
  const mapped = mapLiveError(error);
  return `${translateText(mapped.message)} (${mapped.code})`;
}

const FETCH_FAILURES = [
  'failed to fetch',
  'fetch failed',
  'networkerror',
  'network request failed',
  'load failed',
  'timeout',
  'timed out',
];

// A station check that failed in the browser's own request (no answer at all), which says nothing
// about the password.
export function isStationFetchFailure(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error ?? '')).toLowerCase();
  return FETCH_FAILURES.some((p) => text.includes(p));
}
