// The LIVE settings kept in browser storage (station, server, quality, metadata, aircheck) and the
// presenter's session notes with the silence watchdog's settings, each read by a reader that never
// fails; the texts and checks built from them.
// Contract: BROADCAST_PREFERENCES_KEY, STATION_LOGIN_KEY, LIVE_SESSION_PREFERENCES_KEY, LiveProfile,
// MetadataMode, BroadcastPreferences, LiveSessionPreferences, FallbackMode, PreferenceIssue,
// isValidStationLogin, liveMountPath, liveServerAddress, liveProfile, liveProfilesFromBitrates,
// profileText, cleanMetadataText, metadataText, singleLineText, defaultBroadcastPreferences,
// readBroadcastPreferences, validateBroadcastPreferences, readLiveSessionPreferences,
// defaultLiveSessionPreferences, dbfs, isSilent, LIVE_HOSTS.
import { currentLanguage, translate, type UiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import type { LiveServer } from '../../platform/commands.generated';

export const BROADCAST_PREFERENCES_KEY = 'velvicast-studio-broadcast-preferences-v1';
export const STATION_LOGIN_KEY = 'velvicast-studio-station-login-v1';
export const LIVE_SESSION_PREFERENCES_KEY = 'velvicast-studio-live-session-preferences-v1';

// The LIVE hosts the native side connects to; named only in texts.
export const LIVE_HOSTS: Readonly<Record<LiveServer, string>> = {
  live1: 'live1.velvicast.com',
  live2: 'live2.velvicast.com',
};

export interface LiveProfile {
  id: string;
  codec: 'mp3';
  bitrateKbps: number;
  sampleRateHz: number;
  channels: number;
  enabled: boolean;
}

export type MetadataMode = 'artist-title' | 'title-artist' | 'title-only' | 'custom' | 'disabled';

export interface BroadcastPreferences {
  version: 1;
  stationLogin: string;
  server: LiveServer;
  customMetadata: string;
  profile: LiveProfile;
  metadataMode: MetadataMode;
  reconnectEnabled: boolean;
  reconnectInitialSeconds: number;
  reconnectMaximumSeconds: number;
  automaticAircheck: boolean;
}

export type FallbackMode = 'warn' | 'play-fallback' | 'stop';

export interface LiveSessionPreferences {
  version: 1;
  presenterName: string;
  showTitle: string;
  silenceThresholdDb: number;
  silenceDurationSeconds: number;
  fallbackMode: FallbackMode;
  fallbackMediaId: string;
  operatorNotes: string;
}

export interface PreferenceIssue {
  id: 'station-login' | 'codec' | 'pcm-format' | 'bitrate' | 'reconnect';
  level: 'blocked' | 'warning';
  message: string;
}

const LOGIN_RE = /^[A-Za-z0-9_-]{1,64}$/;

export function isValidStationLogin(text: unknown): boolean {
  return typeof text === 'string' && LOGIN_RE.test(text.trim());
}

export function liveMountPath(login: string): string | null {
  return isValidStationLogin(login) ? `/${login.trim()}_live` : null;
}

export function liveServerAddress(login: string, server: LiveServer): string | null {
  const mount = liveMountPath(login);
  return mount ? `${LIVE_HOSTS[server]}:9000${mount}` : null;
}

export function liveProfile(bitrateKbps: number): LiveProfile {
  return { id: `mp3-${bitrateKbps}`, codec: 'mp3', bitrateKbps, sampleRateHz: 44100, channels: 2, enabled: true };
}

export function liveProfilesFromBitrates(values: readonly unknown[]): LiveProfile[] {
  const rates = new Set<number>();
  for (const v of values) if (typeof v === 'number' && Number.isInteger(v) && v >= 32 && v <= 320) rates.add(v);
  return [...rates].sort((a, b) => a - b).map(liveProfile);
}

// The profile in `language`'s units and decimal sign ("MP3 · 128 кбит/с · 44,1 кГц", "MP3 · 128 kbps · 44.1 kHz").
export function profileText(
  profile: Pick<LiveProfile, 'codec' | 'bitrateKbps' | 'sampleRateHz'>,
  language: UiLanguage = currentLanguage(),
): string {
  return translate(language, '{0} · {1} кбит/с · {2} кГц', {
    0: profile.codec.toUpperCase(),
    1: profile.bitrateKbps,
    2: formatDecimal(profile.sampleRateHz / 1000, [0, 3], language),
  });
}

// Control characters become blanks, runs of white space one blank; trimmed and cut to `max` characters.
export function singleLineText(value: unknown, max: number): string {
  if (typeof value !== 'string') return '';
  // eslint-disable-next-line no-control-regex
  const cleaned = value
    .replace(/[\u0000-\u001f\u007f]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return Array.from(cleaned).slice(0, max).join('').trim();
}

export function cleanMetadataText(value: unknown): string {
  return singleLineText(value, 160);
}

export function metadataText(
  media: { artist?: string; title?: string } | null | undefined,
  mode: MetadataMode,
  custom: string,
): string {
  if (mode === 'custom') return cleanMetadataText(custom);
  if (!media || mode === 'disabled') return '';
  const artist = cleanMetadataText(media.artist);
  const title = cleanMetadataText(media.title);
  if (mode === 'title-only' || artist === '') return title;
  if (mode === 'title-artist') return cleanMetadataText(`${title} — ${artist}`);
  return cleanMetadataText(`${artist} — ${title}`);
}

export function defaultBroadcastPreferences(storedLogin = ''): BroadcastPreferences {
  return {
    version: 1,
    stationLogin: isValidStationLogin(storedLogin) ? storedLogin.trim() : '',
    server: 'live1',
    customMetadata: '',
    profile: liveProfile(128),
    metadataMode: 'artist-title',
    reconnectEnabled: true,
    reconnectInitialSeconds: 3,
    reconnectMaximumSeconds: 3,
    automaticAircheck: false,
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function parse(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// `storedLogin` is the separately stored station login (STATION_LOGIN_KEY).
export function readBroadcastPreferences(text: string | null, storedLogin: string | null): BroadcastPreferences {
  const fallbackLogin = storedLogin ?? '';
  const defaults = defaultBroadcastPreferences(fallbackLogin);
  const v = parse(text);
  if (!isRecord(v) || v.version !== 1 || !isRecord(v.profile) || v.profile.codec !== 'mp3') return defaults;
  const raw = v.profile.bitrateKbps;
  const bitrate = typeof raw === 'number' && Number.isFinite(raw) ? Math.min(320, Math.max(32, Math.round(raw))) : 128;
  const mode: MetadataMode =
    v.metadataMode === 'custom' || v.metadataMode === 'disabled' ? v.metadataMode : 'artist-title';
  return {
    ...defaults,
    stationLogin: isValidStationLogin(v.stationLogin) ? (v.stationLogin as string).trim() : defaults.stationLogin,
    server: v.server === 'live2' ? 'live2' : 'live1',
    customMetadata: cleanMetadataText(v.customMetadata),
    profile: liveProfile(bitrate),
    metadataMode: mode,
    automaticAircheck: v.automaticAircheck === true,
  };
}

export function validateBroadcastPreferences(prefs: BroadcastPreferences): PreferenceIssue[] {
  const issues: PreferenceIssue[] = [];
  const p = prefs.profile;
  if (!isValidStationLogin(prefs.stationLogin))
    issues.push({ id: 'station-login', level: 'blocked', message: 'Не подтверждён логин станции Velvicast' });
  if (p.codec !== 'mp3')
    issues.push({ id: 'codec', level: 'blocked', message: 'Текущий официальный LIVE-профиль Velvicast требует MP3' });
  if (p.sampleRateHz !== 44100 || p.channels !== 2)
    issues.push({ id: 'pcm-format', level: 'blocked', message: 'Для LIVE требуется 44,1 кГц stereo' });
  if (!(p.bitrateKbps >= 32 && p.bitrateKbps <= 320))
    issues.push({ id: 'bitrate', level: 'blocked', message: 'Битрейт должен находиться в диапазоне 32–320 кбит/с' });
  if (prefs.reconnectMaximumSeconds < prefs.reconnectInitialSeconds)
    issues.push({ id: 'reconnect', level: 'warning', message: 'Максимальная пауза переподключения меньше начальной' });
  return issues;
}

export function defaultLiveSessionPreferences(): LiveSessionPreferences {
  return {
    version: 1,
    presenterName: '',
    showTitle: '',
    silenceThresholdDb: -48,
    silenceDurationSeconds: 8,
    fallbackMode: 'warn',
    fallbackMediaId: '',
    operatorNotes: '',
  };
}

function clampedNumber(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Math.min(max, Math.max(min, Math.round(Number.isFinite(n) ? n : fallback)));
}

export function readLiveSessionPreferences(text: string | null): LiveSessionPreferences {
  const defaults = defaultLiveSessionPreferences();
  const v = parse(text);
  if (!isRecord(v)) return defaults;
  const notes = typeof v.operatorNotes === 'string' ? v.operatorNotes : '';
  return {
    version: 1,
    presenterName: singleLineText(v.presenterName, 80),
    showTitle: singleLineText(v.showTitle, 120),
    silenceThresholdDb: clampedNumber(v.silenceThresholdDb, -48, -72, -24),
    silenceDurationSeconds: clampedNumber(v.silenceDurationSeconds, 8, 2, 60),
    fallbackMode: v.fallbackMode === 'play-fallback' || v.fallbackMode === 'stop' ? v.fallbackMode : 'warn',
    fallbackMediaId: singleLineText(v.fallbackMediaId, 160),
    operatorNotes: Array.from(notes.replace(/\0/g, '').replace(/\r\n?/g, '\n')).slice(0, 4000).join(''),
  };
}

export function dbfs(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return -96;
  return Math.max(-96, 20 * Math.log10(level));
}

export function isSilent(left: number, right: number, thresholdDb: number): boolean {
  const threshold = Math.min(-24, Math.max(-72, thresholdDb));
  return dbfs(Math.max(left, right)) <= threshold;
}
