// Update failures: the stable codes with their Russian texts, and the pure functions that read a
// command's failure text (code in brackets, detail lines) or classify an uncoded failure by its words.
// Contract: UpdateCode, updateErrorTexts, UPDATE_CODES, bracketedUpdateCode, isStorageQuotaError,
// mapUpdateErrorCode, updateErrorMessage, normalizeInstallError, isVersionText, updateSupportDetails,
// failureText, updateDetailLines.
import { t } from '../../i18n/language';

export const updateErrorTexts = {
  'UPD-CHECK-CONNECTION': 'Не удалось соединиться с сервером обновлений. Проверьте интернет и повторите проверку.',
  'UPD-CHECK-TIMEOUT': 'Сервер обновлений не ответил вовремя. Повторите проверку через несколько минут.',
  'UPD-CHECK-HTTP':
    'Сервер не предоставил сведения об обновлении. Попробуйте позже; если ошибка повторится, сообщите её код поддержке.',
  'UPD-CHECK-FORMAT':
    'Сервис обновлений вернул неполные или некорректные сведения. Это нужно исправить на сервере; сообщите код ошибки поддержке.',
  'UPD-CHECK-VERSION': 'Сервис обновлений сообщил некорректный номер версии. Сообщите код ошибки поддержке.',
  'UPD-CHECK-ADDRESS':
    'Сервис обновлений указал недопустимый адрес файла. Загрузка остановлена; сообщите код ошибки поддержке.',
  'UPD-CHECK-SIZE': 'Ответ сервиса обновлений слишком большой. Проверка остановлена; сообщите код ошибки поддержке.',
  'UPD-DOWNLOAD-CONNECTION': 'Не удалось начать скачивание обновления. Проверьте интернет и повторите попытку.',
  'UPD-DOWNLOAD-TIMEOUT': 'Скачивание обновления не завершилось вовремя. Проверьте интернет и повторите попытку.',
  'UPD-DOWNLOAD-HTTP':
    'Сервер не отдал файл обновления. Попробуйте позже; если ошибка повторится, сообщите её код поддержке.',
  'UPD-DOWNLOAD-SIZE':
    'Файл обновления превышает допустимый размер. Установка отменена; сообщите код ошибки поддержке.',
  'UPD-DOWNLOAD-INCOMPLETE':
    'Файл обновления скачан не полностью. Текущая программа не изменена; повторите скачивание.',
  'UPD-FILE-INVALID':
    'Скачанный файл не подходит для запуска Zodudu. Установка отменена; повторите проверку обновлений и сообщите код ошибки поддержке, если она повторится.',
  'UPD-FILE-METADATA':
    'Не удалось проверить сведения о скачанной программе. Установка отменена; повторите скачивание. Если ошибка повторится, сообщите её код поддержке.',
  'UPD-FILE-PRODUCT': 'На сервере скачан файл не той программы. Установка отменена; сообщите код ошибки поддержке.',
  'UPD-FILE-VERSION':
    'Версия скачанного файла отличается от объявленного обновления. Текущая программа не изменена. Повторите проверку позже; если ошибка повторится, сообщите её код поддержке.',
  'UPD-FILE-CHANGED': 'Файл обновления изменился после проверки. Установка отменена; повторите скачивание.',
  'UPD-TEMP-WRITE':
    'Не удалось сохранить временный файл для проверки обновления. Проверьте свободное место и доступ к временной папке Windows, затем повторите попытку.',
  'UPD-PROGRAM-READ':
    'Не удалось прочитать текущий файл Zodudu. Проверьте, доступен ли он и не заблокирован ли защитой Windows, затем повторите попытку.',
  'UPD-FOLDER-WRITE':
    'Нет доступа для сохранения обновления рядом с программой. Закройте Zodudu, перенесите её EXE в свою папку с правом записи и запустите снова.',
  'UPD-DISK-FULL': 'Для обновления не хватает свободного места на диске. Освободите место и повторите попытку.',
  'UPD-HELPER-START':
    'Windows не разрешила запустить установку обновления. Проверьте уведомления защиты Windows и права доступа к папке программы. Не отключайте защиту; при повторной ошибке обратитесь в поддержку.',
  'UPD-HELPER-READY':
    'Установка не успела подготовиться. Zodudu остаётся открытой. Повторите позже; если ошибка повторится, сообщите её код поддержке.',
  'UPD-HELPER-TASK': 'Файлы подготовки обновления отсутствуют или изменены. Установка отменена; повторите скачивание.',
  'UPD-HELPER-CANCELLED':
    'Замена программы не была подтверждена. Текущая версия не изменена; запустите обновление ещё раз.',
  'UPD-APP-CLOSE':
    'Zodudu не закрылась для установки обновления. Закройте все окна Zodudu и повторите обновление после нового запуска.',
  'UPD-REPLACE-LOCKED':
    'Файл Zodudu занят другой программой. Закройте все другие экземпляры Zodudu и повторите обновление. Если ошибка повторится, перезагрузите компьютер.',
  'UPD-REPLACE-ACCESS':
    'Windows запретила замену файла Zodudu. Проверьте права записи в папку программы и уведомления защиты Windows, затем повторите попытку.',
  'UPD-REPLACE-FAILED': 'Не удалось заменить файл Zodudu. Не удаляйте папку программы; сообщите код ошибки поддержке.',
  'UPD-RESTART-RESTORED':
    'Новая версия не смогла запуститься. Предыдущая версия восстановлена и запущена. Сообщите код ошибки поддержке.',
  'UPD-RESTART-MANUAL':
    'Предыдущая версия восстановлена, но Windows не смогла запустить её автоматически. Запустите Zodudu вручную и сообщите код ошибки поддержке.',
  'UPD-RESTORE-FAILED':
    'Не удалось завершить замену или восстановление файла программы. Не удаляйте папку Zodudu и файлы обновления. Обратитесь в поддержку с этим кодом ошибки.',
  'UPD-BACKUP':
    'Не удалось сохранить базу и настройки перед обновлением. Установка не началась. Повторите попытку; если ошибка повторится, сообщите её код поддержке. Не удаляйте данные студии.',
  'UPD-BACKUP-SIZE':
    'Резервная копия перед обновлением больше допустимых 16 МБ. Установка не началась; база и настройки не изменены. Не удаляйте данные — сообщите код ошибки поддержке.',
  'UPD-STORAGE-QUOTA':
    'Достигнут лимит локального хранилища Zodudu. Это не обязательно означает нехватку места на диске. Установка не началась; не удаляйте базу и сообщите код ошибки поддержке.',
  'UPD-BUSY': 'Дождитесь завершения текущей проверки или скачивания и повторите действие.',
  'UPD-AUDIO-BUSY': 'Остановите LIVE, запись, музыку, микрофон, звонки и предпрослушку, затем повторите обновление.',
  'UPD-LEGACY':
    'Эта установленная копия не поддерживает обновление на месте. Скачайте Velvicast Zodudu.exe с сайта и запустите его из своей папки. Настройки сохраняются в профиле Windows.',
  'UPD-NOT-READY': 'Сначала проверьте наличие обновления и скачайте его полностью, затем повторите установку.',
  'UPD-UNSUPPORTED': 'Автоматическая замена программы доступна только в Windows.',
  'UPD-UNKNOWN':
    'Не удалось выполнить обновление. Повторите попытку; если ошибка повторится, сообщите её код поддержке. Не удаляйте папку Zodudu.',
} as const;

