import { describe, expect, it } from 'vitest';
import { isStationFetchFailure, liveErrorDisplay, mapLiveError } from './liveErrors';

describe('mapLiveError', () => {
  it.each([
    ['Станция с таким логином не найдена', 'LIVE-STATION-NOT-FOUND'],
    ['Station not found', 'LIVE-STATION-NOT-FOUND'],
    ['Некорректный логин станции', 'LIVE-STATION'],
    ['Velvicast вернул HTTP 500', 'LIVE-CONNECTION'],
    ['HTTP 401 Unauthorized', 'LIVE-PASSWORD'],
    ['source unauthorised', 'LIVE-PASSWORD'],
    ['Неверный пароль для станции', 'LIVE-PASSWORD'],
    ['error 4010', 'LIVE-FAILED'],
    ['HTTP 403', 'LIVE-FORBIDDEN'],
    ['Доступ запрещён сервером', 'LIVE-FORBIDDEN'],
    ['Точка вещания не найдена', 'LIVE-MOUNT'],
    ['HTTP 409 conflict', 'LIVE-BUSY'],
    ['MP3 encoder timeout', 'LIVE-AUDIO-PREPARE'],
    ['connection timed out', 'LIVE-TIMEOUT'],
    ['time out', 'LIVE-TIMEOUT'],
    ['Сервер не подтвердил подключение за 10 с', 'LIVE-TIMEOUT'],
    ['DNS lookup failed', 'LIVE-NETWORK-NAME'],
    ['Не удалось разрешить имя', 'LIVE-NETWORK-NAME'],
    ['socket closed', 'LIVE-CONNECTION'],
    ['Сервер разорвал передачу', 'LIVE-CONNECTION'],
    ['Authentication required', 'LIVE-ACCESS'],
    ['Авторизация не подтверждена', 'LIVE-FAILED'],
    ['', 'LIVE-FAILED'],
    ['something odd', 'LIVE-FAILED'],
  ])('%s -> %s', (text, code) => {
    expect(mapLiveError(text).code).toBe(code);
  });

  it('shows the advice with the code in parentheses', () => {
    expect(liveErrorDisplay('HTTP 401')).toBe(
      'Пароль вещания не принят. Проверьте пароль в настройках станции. (LIVE-PASSWORD)',
    );
    expect(mapLiveError(new Error('HTTP 403')).code).toBe('LIVE-FORBIDDEN');
  });

  it('tells a request that never reached the service', () => {
    expect(isStationFetchFailure(new TypeError('Failed to fetch'))).toBe(true);
    expect(isStationFetchFailure('Load failed')).toBe(true);
    expect(isStationFetchFailure('Станция с таким логином не найдена')).toBe(false);
  });
});
