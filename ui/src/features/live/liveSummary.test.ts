import { describe, expect, it } from 'vitest';
import { liveProfile } from './broadcastPreferences';
import { liveSummary, type LiveSummaryInput } from './liveSummary';

const base: LiveSummaryInput = {
  connection: 'not-configured',
  chosenProfile: null,
  stationName: '',
  profile: null,
  broadcast: { state: 'idle', lastError: null },
  dismissedError: null,
  silenceNotice: false,
};
const t = (s: string) => s;

describe('what the main window shows of LIVE', () => {
  it.each([
    [{ connection: 'ready', chosenProfile: liveProfile(128) }, 'LIVE-сервер готов · {0}', 'MP3 · 128 kbps · 44.1 kHz'],
    [{ connection: 'ready' }, 'LIVE-сервер готов · {0}', 'профиль не выбран'],
    [{ connection: 'checking', chosenProfile: liveProfile(128) }, 'Проверка LIVE-сервера…', undefined],
    [{ chosenProfile: liveProfile(192) }, 'Профиль: {0}', 'MP3 · 192 kbps · 44.1 kHz'],
    [{}, 'LIVE-профиль не подтверждён', undefined],
  ] as const)('profile line for %j', (patch, text, value) => {
    const s = liveSummary({ ...base, ...patch } as LiveSummaryInput, t);
    expect(s.profileLine.text).toBe(text);
    expect(s.profileLine.values?.[0]).toBe(value);
  });

  it('labels the chosen profile compactly, else leaves the label to the header', () => {
    expect(liveSummary({ ...base, chosenProfile: liveProfile(128) }, t).compactLabel).toBe('MP3 128k');
    expect(liveSummary(base, t).compactLabel).toBeNull();
  });

  it('maps a failed broadcast error for the status line and the notice until it is dismissed', () => {
    const failed = { ...base, broadcast: { state: 'failed', lastError: 'HTTP 401 Unauthorized' } } as LiveSummaryInput;
    const s = liveSummary(failed, t);
    const mapped = 'Пароль вещания не принят. Проверьте пароль в настройках станции. (LIVE-PASSWORD)';
    expect(s.mappedError).toBe(mapped);
    expect(s.notice).toEqual({ error: 'HTTP 401 Unauthorized', text: mapped });
    const dismissed = liveSummary({ ...failed, dismissedError: 'HTTP 401 Unauthorized' }, t);
    expect(dismissed.notice).toBeNull();
    expect(dismissed.mappedError).toBe(mapped);
    const live = liveSummary({ ...failed, broadcast: { state: 'live', lastError: 'HTTP 401 Unauthorized' } }, t);
    expect([live.notice, live.mappedError]).toEqual([null, null]);
  });

  it('takes the station logo from the profile', () => {
    const profile = {
      port: '1',
      online: 1,
      kbps: 128,
      title: 'X',
      listeners: 0,
      song: '',
      streams: [],
      logo: '/img/a.png',
    };
    expect(liveSummary({ ...base, profile }, t).logoUrl).toMatch(/^https:\/\/[^/]+\/img\/a\.png$/);
    expect(liveSummary({ ...base, profile: { ...profile, logo: '' } }, t).logoUrl).toBeNull();
  });
});
