// The station's public profile, read by the page itself from the service web host over HTTPS.
// Contract: PublicStationProfile, fetchStationProfile, stationLogoUrl, offeredLiveProfiles,
// chooseLiveProfile, serviceWebHost.
import { isValidStationLogin, liveProfilesFromBitrates, type LiveProfile } from './broadcastPreferences';
import { serviceDomain } from '../../shared/serviceConfig';

export interface PublicStationProfile {
  port: string;
  online: number;
  kbps: number;
  title: string;
  listeners: number;
  song: string;
  artist?: string;
  songtitle?: string;
  logo?: string;
  streams: { kbps: number; format?: string }[];
}

// The host the shell gives the page (the same setting as the native side's service host, which the
// page's content security policy allows), else the product's own.
export function serviceWebHost(): string {
  const shell = (globalThis as { __VLVC_SHELL__?: { serviceHost?: unknown } }).__VLVC_SHELL__;
  const host = shell?.serviceHost;
  return typeof host === 'string' && /^[A-Za-z0-9.-]+(?::\d{1,5})?$/.test(host) ? host : serviceDomain;
}

const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const optText = (v: unknown) => (typeof v === 'string' ? v : undefined);

export async function fetchStationProfile(
  login: string,
  options: { host?: string; fetchFn?: typeof fetch } = {},
): Promise<PublicStationProfile> {
  const trimmed = login.trim();
  if (!isValidStationLogin(trimmed)) throw new Error('Некорректный логин станции');
  const host = options.host ?? serviceWebHost();
  const fetchFn = options.fetchFn ?? fetch;
  const response = await fetchFn(`https://${host}/users/${encodeURIComponent(trimmed)}/status.json`, {
    cache: 'no-store',
    headers: { Accept: 'application/json' },
  });
  if (response.status === 404) throw new Error('Станция с таким логином не найдена');
  if (!response.ok) throw new Error(`Velvicast вернул HTTP ${response.status}`);
  const body: unknown = await response.json().catch(() => null);
  const b = (typeof body === 'object' && body !== null ? body : {}) as Record<string, unknown>;
  if (typeof b.port !== 'string' || typeof b.title !== 'string')
    throw new Error('Velvicast вернул неожиданный формат профиля станции');
  const streams = Array.isArray(b.streams)
    ? b.streams
        .filter((s): s is Record<string, unknown> => typeof s === 'object' && s !== null)
        .map((s) => ({ kbps: num(s.kbps), ...(typeof s.format === 'string' ? { format: s.format } : {}) }))
    : [];
  return {
    port: b.port,
    online: num(b.online),
    kbps: num(b.kbps),
    title: b.title,
    listeners: num(b.listeners),
    song: typeof b.song === 'string' ? b.song : '',
    artist: optText(b.artist),
    songtitle: optText(b.songtitle),
    logo: optText(b.logo),
    streams,
  };
}

export function stationLogoUrl(profile: PublicStationProfile, host: string = serviceWebHost()): string | null {
  const logo = profile.logo?.trim() ?? '';
  if (logo === '') return null;
  if (/^https:\/\//i.test(logo)) return logo;
  return `https://${host}/${logo.replace(/^\/+/, '')}`;
}

export function offeredLiveProfiles(profile: PublicStationProfile): LiveProfile[] {
  const mp3Streams = profile.streams.filter((s) => s.format === undefined || /mp3/i.test(s.format));
  return liveProfilesFromBitrates([profile.kbps, ...mp3Streams.map((s) => s.kbps)]);
}

// The profile with the preferred bitrate, else the highest one offered.
export function chooseLiveProfile(offered: readonly LiveProfile[], preferredKbps: number): LiveProfile | null {
  return offered.find((p) => p.bitrateKbps === preferredKbps) ?? offered[offered.length - 1] ?? null;
}
