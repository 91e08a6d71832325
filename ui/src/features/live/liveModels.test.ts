import { describe, expect, it } from 'vitest';
import type { RouteDiagnostic } from '../../platform/commands.generated';
import {
  dbfs,
  isSilent,
  liveServerAddress,
  metadataText,
  profileText,
  readBroadcastPreferences,
  readLiveSessionPreferences,
  validateBroadcastPreferences,
} from './broadcastPreferences';
import {
  buildLiveDiagnostics,
  liveDiagnosticsFileName,
  makeLiveEvent,
  prependLiveEvent,
  prependNetworkHistory,
  readLiveEvents,
} from './liveLog';
import { IDLE_ALARM, stepSilenceWatchdog, type SilenceAlarm } from './silenceWatchdog';
import { chooseLiveProfile, fetchStationProfile, offeredLiveProfiles, stationLogoUrl } from './stationProfile';

describe('broadcast preferences', () => {
  const stored = (over: Record<string, unknown>) =>
    JSON.stringify({ version: 1, profile: { codec: 'mp3', bitrateKbps: 192 }, ...over });

  it('reads title-only as artist-title, keeps the reconnect fields fixed and clamps the bitrate', () => {
    const p = readBroadcastPreferences(stored({ metadataMode: 'title-only', reconnectMaximumSeconds: 30 }), null);
    expect(p.metadataMode).toBe('artist-title');
    expect(p.reconnectMaximumSeconds).toBe(3);
    expect(
      readBroadcastPreferences(stored({ profile: { codec: 'mp3', bitrateKbps: 500 } }), null).profile.bitrateKbps,
    ).toBe(320);
    expect(readBroadcastPreferences(stored({ profile: { codec: 'mp3', bitrateKbps: 'abc' } }), null).profile.id).toBe(
      'mp3-128',
    );
    expect(readBroadcastPreferences(stored({ profile: { codec: 'aac' } }), 'st').stationLogin).toBe('st');
    expect(readBroadcastPreferences('{bad', null).server).toBe('live1');
  });

  it('takes the stored login only when valid, else the separately stored one', () => {
    expect(readBroadcastPreferences(stored({ stationLogin: ' my_st ' }), 'other').stationLogin).toBe('my_st');
    expect(readBroadcastPreferences(stored({ stationLogin: 'https://x' }), 'other').stationLogin).toBe('other');
  });

  it('blocks an invalid login first', () => {
    const issues = validateBroadcastPreferences(readBroadcastPreferences(null, null));
    expect(issues.map((i) => i.id)).toEqual(['station-login']);
    expect(validateBroadcastPreferences(readBroadcastPreferences(stored({ stationLogin: 'ok' }), null))).toEqual([]);
  });

  it('builds the texts', () => {
    const profile = { codec: 'mp3', bitrateKbps: 128, sampleRateHz: 44100 } as const;
    expect(profileText(profile, 'ru')).toBe('MP3 · 128 кбит/с · 44,1 кГц');
    expect(profileText(profile, 'en')).toBe('MP3 · 128 kbps · 44.1 kHz');
    expect(profileText({ ...profile, sampleRateHz: 48000 }, 'ru')).toBe('MP3 · 128 кбит/с · 48 кГц');
    expect(liveServerAddress(' st ', 'live2')).toBe('live2.velvicast.com:9000/st_live');
    expect(liveServerAddress('a b', 'live1')).toBeNull();
    const media = { artist: ' Artist\n A ', title: 'Song' };
    expect(metadataText(media, 'artist-title', '')).toBe('Artist A — Song');
    expect(metadataText(media, 'title-artist', '')).toBe('Song — Artist A');
    expect(metadataText({ artist: '', title: 'Song' }, 'artist-title', '')).toBe('Song');
    expect(metadataText(media, 'custom', ' Утреннее   шоу ')).toBe('Утреннее шоу');
    expect(metadataText(media, 'disabled', 'x')).toBe('');
    expect(metadataText(null, 'artist-title', '')).toBe('');
  });
});