export type UpdateCode = keyof typeof updateErrorTexts;

export const UPDATE_CODES = Object.keys(updateErrorTexts) as UpdateCode[];

function isUpdateCode(code: string): code is UpdateCode {
  return Object.prototype.hasOwnProperty.call(updateErrorTexts, code);
}

// How a failure reads as text: an error object as "Name: message", anything else as itself.
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const named = failure as { name?: unknown; message: unknown };
    return named.name ? `${String(named.name)}: ${String(named.message)}` : String(named.message);
  }
  return String(failure);
}

const BRACKETED = /^(?:Error:\s*)?\[(UPD-[A-Z-]+)\]/;

export function bracketedUpdateCode(text: string): UpdateCode | null {
  const match = BRACKETED.exec(text.trim());
  if (!match) return null;
  return isUpdateCode(match[1]) ? match[1] : null;
}

const QUOTA_PATTERNS = [
  /\bQuotaExceededError\b/i,
  /\bexceed(?:ed|s)\s+(?:the\s+)?quota\b/i,
  /\bquota\s+(?:has\s+)?been\s+exceeded\b/i,
];

export function isStorageQuotaError(text: string): boolean {
  return QUOTA_PATTERNS.some((pattern) => pattern.test(text));
}

export function mapUpdateErrorCode(text: string): UpdateCode {
  const coded = bracketedUpdateCode(text);
  if (coded) return coded;
  if (isStorageQuotaError(text)) return 'UPD-STORAGE-QUOTA';
  if (/version[^\r\n]+url/i.test(text) || /manifest|манифест|json|возвращать/i.test(text)) return 'UPD-CHECK-FORMAT';
  if (/file.?version/i.test(text) || /версия[^\r\n]+(?:не совпад|отличается)/i.test(text)) return 'UPD-FILE-VERSION';
  if (/signature|подпис|сигнатур|sha256|hash|хэш|поврежд|pe header/i.test(text)) return 'UPD-FILE-CHANGED';
  if (/network|fetch|connect|timeout|timed out|сеть|соедин|dns|сервер/i.test(text)) return 'UPD-CHECK-CONNECTION';
  return 'UPD-UNKNOWN';
}

