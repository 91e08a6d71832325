import { describe, expect, it } from 'vitest';
import { formatBytes, scrubKeyValueSecrets, scrubSecrets, shownBytes } from './scrub';

describe('scrubKeyValueSecrets', () => {
  it.each([
    ['password=abc; next', 'password=[СКРЫТО]; next'],
    ['PassWD : s3cr3t, more', 'PassWD=[СКРЫТО], more'],
    ['api_key=1 access_token:2 refresh_token=3', 'api_key=[СКРЫТО] access_token=[СКРЫТО] refresh_token=[СКРЫТО]'],
    ['Authorization: Bearer eyJabc.def', 'Authorization=[СКРЫТО]'],
    ['icecast://source:hackme@host:9000/x', 'icecast://source:[СКРЫТО]@host:9000/x'],
    ['no secrets here', 'no secrets here'],
  ])('%s', (text, expected) => {
    expect(scrubKeyValueSecrets(text)).toBe(expected);
  });
});

describe('scrubSecrets', () => {
  const pw = 'Dj-Pass-42';
  it.each([
    [
      'the password, a host with port and path, a Windows path',
      `Пароль ${pw} отклонён live1.velvicast.com:9000/st_live; файл C:\\Music\\a.mp3`,
      'Пароль [СКРЫТО] отклонён [АДРЕС] файл [ФАЙЛ]',
    ],
    ['a URL', 'GET https://velvicast.com/users/x/status.json failed', 'GET [АДРЕС] failed'],
    ['an IPv4 address with port', 'connect 10.1.2.3:9000 refused', 'connect [АДРЕС] refused'],
    ['an IPv6 address in brackets', 'connect [::1]:9000 refused', 'connect [АДРЕС] refused'],
    ['a POSIX home path', 'Не удалось открыть /home/anna/Music/my song.mp3', 'Не удалось открыть [ФАЙЛ]'],
    ['a POSIX path before its cause', 'open "/tmp/rec/a.wav": Permission denied', 'open "[ФАЙЛ]": Permission denied'],
    ['a POSIX path and ": " cause', 'Файл /srv/air/x.wav: нет места', 'Файл [ФАЙЛ]: нет места'],
    ['a lone slash or TCP/IP is no path', 'TCP/IP ok / retry', 'TCP/IP ok / retry'],
    ['an icecast URL with credentials', 'icecast://source:pw@10.0.0.1:9000/m', '[АДРЕС]'],
  ])('%s', (_name, text, expected) => {
    const out = scrubSecrets(text, [pw, '']);
    expect(out).toBe(expected);
    expect(out).not.toContain(pw);
  });
});

describe('formatBytes', () => {
  it.each([
    [NaN, '0 Б'],
    [0, '0 Б'],
    [-5, '0 Б'],
    [512.4, '512 Б'],
    [1023, '1023 Б'],
    [1024, '1.0 КБ'],
    [10_239, '10.0 КБ'],
    [10_240, '10 КБ'],
    [5 * 1_048_576, '5.0 МБ'],
    [20 * 1_048_576, '20 МБ'],
    [1_073_741_824, '1.00 ГБ'],
  ])('%d bytes is %s', (n, text) => {
    expect(formatBytes(n, 'en')).toBe(text);
  });

  it.each([
    [1024, '1,0 КБ'],
    [5 * 1_048_576, '5,0 МБ'],
    [20 * 1_048_576, '20 МБ'],
    [1_073_741_824, '1,00 ГБ'],
  ])('%d bytes in Russian is %s', (n, text) => {
    expect(formatBytes(n, 'ru')).toBe(text);
  });

  it.each([
    ['ru', 0, '0 Б'],
    ['en', 0, '0 B'],
    ['ru', 512.4, '512 Б'],
    ['en', 512.4, '512 B'],
    ['ru', 1024, '1,0 КБ'],
    ['en', 1024, '1.0 KB'],
    ['ru', 20 * 1_048_576, '20 МБ'],
    ['en', 5 * 1_048_576, '5.0 MB'],
    ['ru', 1_073_741_824, '1,00 ГБ'],
    ['en', 1_073_741_824, '1.00 GB'],
  ] as const)('on screen in the %s interface %d bytes is %s', (language, n, text) => {
    expect(shownBytes(n, language)).toBe(text);
  });
});