describe('live session preferences and silence', () => {
  it('clamps the watchdog settings', () => {
    const p = readLiveSessionPreferences(
      JSON.stringify({ silenceThresholdDb: -10, silenceDurationSeconds: 0.4, fallbackMode: 'panic' }),
    );
    expect([p.silenceThresholdDb, p.silenceDurationSeconds, p.fallbackMode]).toEqual([-24, 2, 'warn']);
    expect(
      readLiveSessionPreferences(JSON.stringify({ operatorNotes: 'a\r\nb\rc\0d', presenterName: ' A\tB ' })),
    ).toMatchObject({
      operatorNotes: 'a\nb\ncd',
      presenterName: 'A B',
    });
  });

  it('judges silence on the louder channel', () => {
    expect(isSilent(0.003, 0.002, -48)).toBe(true);
    expect(isSilent(0.004, 0.002, -48)).toBe(false);
    expect(dbfs(0)).toBe(-96);
    expect(dbfs(1)).toBe(0);
  });
});

describe('silence watchdog', () => {
  const run = (silentFrom: number, silentTo: number, seconds: number, until: number, desktop = true) => {
    let alarm: SilenceAlarm = IDLE_ALARM;
    const log: string[] = [];
    for (let s = 0; s <= until; s++) {
      const step = stepSilenceWatchdog(alarm, {
        live: true,
        silent: s >= silentFrom && s < silentTo,
        nowMs: s * 1000,
        durationSeconds: seconds,
        fallbackMode: 'play-fallback',
        desktop,
      });
      alarm = step.alarm;
      if (step.raised) log.push(`alarm@${s}`);
      if (step.fallback) log.push(`${step.fallback}@${s}`);
      if (step.restored) log.push(`restored@${s}`);
    }
    return log;
  };

  it('raises the alarm and starts the fallback once after the set time', () => {
    expect(run(0, 100, 8, 10)).toEqual(['alarm@8', 'play-fallback@8']);
  });

  it('re-arms when the sound comes back', () => {
    expect(run(0, 10, 8, 20)).toEqual(['alarm@8', 'play-fallback@8', 'restored@10']);
    let alarm = stepSilenceWatchdog(IDLE_ALARM, {
      live: true,
      silent: true,
      nowMs: 0,
      durationSeconds: 2,
      fallbackMode: 'warn',
      desktop: true,
    }).alarm;
    alarm = stepSilenceWatchdog(alarm, {
      live: true,
      silent: false,
      nowMs: 1000,
      durationSeconds: 2,
      fallbackMode: 'warn',
      desktop: true,
    }).alarm;
    expect(alarm).toEqual(IDLE_ALARM);
  });

  it('takes no fallback outside the desktop program, and resets when not live', () => {
    expect(run(0, 100, 3, 6, false)).toEqual(['alarm@3']);
    const step = stepSilenceWatchdog(
      { ...IDLE_ALARM, alarmed: true, silentSinceMs: 0 },
      { live: false, silent: true, nowMs: 9000, durationSeconds: 2, fallbackMode: 'stop', desktop: true },
    );
    expect(step).toEqual({ alarm: IDLE_ALARM, restored: false, raised: false, fallback: null });
  });
});

describe('station profile', () => {
  const answer = (status: number, body: unknown) =>
    (async () => new Response(JSON.stringify(body), { status })) as unknown as typeof fetch;

  it('reads the profile from the service host and offers its MP3 bitrates', async () => {
    let url = '';
    const fetchFn = (async (u: string, init: RequestInit) => {
      url = u;
      expect(init.cache).toBe('no-store');
      return new Response(
        JSON.stringify({
          port: '8000',
          title: 'Радио',
          kbps: 64,
          listeners: '7',
          streams: [
            { kbps: 128, format: 'audio/MP3' },
            { kbps: 256, format: 'aac' },
          ],
        }),
      );
    }) as unknown as typeof fetch;
    const p = await fetchStationProfile(' my_st ', { host: '127.0.0.1:8443', fetchFn });
    expect(url).toBe('https://127.0.0.1:8443/users/my_st/status.json');
    expect(p.listeners).toBe(7);
    expect(p.online).toBe(0);
    const offered = offeredLiveProfiles(p);
    expect(offered.map((o) => o.bitrateKbps)).toEqual([64, 128]);
    expect(chooseLiveProfile(offered, 192)?.bitrateKbps).toBe(128);
    expect(chooseLiveProfile(offered, 64)?.bitrateKbps).toBe(64);
    expect(stationLogoUrl({ ...p, logo: '//img/logo.png' }, 'h')).toBe('https://h/img/logo.png');
    expect(stationLogoUrl({ ...p, logo: 'HTTPS://cdn/x.png' }, 'h')).toBe('HTTPS://cdn/x.png');
  });

  it.each([
    ['a bad login', 'a/b', answer(200, {}), 'Некорректный логин станции'],
    ['404', 'st', answer(404, {}), 'Станция с таким логином не найдена'],
    ['500', 'st', answer(500, {}), 'Velvicast вернул HTTP 500'],
    ['no title', 'st', answer(200, { port: '1' }), 'Velvicast вернул неожиданный формат профиля станции'],
  ])('%s fails with its text', async (_n, login, fetchFn, text) => {
    await expect(fetchStationProfile(login, { host: 'h', fetchFn })).rejects.toThrow(text);
  });
});