export function updateErrorMessage(text: string): string {
  return t(updateErrorTexts[mapUpdateErrorCode(text)]);
}

const VERSION_TEXT = /^\d{1,5}(?:\.\d{1,5}){1,3}$/;

export function isVersionText(text: unknown): text is string {
  return typeof text === 'string' && VERSION_TEXT.test(text);
}

export type DetailLine =
  { kind: 'windows' | 'http'; line: string } | { kind: 'expected' | 'actual'; line: string; version: string };

// The detail lines among lines 2 to 9 of the text's first 4,096 characters, in their order.
export function updateDetailLines(text: string): DetailLine[] {
  const lines = text.slice(0, 4096).split(/\r?\n/).slice(1, 9);
  const found: DetailLine[] = [];
  for (const line of lines) {
    if (/^Windows: \d{1,10}$/.test(line)) found.push({ kind: 'windows', line });
    else if (/^HTTP: \d{1,10}$/.test(line)) found.push({ kind: 'http', line });
    else {
      const versioned = /^(Expected|Actual): (.*)$/.exec(line);
      if (versioned && isVersionText(versioned[2])) {
        found.push({ kind: versioned[1] === 'Expected' ? 'expected' : 'actual', line, version: versioned[2] });
      }
    }
  }
  return found;
}

export function normalizeInstallError(failure: unknown, stage: UpdateCode): string {
  const text = failureText(failure);
  const coded = bracketedUpdateCode(text);
  if (coded) return [`[${coded}]`, ...updateDetailLines(text).map((d) => d.line)].join('\n');
  const object = failure && typeof failure === 'object' ? (failure as { code?: unknown; name?: unknown }) : null;
  if (object?.code === 'UPD-BACKUP-SIZE') return '[UPD-BACKUP-SIZE]';
  if (object?.name === 'QuotaExceededError' || isStorageQuotaError(text)) return '[UPD-STORAGE-QUOTA]';
  if (stage === 'UPD-BACKUP') return '[UPD-BACKUP]';
  const code = mapUpdateErrorCode(text);
  return `[${code === 'UPD-UNKNOWN' ? stage : code}]`;
}

export function updateSupportDetails(error: string, currentVersion: unknown, offeredVersion: unknown): string {
  const lines = [`${t('Код ошибки')}: ${mapUpdateErrorCode(error)}`];
  if (isVersionText(currentVersion)) lines.push(`${t('Текущая версия')}: ${currentVersion}`);
  if (isVersionText(offeredVersion)) lines.push(`${t('Предложенная версия')}: ${offeredVersion}`);
  for (const detail of updateDetailLines(error)) {
    if (detail.kind === 'expected') lines.push(`${t('Ожидаемая версия файла')}: ${detail.version}`);
    else if (detail.kind === 'actual') lines.push(`${t('Скачанная версия файла')}: ${detail.version}`);
    else lines.push(detail.line);
  }
  return [...new Set(lines)].join('\n');
}
