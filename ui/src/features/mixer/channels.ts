// The call mixer's channels as the console sees them: channel ids, the 19 channel settings with their
// defaults and ranges, the status record, display names and the fader's dB scale.
// Contract: ChannelId, CALLER_COUNT, isChannelId, callerChannel, callerIndexOf, ChannelSettingsRecord,
// DEFAULT_SETTINGS, NUMERIC_RANGES, FLAG_KEYS, MixerStatusRecord, emptyStatus, readStatus, defaultName,
// displayName, gainToDb, dbToGain, faderPosition, formatDb, captureActive, callerStateText.

import { formatDecimal } from '../../i18n/numbers';

export const CALLER_COUNT = 16;
export type ChannelId = 'music' | 'host' | 'master' | `caller:${number}`;
export type StripId = ChannelId | 'monitor';

export function isChannelId(value: unknown): value is ChannelId {
  if (value === 'music' || value === 'host' || value === 'master') return true;
  if (typeof value !== 'string' || !value.startsWith('caller:')) return false;
  const rest = value.slice(7);
  if (!/^(0|[1-9][0-9]?)$/.test(rest)) return false;
  return Number(rest) < CALLER_COUNT;
}

export const callerChannel = (index: number): ChannelId => `caller:${index}`;

export function callerIndexOf(channel: string): number | null {
  return isChannelId(channel) && channel.startsWith('caller:') ? Number(channel.slice(7)) : null;
}

export interface ChannelSettingsRecord {
  gain: number;
  muted: boolean;
  compressor: boolean;
  limiter: boolean;
  gate: boolean;
  mono: boolean;
  eqEnabled: boolean;
  eqBassDb: number;
  eqMidDb: number;
  eqTrebleDb: number;
  compressorThresholdDb: number;
  compressorRatio: number;
  compressorAttackMs: number;
  compressorReleaseMs: number;
  limiterCeilingDb: number;
  gateThresholdDb: number;
  autoLevel: boolean;
  autoLevelTargetDb: number;
  autoLevelMaxGainDb: number;
}

export const DEFAULT_SETTINGS: Readonly<ChannelSettingsRecord> = Object.freeze({
  gain: 1,
  muted: false,
  compressor: false,
  limiter: false,
  gate: false,
  mono: false,
  eqEnabled: false,
  eqBassDb: 0,
  eqMidDb: 0,
  eqTrebleDb: 0,
  compressorThresholdDb: -18,
  compressorRatio: 3,
  compressorAttackMs: 5,
  compressorReleaseMs: 120,
  limiterCeilingDb: -1,
  gateThresholdDb: -48,
  autoLevel: false,
  autoLevelTargetDb: -18,
  autoLevelMaxGainDb: 6,
});

export type NumericSetting = {
  [K in keyof ChannelSettingsRecord]: ChannelSettingsRecord[K] extends number ? K : never;
}[keyof ChannelSettingsRecord];
export type FlagSetting = Exclude<keyof ChannelSettingsRecord, NumericSetting>;

export const NUMERIC_RANGES: Readonly<Record<NumericSetting, readonly [number, number]>> = {
  gain: [0, 2],
  eqBassDb: [-12, 12],
  eqMidDb: [-12, 12],
  eqTrebleDb: [-12, 12],
  compressorThresholdDb: [-48, 0],
  compressorRatio: [1, 12],
  compressorAttackMs: [1, 200],
  compressorReleaseMs: [10, 2000],
  limiterCeilingDb: [-12, 0],
  gateThresholdDb: [-80, -12],
  autoLevelTargetDb: [-30, -9],
  autoLevelMaxGainDb: [0, 12],
};

export const FLAG_KEYS: readonly FlagSetting[] = [
  'muted',
  'compressor',
  'limiter',
  'gate',
  'mono',
  'eqEnabled',
  'autoLevel',
];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Every numeric setting that is a finite number (clamped) and every flag that is a boolean; the rest default.
export function normalizeSettings(value: unknown): ChannelSettingsRecord {
  const out: ChannelSettingsRecord = { ...DEFAULT_SETTINGS };
  if (!isRecord(value)) return out;
  for (const [key, [min, max]] of Object.entries(NUMERIC_RANGES) as [NumericSetting, readonly [number, number]][]) {
    const v = value[key];
    if (typeof v === 'number' && Number.isFinite(v)) out[key] = Math.min(max, Math.max(min, v));
  }
  for (const key of FLAG_KEYS) {
    const v = value[key];
    if (typeof v === 'boolean') out[key] = v;
  }
  return out;
}

export interface CaptureRecord {
  state: 'starting' | 'running' | 'stopping' | 'stopped' | 'error' | string;
  error: { message: string } | null;
  discontinuities: number;
}

export type CallerSourceRecord =
  { kind: 'device'; name: string } | { kind: 'process'; target: { processId: number; [key: string]: unknown } };

export interface CallerStatusRecord {
  index: number;
  config: { settings: ChannelSettingsRecord; onAir: boolean; localMonitor: boolean };
  source: CallerSourceRecord | null;
  capture: CaptureRecord | null;
  returnDevice: string | null;
  returnActive: boolean;
  returnError: string | null;
  leftLevel: number;
  rightLevel: number;
  droppedFrames: number;
  mixedFrames: number;
}

export interface MixerStatusRecord {
  music: ChannelSettingsRecord;
  host: ChannelSettingsRecord;
  master: ChannelSettingsRecord;
  musicLeftLevel: number;
  musicRightLevel: number;
  hostLeftLevel: number;
  hostRightLevel: number;
  masterLeftLevel: number;
  masterRightLevel: number;
  channels: CallerStatusRecord[];
}