describe('LIVE event log and the support report', () => {
  it('scrubs key=value secrets and the known password when logging, keeps 500 newest first', () => {
    const e = makeLiveEvent('error', 'LIVE_START_FAILED', 'password=abc; next Dj123', ['Dj123'], new Date(5));
    expect(e.message).toBe('password=[СКРЫТО]; next [СКРЫТО]');
    expect(e.id).toMatch(/^live-5-[0-9a-z]{6}$/);
    let log = [e];
    for (let i = 0; i < 505; i++) log = prependLiveEvent(log, { ...e, id: String(i) });
    expect(log).toHaveLength(500);
    expect(log[0].id).toBe('504');
    expect(readLiveEvents('{"x":1}')).toEqual([]);
    expect(readLiveEvents(JSON.stringify([e, { id: 3 }]))).toEqual([e]);
  });

  it('keeps one network result per check time', () => {
    const d = { checkedAtMs: 1 } as RouteDiagnostic;
    expect(prependNetworkHistory([d, { checkedAtMs: 0 } as RouteDiagnostic], { ...d, dnsOk: true })).toHaveLength(2);
  });

  it('writes no password, host or path into the report', () => {
    const password = 'Sup3r-Secret';
    const text = buildLiveDiagnostics({
      now: new Date(Date.UTC(2026, 11, 15, 10)),
      connectionState: 'blocked',
      stationLogin: ' st ',
      preferences: {
        server: 'live1',
        profile: { id: 'mp3-128' },
        metadataMode: 'artist-title',
        reconnectEnabled: true,
      },
      network: {
        checkedAtMs: 1,
        dnsOk: true,
        tcpOk: false,
        httpsOk: false,
        tcpLatencyMs: null,
        httpsLatencyMs: 5,
        transportEncrypted: false,
        error: 'connect live1.velvicast.com:9000 failed',
        target: 'live1.velvicast.com',
        sourceUser: 'source',
        resolvedAddresses: 1,
        stationOnline: null,
        publicStreams: 0,
      },
      encoder: null,
      broadcast: { state: 'failed', lastError: `Пароль ${password} отклонён` },
      events: [makeLiveEvent('error', 'X', `file /home/dj/Music/a.mp3 via 192.168.1.2 pw ${password}`)],
      password,
    });
    expect(text).not.toContain(password);
    expect(text).not.toContain('velvicast.com');
    expect(text).not.toContain('/home/dj');
    expect(text).not.toContain('192.168');
    const report = JSON.parse(text);
    expect(Object.keys(report)).toEqual([
      'format',
      'version',
      'generatedAt',
      'connectionState',
      'stationLogin',
      'preferences',
      'network',
      'encoder',
      'broadcast',
      'events',
      'secretsIncluded',
    ]);
    expect(report.network).toEqual({
      checkedAtMs: 1,
      dnsOk: true,
      tcpOk: false,
      httpsOk: false,
      tcpLatencyMs: null,
      httpsLatencyMs: 5,
      transportEncrypted: false,
      error: 'connect [АДРЕС] failed',
    });
    expect(report.stationLogin).toBe('st');
    expect(text.split('\n')[1]).toBe('  "format": "velvicast-studio-live-diagnostics",');
    expect(liveDiagnosticsFileName(new Date(Date.UTC(2026, 0, 5, 23)))).toBe(
      'Velvicast-LIVE-diagnostics-2026-01-05.json',
    );
  });
});
