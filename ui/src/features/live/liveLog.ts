// The LIVE event log and the network history kept in the page's storage, and the support report built
// from them. Messages are scrubbed when they are logged (key=value secrets and the DJ password known at
// that moment) and scrubbed again, fully, when they leave in the report.
// Contract: LiveEventLevel, LiveEvent, LIVE_EVENT_LOG_KEY, LIVE_NETWORK_HISTORY_KEY, LIVE_EVENT_LIMIT,
// NETWORK_HISTORY_LIMIT, makeLiveEvent, prependLiveEvent, readLiveEvents, readNetworkHistory,
// prependNetworkHistory, ConnectionState, LiveDiagnosticsInput, buildLiveDiagnostics,
// liveDiagnosticsFileName.
import type { BroadcastStatus, EncoderSelfTestResult, RouteDiagnostic } from '../../platform/commands.generated';
import { scrubKeyValueSecrets, scrubKnownSecrets, scrubSecrets } from './scrub';

export type LiveEventLevel = 'info' | 'success' | 'warning' | 'error';

export interface LiveEvent {
  id: string;
  createdAt: string;
  level: LiveEventLevel;
  code: string;
  message: string;
}

export const LIVE_EVENT_LOG_KEY = 'velvicast-studio-live-event-log-v1';
export const LIVE_NETWORK_HISTORY_KEY = 'velvicast-studio-live-network-history-v1';
export const LIVE_EVENT_LIMIT = 500;
export const NETWORK_HISTORY_LIMIT = 30;

export type ConnectionState = 'not-configured' | 'checking' | 'ready' | 'blocked';

export function makeLiveEvent(
  level: LiveEventLevel,
  code: string,
  message: string,
  secrets: readonly (string | null | undefined)[] = [],
  now: Date = new Date(),
): LiveEvent {
  return {
    id: `live-${now.getTime()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`,
    createdAt: now.toISOString(),
    level,
    code,
    message: scrubKeyValueSecrets(scrubKnownSecrets(message, secrets)),
  };
}

export function prependLiveEvent(log: readonly LiveEvent[], event: LiveEvent): LiveEvent[] {
  return [event, ...log].slice(0, LIVE_EVENT_LIMIT);
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const LEVELS: readonly unknown[] = ['info', 'success', 'warning', 'error'];

function parseArray(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function readLiveEvents(text: string | null): LiveEvent[] {
  return parseArray(text)
    .filter(
      (e): e is LiveEvent =>
        isRecord(e) &&
        typeof e.id === 'string' &&
        typeof e.createdAt === 'string' &&
        LEVELS.includes(e.level) &&
        typeof e.code === 'string' &&
        typeof e.message === 'string',
    )
    .slice(0, LIVE_EVENT_LIMIT);
}

export function readNetworkHistory(text: string | null): RouteDiagnostic[] {
  const seen = new Set<number>();
  return parseArray(text)
    .filter((d): d is RouteDiagnostic => isRecord(d) && typeof d.checkedAtMs === 'number')
    .filter((d) => !seen.has(d.checkedAtMs) && !!seen.add(d.checkedAtMs))
    .slice(0, NETWORK_HISTORY_LIMIT);
}

export function prependNetworkHistory(history: readonly RouteDiagnostic[], result: RouteDiagnostic): RouteDiagnostic[] {
  return [result, ...history.filter((d) => d.checkedAtMs !== result.checkedAtMs)].slice(0, NETWORK_HISTORY_LIMIT);
}

export interface LiveDiagnosticsInput {
  now: Date;
  connectionState: ConnectionState;
  stationLogin: string;
  preferences: { server: string; profile: unknown; metadataMode: string; reconnectEnabled: boolean };
  network: RouteDiagnostic | null;
  encoder: EncoderSelfTestResult | null;
  broadcast: Pick<BroadcastStatus, 'state' | 'lastError'>;
  events: readonly LiveEvent[];
  password: string;
}

// The support report: the password is no field, and every free text passes the full scrubber with the
// password as a known secret.
export function buildLiveDiagnostics(input: LiveDiagnosticsInput): string {
  const secrets = [input.password];
  const scrub = (text: string | null | undefined) => (text ? scrubSecrets(text, secrets) : null);
  const n = input.network;
  const report = {
    format: 'velvicast-studio-live-diagnostics',
    version: 1,
    generatedAt: input.now.toISOString(),
    connectionState: input.connectionState,
    stationLogin: input.stationLogin.trim(),
    preferences: {
      server: input.preferences.server,
      profile: input.preferences.profile,
      metadataMode: input.preferences.metadataMode,
      reconnectEnabled: input.preferences.reconnectEnabled,
    },
    network: n
      ? {
          checkedAtMs: n.checkedAtMs,
          dnsOk: n.dnsOk,
          tcpOk: n.tcpOk,
          httpsOk: n.httpsOk,
          tcpLatencyMs: n.tcpLatencyMs ?? null,
          httpsLatencyMs: n.httpsLatencyMs ?? null,
          transportEncrypted: n.transportEncrypted,
          error: scrub(n.error),
        }
      : null,
    encoder: input.encoder,
    broadcast: { state: input.broadcast.state, lastError: scrub(input.broadcast.lastError) },
    events: input.events.map((e) => ({ ...e, message: scrubSecrets(e.message, secrets) })),
    secretsIncluded: false,
  };
  return JSON.stringify(report, null, 2);
}

const utcDate = (d: Date) =>
  `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}-${String(d.getUTCDate()).padStart(2, '0')}`;

export function liveDiagnosticsFileName(now: Date): string {
  return `Velvicast-LIVE-diagnostics-${utcDate(now)}.json`;
}
