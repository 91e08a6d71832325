import { beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/language';
import {
  UPDATE_CODES,
  bracketedUpdateCode,
  isStorageQuotaError,
  isVersionText,
  mapUpdateErrorCode,
  normalizeInstallError,
  updateErrorMessage,
  updateErrorTexts,
  updateSupportDetails,
} from './updateErrors';

beforeEach(() => setLanguage('ru'));

describe('update codes', () => {
  it('knows the 41 codes, starting and ending as the catalogue does', () => {
    expect(UPDATE_CODES).toHaveLength(41);
    expect(UPDATE_CODES[0]).toBe('UPD-CHECK-CONNECTION');
    expect(UPDATE_CODES[40]).toBe('UPD-UNKNOWN');
  });

  it.each([
    ['[UPD-BUSY] Дождитесь…', 'UPD-BUSY'],
    ['  [UPD-DISK-FULL] x\n\nWindows: 112', 'UPD-DISK-FULL'],
    ['Error: [UPD-BUSY] text', 'UPD-BUSY'],
    ['Error:[UPD-BUSY]', 'UPD-BUSY'],
    ['error: [UPD-BUSY]', null],
    ['[UPD-NOPE] text', null],
    ['[upd-busy]', null],
    ['text [UPD-BUSY]', null],
    ['[UPD-BUSY', null],
  ])('bracketed code of %j is %s', (text, code) => {
    expect(bracketedUpdateCode(text)).toBe(code);
  });

  it.each([
    ['QuotaExceededError: full', true],
    ['The quota has been exceeded.', true],
    ['quota been exceeded', true],
    ['Storage EXCEEDED THE QUOTA', true],
    ['exceeds quota for origin', true],
    ['exceed quota', false],
    ['quotas exceeded', false],
    ['MyQuotaExceededErrorX', false],
  ])('storage quota in %j: %s', (text, expected) => {
    expect(isStorageQuotaError(text)).toBe(expected);
  });

  it.each([
    ['[UPD-LEGACY] x', 'UPD-LEGACY'],
    ['[UPD-NOPE] timeout', 'UPD-CHECK-CONNECTION'],
    ['QuotaExceededError', 'UPD-STORAGE-QUOTA'],
    ['bad version in url', 'UPD-CHECK-FORMAT'],
    ['versionurl', 'UPD-UNKNOWN'],
    ['version_url', 'UPD-CHECK-FORMAT'],
    ['version\nurl', 'UPD-UNKNOWN'],
    ['Manifest missing', 'UPD-CHECK-FORMAT'],
    ['invalid JSON', 'UPD-CHECK-FORMAT'],
    ['file version differs', 'UPD-FILE-VERSION'],
    ['file_version', 'UPD-FILE-VERSION'],
    ['file  version', 'UPD-UNKNOWN'],
    ['Версия файла не совпадает', 'UPD-FILE-VERSION'],
    ['версия отличается', 'UPD-FILE-VERSION'],
    ['SHA256 mismatch', 'UPD-FILE-CHANGED'],
    ['Файл повреждён', 'UPD-FILE-CHANGED'],
    ['bad PE header', 'UPD-FILE-CHANGED'],
    ['Failed to fetch', 'UPD-CHECK-CONNECTION'],
    ['operation timed out', 'UPD-CHECK-CONNECTION'],
    ['Нет соединения', 'UPD-CHECK-CONNECTION'],
    ['DNS failure', 'UPD-CHECK-CONNECTION'],
    ['something else', 'UPD-UNKNOWN'],
  ])('%j maps to %s', (text, code) => {
    expect(mapUpdateErrorCode(text)).toBe(code);
  });

  it('shows the code text in the interface language', () => {
    expect(updateErrorMessage('[UPD-BUSY] anything')).toBe(updateErrorTexts['UPD-BUSY']);
    setLanguage('en');
    expect(updateErrorMessage('[UPD-BUSY] anything')).toBe(
      'Wait for the current check or download to finish and try again.',
    );
  });
});

describe('version texts', () => {
  it.each([
    ['1.0', true],
    ['1.0.0', true],
    ['1.0.0.0', true],
    ['12345.1', true],
    ['1', false],
    ['1.a', false],
    ['1.0.0.0.0', false],
    ['123456.0', false],
    [' 1.0', false],
  ])('%j is a version text: %s', (text, expected) => {
    expect(isVersionText(text)).toBe(expected);
  });
});

describe('failed installation attempt', () => {
  const sizeError = Object.assign(new Error('too big'), { code: 'UPD-BACKUP-SIZE' });
  const quotaError = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
  it.each([
    [
      'coded with details',
      '[UPD-DISK-FULL] Мало места\r\n\r\nWindows: 112',
      'UPD-BACKUP',
      '[UPD-DISK-FULL]\nWindows: 112',
    ],
    ['coded, error prefix', 'Error: [UPD-BUSY] x', 'UPD-HELPER-READY', '[UPD-BUSY]'],
    ['backup too large', sizeError, 'UPD-BACKUP', '[UPD-BACKUP-SIZE]'],
    ['storage quota object', quotaError, 'UPD-BACKUP', '[UPD-STORAGE-QUOTA]'],
    ['storage quota words', 'the quota has been exceeded', 'UPD-DOWNLOAD-INCOMPLETE', '[UPD-STORAGE-QUOTA]'],
    ['any backup refusal', 'Дождитесь загрузки базы и завершения текущей операции.', 'UPD-BACKUP', '[UPD-BACKUP]'],
    ['backup failure mentioning the network', 'network down', 'UPD-BACKUP', '[UPD-BACKUP]'],
    ['download timeout', 'request timeout', 'UPD-DOWNLOAD-INCOMPLETE', '[UPD-CHECK-CONNECTION]'],
    ['download, no word', 'strange', 'UPD-DOWNLOAD-INCOMPLETE', '[UPD-DOWNLOAD-INCOMPLETE]'],
    ['install, no word', new Error('odd'), 'UPD-HELPER-READY', '[UPD-HELPER-READY]'],
  ] as const)('%s', (_name, failure, stage, expected) => {
    expect(normalizeInstallError(failure, stage)).toBe(expected);
  });

  it('keeps only detail lines among lines 2 to 9 of the first 4096 characters', () => {
    const lines = [
      '[UPD-FILE-VERSION] text',
      'Expected: 1.2.0',
      'Actual: 1.1.0.0',
      'HTTP: 12345678901',
      'Windows: abc',
      'noise',
      'x',
      'y',
      'z',
      'Windows: 5',
    ];
    expect(normalizeInstallError(lines.join('\n'), 'UPD-HELPER-READY')).toBe(
      '[UPD-FILE-VERSION]\nExpected: 1.2.0\nActual: 1.1.0.0',
    );
    const late = `[UPD-BACKUP] ${'x'.repeat(4100)}\nWindows: 5`;
    expect(normalizeInstallError(late, 'UPD-BACKUP')).toBe('[UPD-BACKUP]');
  });
});

describe('support details', () => {
  it('lists the code, versions and labelled detail lines', () => {
    const error = '[UPD-FILE-VERSION] x\nExpected: 1.2.0\nActual: 1.1.0.0';
    expect(updateSupportDetails(error, '1.0.0', '1.2.0').split('\n')).toEqual([
      'Код ошибки: UPD-FILE-VERSION',
      'Текущая версия: 1.0.0',
      'Предложенная версия: 1.2.0',
      'Ожидаемая версия файла: 1.2.0',
      'Скачанная версия файла: 1.1.0.0',
    ]);
  });

  it('translates labels, skips non-versions, keeps Windows and HTTP lines once', () => {
    setLanguage('en');
    const error = '[UPD-CHECK-HTTP] x\nHTTP: 503\nHTTP: 503\nWindows: 12345678901\nExpected: 1';
    expect(updateSupportDetails(error, '1.0', null)).toBe(
      'Error code: UPD-CHECK-HTTP\nCurrent version: 1.0\nHTTP: 503',
    );
  });

  it('classifies an uncoded error by its words', () => {
    expect(updateSupportDetails('socket timeout', 'dev', undefined)).toBe('Код ошибки: UPD-CHECK-CONNECTION');
  });
});
