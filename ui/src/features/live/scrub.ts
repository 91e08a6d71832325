// Removing secrets, addresses and file paths from texts that leave the studio (the support report) or
// are kept in the page's storage (the LIVE event log), the byte counts of those texts, and byte counts as
// the interface shows them.
// Contract: HIDDEN, ADDRESS, FILE, scrubKeyValueSecrets, scrubKnownSecrets, scrubSecrets, formatBytes,
// shownBytes.

import { currentLanguage, translate, type UiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';

export const HIDDEN = '[СКРЫТО]';
export const ADDRESS = '[АДРЕС]';
export const FILE = '[ФАЙЛ]';

// A keyword, its separator and its value up to white space, a comma or a semicolon; an authorization
// value given with its scheme word ("Bearer xyz", "Basic xyz") loses the token after the scheme too.
const KEY_VALUE =
  /(password|passwd|apikey|api_key|access_token|refresh_token|ticket|authorization)\s*[=:]\s*(?:(?:bearer|basic)\s+)?[^\s,;]*/giu;
const ICECAST_CREDENTIALS = /(icecast:\/\/[^:;\s]+:)[^@\s]+(?=@)/giu;

export function scrubKeyValueSecrets(text: string): string {
  return text.replace(KEY_VALUE, (_all, key: string) => `${key}=${HIDDEN}`).replace(ICECAST_CREDENTIALS, `$1${HIDDEN}`);
}

export function scrubKnownSecrets(text: string, secrets: readonly (string | null | undefined)[]): string {
  let out = text;
  for (const secret of secrets) if (secret) out = out.split(secret).join(HIDDEN);
  return out;
}

const REST_OF_PATH = String.raw`(?:\/[^\s<>"']*)?`;
const URL = /[a-z][a-z0-9+.-]*:\/\/[^\s<>"']+/giu;
const HOST = new RegExp(
  String.raw`(?<![\p{L}\p{N}_.-])(?:[a-z0-9-]+\.)+[a-z]{2,}(?![a-z0-9-])(?::\d+)?${REST_OF_PATH}`,
  'giu',
);
const IPV4 = new RegExp(String.raw`(?<![\p{N}.])\d{1,3}(?:\.\d{1,3}){3}(?![\p{N}])(?::\d+)?${REST_OF_PATH}`, 'gu');
const IPV6 = new RegExp(String.raw`\[[0-9a-f]*:[0-9a-f:.]*\](?::\d+)?${REST_OF_PATH}`, 'giu');
const WINDOWS_PATH = /(?<![\p{L}\p{N}])[a-z]:[\\/][^\r\n"'<>]*/giu;
// An absolute POSIX path of at least two segments (/home/NAME/…), at the start of a word; it runs to
// the end of the line like a Windows path, but stops before ": " which our messages put between a
// path and its cause.
const POSIX_PATH = /(?<=^|[\s"'(=,;[])\/[^\s\/"'<>:]+\/(?:[^\r\n"'<>:]|:(?! ))*/gmu;

export function scrubSecrets(text: string, secrets: readonly (string | null | undefined)[]): string {
  let out = scrubKnownSecrets(text, secrets);
  out = scrubKeyValueSecrets(out);
  out = out.replace(URL, ADDRESS);
  out = out.replace(HOST, ADDRESS);
  out = out.replace(IPV4, ADDRESS);
  out = out.replace(IPV6, ADDRESS);
  out = out.replace(WINDOWS_PATH, FILE);
  out = out.replace(POSIX_PATH, FILE);
  return out;
}

const KIB = 1024;
const MIB = 1_048_576;
const GIB = 1_073_741_824;

function amount(value: number, language: UiLanguage): string {
  return value < 10 ? formatDecimal(value, 1, language) : String(Math.round(value));
}

// The unit's dictionary key and the amount with `language`'s decimal sign.
function byteParts(n: number, language: UiLanguage): [key: string, amount: string] {
  if (!Number.isFinite(n) || n <= 0) return ['{0} Б', '0'];
  if (n < KIB) return ['{0} Б', String(Math.round(n))];
  if (n < MIB) return ['{0} КБ', amount(n / KIB, language)];
  if (n < GIB) return ['{0} МБ', amount(n / MIB, language)];
  return ['{0} ГБ', formatDecimal(n / GIB, 2, language)];
}

// Kept texts are Russian: the units stay Russian; the decimal sign follows `language` (the LIVE event log
// passes 'en' for the point).
export function formatBytes(n: number, language: UiLanguage = currentLanguage()): string {
  const [key, value] = byteParts(n, language);
  return translate('ru', key, { 0: value });
}

// A byte count on screen: the decimal sign and the unit follow the interface language.
export function shownBytes(n: number, language: UiLanguage = currentLanguage()): string {
  const [key, value] = byteParts(n, language);
  return translate(language, key, { 0: value });
}