function emptyCaller(index: number): CallerStatusRecord {
  return {
    index,
    config: { settings: { ...DEFAULT_SETTINGS }, onAir: false, localMonitor: false },
    source: null,
    capture: null,
    returnDevice: null,
    returnActive: false,
    returnError: null,
    leftLevel: 0,
    rightLevel: 0,
    droppedFrames: 0,
    mixedFrames: 0,
  };
}

export function emptyStatus(): MixerStatusRecord {
  return {
    music: { ...DEFAULT_SETTINGS },
    host: { ...DEFAULT_SETTINGS },
    master: { ...DEFAULT_SETTINGS },
    musicLeftLevel: 0,
    musicRightLevel: 0,
    hostLeftLevel: 0,
    hostRightLevel: 0,
    masterLeftLevel: 0,
    masterRightLevel: 0,
    channels: Array.from({ length: CALLER_COUNT }, (_, i) => emptyCaller(i)),
  };
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The native status read defensively: anything missing takes the empty status's value.
export function readStatus(value: unknown): MixerStatusRecord {
  const status = emptyStatus();
  if (!isRecord(value)) return status;
  status.music = normalizeSettings(value.music);
  status.host = normalizeSettings(value.host);
  status.master = normalizeSettings(value.master);
  for (const key of [
    'musicLeftLevel',
    'musicRightLevel',
    'hostLeftLevel',
    'hostRightLevel',
    'masterLeftLevel',
    'masterRightLevel',
  ] as const)
    status[key] = num(value[key]);
  if (Array.isArray(value.channels)) {
    for (const raw of value.channels) {
      if (!isRecord(raw) || typeof raw.index !== 'number') continue;
      const i = raw.index;
      if (!Number.isInteger(i) || i < 0 || i >= CALLER_COUNT) continue;
      const c = emptyCaller(i);
      const config = isRecord(raw.config) ? raw.config : {};
      c.config = {
        settings: normalizeSettings(config.settings),
        onAir: config.onAir === true,
        localMonitor: config.localMonitor === true,
      };
      c.source = isRecord(raw.source) ? (raw.source as unknown as CallerSourceRecord) : null;
      if (isRecord(raw.capture)) {
        const err = isRecord(raw.capture.error) ? raw.capture.error : null;
        c.capture = {
          state: typeof raw.capture.state === 'string' ? raw.capture.state : 'stopped',
          error: err && typeof err.message === 'string' ? { message: err.message } : null,
          discontinuities: num(raw.capture.discontinuities),
        };
      }
      c.returnDevice = typeof raw.returnDevice === 'string' ? raw.returnDevice : null;
      c.returnActive = raw.returnActive === true;
      c.returnError = typeof raw.returnError === 'string' ? raw.returnError : null;
      c.leftLevel = num(raw.leftLevel);
      c.rightLevel = num(raw.rightLevel);
      c.droppedFrames = num(raw.droppedFrames);
      c.mixedFrames = num(raw.mixedFrames);
      status.channels[i] = c;
    }
  }
  return status;
}

export function captureActive(c: CallerStatusRecord | undefined): boolean {
  const s = c?.capture?.state;
  return s === 'starting' || s === 'running' || s === 'stopping';
}

export function captureRunning(c: CallerStatusRecord | undefined): boolean {
  return c?.capture?.state === 'running';
}

export function callerStateText(c: CallerStatusRecord): string {
  const s = c.capture?.state;
  if (s === 'running') return c.config.onAir ? 'В эфире и записи' : 'Захват · вне эфира';
  if (s === 'starting') return 'Подключение…';
  if (s === 'stopping') return 'Остановка…';
  if (s === 'error') return 'Ошибка захвата';
  return 'Выключен';
}

export const DEFAULT_NAMES: Readonly<Record<'music' | 'host' | 'master', string>> = {
  music: 'Эфир',
  host: 'Ведущий',
  master: 'Мастер',
};

// The default name; a caller's is "Звонящий " + its index + 1 (the console shows it translated).
export function defaultName(channel: ChannelId): string {
  const index = callerIndexOf(channel);
  if (index !== null) return `Звонящий ${index + 1}`;
  return DEFAULT_NAMES[channel as 'music' | 'host' | 'master'];
}

export const MIN_DB = -60;
export const MAX_DB = 20 * Math.log10(2);

export function gainToDb(gain: number): number {
  if (!(gain > 0.001)) return MIN_DB;
  return Math.min(MAX_DB, Math.max(MIN_DB, 20 * Math.log10(gain)));
}

export function dbToGain(db: number): number {
  if (!(db > MIN_DB)) return 0;
  return Math.min(2, 10 ** (db / 20));
}

export const faderPosition = (db: number): number => (db - MIN_DB) / (MAX_DB - MIN_DB);

// Snapped to 0.1 dB except at the two ends.
export function snapDb(db: number): number {
  if (db <= MIN_DB) return MIN_DB;
  if (db >= MAX_DB) return MAX_DB;
  return Math.round(db * 10) / 10;
}

export function formatDb(db: number): string {
  if (db <= MIN_DB) return '−∞';
  const r = Math.round(db * 10) / 10;
  if (r === 0) return formatDecimal(0, 1);
  return (r > 0 ? '+' : '−') + formatDecimal(Math.abs(r), 1);
}

// The settings of `wanted` that differ from `current`: what a caller's source dialog sends.
export function changedSettings(
  current: ChannelSettingsRecord,
  wanted: Partial<ChannelSettingsRecord>,
): Partial<ChannelSettingsRecord> {
  const patch: Partial<ChannelSettingsRecord> = {};
  for (const key of Object.keys(wanted) as (keyof ChannelSettingsRecord)[]) {
    if (wanted[key] !== undefined && wanted[key] !== current[key]) Object.assign(patch, { [key]: wanted[key] });
  }
  return patch;
}
