// The mixer's three stored records, each read by a normaliser that never fails: the console preferences,
// the processing of every channel, and the processing presets.
// Contract: MixerPreferences, PREFERENCES_KEY, PROCESSING_KEY, PRESETS_KEY, defaultPreferences,
// readPreferences, normalizePreferences, cleanName, MixerProcessing, defaultProcessing, readProcessing,
// processingFromStatus, settingsEqual, processingEqual, MixerPresets, readPresets.
import {
  CALLER_COUNT,
  DEFAULT_NAMES,
  callerChannel,
  defaultName,
  isChannelId,
  normalizeSettings,
  type ChannelId,
  type ChannelSettingsRecord,
  type MixerStatusRecord,
  type StripId,
  DEFAULT_SETTINGS,
  NUMERIC_RANGES,
  FLAG_KEYS,
} from './channels';
import {
  BINDING_ACTIONS,
  DEFAULT_BINDINGS,
  MAX_BINDINGS,
  validateMixerBinding,
  type BindingAction,
  type MixerBinding,
  type SceneMode,
} from './bindings';

export const PREFERENCES_KEY = 'velvicast-mixer-preferences-v021';
export const PROCESSING_KEY = 'velvicast-mixer-processing-v021';
export const PRESETS_KEY = 'velvicast-mixer-presets-v022';

export interface MixerPreferences {
  version: 1;
  callers: number[];
  names: Record<string, string>;
  bindings: MixerBinding[];
  order?: StripId[];
}

export function defaultPreferences(): MixerPreferences {
  return {
    version: 1,
    callers: [],
    names: { ...DEFAULT_NAMES },
    bindings: DEFAULT_BINDINGS.map((b) => ({ ...b })),
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Control characters removed, trimmed, cut to `max` characters (by code points).
export function cleanName(text: string, max: number): string {
  // eslint-disable-next-line no-control-regex
  return Array.from(text.replace(/[\u0000-\u001f\u007f]/g, '').trim())
    .slice(0, max)
    .join('')
    .trim();
}

const clampNumber = (v: unknown, min: number, max: number, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;

const STORED_ID = /^[A-Za-z0-9_-]{1,80}$/;
const SCENE_MODES: readonly SceneMode[] = ['hold', 'toggle', 'on', 'off'];

function readBinding(raw: unknown, accepted: MixerBinding[]): MixerBinding | null {
  if (!isRecord(raw)) return null;
  if (!isChannelId(raw.channel)) return null;
  if (!BINDING_ACTIONS.includes(raw.action as BindingAction)) return null;
  if (typeof raw.code !== 'string') return null;
  if (typeof raw.ctrl !== 'boolean' || typeof raw.alt !== 'boolean' || typeof raw.shift !== 'boolean') return null;
  const action = raw.action as BindingAction;
  const channel = raw.channel;
  let id: string;
  const storedId = raw.id;
  if (storedId === undefined || (typeof storedId === 'string' && /^binding-[0-9]+$/.test(storedId))) {
    const preset = DEFAULT_BINDINGS.find((d) => d.action === action && d.channel === channel);
    id = preset
      ? preset.id
      : typeof storedId === 'string' && STORED_ID.test(storedId)
        ? storedId
        : `binding-${accepted.length}`;
  } else if (typeof storedId === 'string' && STORED_ID.test(storedId)) {
    id = storedId;
  } else {
    id = `binding-${accepted.length}`;
  }
  let counter = accepted.length;
  while (accepted.some((b) => b.id === id)) {
    id = `custom-${counter}`;
    counter += 1;
  }
  const binding: MixerBinding = {
    id,
    channel,
    action,
    code: raw.code,
    ctrl: raw.ctrl,
    alt: raw.alt,
    shift: raw.shift,
    level: clampNumber(raw.level, 0, 1, 0.25),
    attackMs: Math.round(clampNumber(raw.attackMs, 0, 10_000, 350)),
    releaseMs: Math.round(clampNumber(raw.releaseMs, 0, 10_000, 650)),
  };
  if (action === 'scene') {
    binding.mode = SCENE_MODES.includes(raw.mode as SceneMode) ? (raw.mode as SceneMode) : 'toggle';
    if (isChannelId(raw.background)) binding.background = raw.background;
    binding.voiceLevel = clampNumber(raw.voiceLevel, 0, 1, 1);
  }
  return validateMixerBinding(binding, accepted, []) ? null : binding;
}

export function normalizePreferences(value: unknown): MixerPreferences {
  if (!isRecord(value) || value.version !== 1) return defaultPreferences();
  const prefs = defaultPreferences();
  if (Array.isArray(value.callers)) {
    const seen: number[] = [];
    for (const c of value.callers)
      if (typeof c === 'number' && Number.isInteger(c) && c >= 0 && c < CALLER_COUNT && !seen.includes(c)) seen.push(c);
    prefs.callers = seen;
  }
  if (isRecord(value.names)) {
    for (const [key, text] of Object.entries(value.names)) {
      if (!isChannelId(key) || typeof text !== 'string') continue;
      let name = cleanName(text, 40) || defaultName(key);
      if (key === 'master' && name === 'Выход в эфир') name = 'Мастер';
      prefs.names[key] = name;
    }
  }
  if (Array.isArray(value.bindings)) {
    const accepted: MixerBinding[] = [];
    for (const raw of value.bindings.slice(0, MAX_BINDINGS)) {
      const b = readBinding(raw, accepted);
      if (b) accepted.push(b);
    }
    prefs.bindings = accepted;
  }
  if (Array.isArray(value.order)) {
    const order: StripId[] = [];
    for (const id of value.order)
      if ((id === 'monitor' || isChannelId(id)) && !order.includes(id as StripId)) order.push(id as StripId);
    prefs.order = order;
  }
  return prefs;
}

// Stored text → preferences; anything unreadable gives the defaults.
export function readPreferences(text: string | null): MixerPreferences {
  if (text === null) return defaultPreferences();
  try {
    return normalizePreferences(JSON.parse(text));
  } catch {
    return defaultPreferences();
  }
}

// An in-memory object (for instance from the mixer window) through its JSON text and back.
export function renormalizePreferences(value: unknown): MixerPreferences {
  try {
    return readPreferences(JSON.stringify(value) ?? null);
  } catch {
    return defaultPreferences();
  }
}

// ---- processing ---------------------------------------------------------------------------------------

export interface MixerProcessing {
  version: 1;
  music: ChannelSettingsRecord;
  host: ChannelSettingsRecord;
  master: ChannelSettingsRecord;
  callers: ChannelSettingsRecord[];
}

const MAX_STORED_TEXT = 65_536;

export function defaultProcessing(): MixerProcessing {
  return {
    version: 1,
    music: { ...DEFAULT_SETTINGS },
    host: { ...DEFAULT_SETTINGS },
    master: { ...DEFAULT_SETTINGS },
    callers: Array.from({ length: CALLER_COUNT }, () => ({ ...DEFAULT_SETTINGS })),
  };
}

export function readProcessing(text: string | null): MixerProcessing {
  if (text === null || text.length > MAX_STORED_TEXT) return defaultProcessing();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultProcessing();
  }
  if (!isRecord(value) || value.version !== 1) return defaultProcessing();
  const callers = Array.isArray(value.callers) ? value.callers : [];
  return {
    version: 1,
    music: normalizeSettings(value.music),
    host: normalizeSettings(value.host),
    master: normalizeSettings(value.master),
    callers: Array.from({ length: CALLER_COUNT }, (_, i) => normalizeSettings(callers[i])),
  };
}

export function processingFromStatus(status: MixerStatusRecord): MixerProcessing {
  return {
    version: 1,
    music: normalizeSettings(status.music),
    host: normalizeSettings(status.host),
    master: normalizeSettings(status.master),
    callers: Array.from({ length: CALLER_COUNT }, (_, i) =>
      normalizeSettings(status.channels.find((c) => c.index === i)?.config.settings),
    ),
  };
}

export function settingsEqual(actual: ChannelSettingsRecord, expected: ChannelSettingsRecord): boolean {
  for (const key of FLAG_KEYS) if (actual[key] !== expected[key]) return false;
  for (const key of Object.keys(NUMERIC_RANGES) as (keyof typeof NUMERIC_RANGES)[]) {
    const e = expected[key];
    if (Math.abs(actual[key] - e) > 1e-5 * Math.max(1, Math.abs(e))) return false;
  }
  return true;
}

export function processingChannels(p: MixerProcessing): [ChannelId, ChannelSettingsRecord][] {
  return [
    ['music', p.music],
    ['host', p.host],
    ['master', p.master],
    ...p.callers.map((s, i) => [callerChannel(i), s] as [ChannelId, ChannelSettingsRecord]),
  ];
}

export function processingEqual(actual: MixerProcessing, expected: MixerProcessing): boolean {
  const a = processingChannels(actual);
  const e = processingChannels(expected);
  return a.every(([, s], i) => settingsEqual(s, e[i][1]));
}

export const RESTORE_MISMATCH_TEXT = 'Не все настройки обработки микшера восстановлены. Сохранённая копия не изменена.';

// Sends every channel's 19 settings, then checks the status the mixer answers; the processing it holds.
export async function restoreProcessing(
  stored: MixerProcessing,
  command: (name: 'mixer_update_channel', args: { channel: string; patch: ChannelSettingsRecord }) => Promise<unknown>,
  status: () => Promise<MixerStatusRecord>,
): Promise<MixerProcessing> {
  for (const [channel, settings] of processingChannels(stored))
    await command('mixer_update_channel', { channel, patch: { ...settings } });
  const actual = processingFromStatus(await status());
  if (!processingEqual(actual, stored)) throw RESTORE_MISMATCH_TEXT;
  return actual;
}

// ---- presets ------------------------------------------------------------------------------------------

const PRESET_SETTINGS = [
  'eqEnabled',
  'eqBassDb',
  'eqMidDb',
  'eqTrebleDb',
  'compressor',
  'compressorThresholdDb',
  'compressorRatio',
  'compressorAttackMs',
  'compressorReleaseMs',
  'limiter',
  'limiterCeilingDb',
  'gate',
  'gateThresholdDb',
  'autoLevel',
  'autoLevelTargetDb',
  'autoLevelMaxGainDb',
] as const;
export type PresetSettings = Pick<ChannelSettingsRecord, (typeof PRESET_SETTINGS)[number]>;

export interface MixerPreset {
  id: string;
  name: string;
  settings: PresetSettings;
}
export interface MixerPresets {
  version: 1;
  presets: MixerPreset[];
}

const PRESET_ID = /^user:[A-Za-z0-9-]{1,64}$/;

export function readPresets(text: string | null): MixerPresets {
  const empty: MixerPresets = { version: 1, presets: [] };
  if (text === null || text.length > MAX_STORED_TEXT) return empty;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isRecord(value) || value.version !== 1 || !Array.isArray(value.presets)) return empty;
  const presets: MixerPreset[] = [];
  for (const raw of value.presets) {
    if (presets.length >= 32) break;
    if (!isRecord(raw) || typeof raw.id !== 'string' || !PRESET_ID.test(raw.id)) continue;
    if (presets.some((p) => p.id === raw.id)) continue;
    const name = typeof raw.name === 'string' ? cleanName(raw.name, 48) : '';
    if (!name) continue;
    const full = normalizeSettings(raw.settings);
    const settings = Object.fromEntries(PRESET_SETTINGS.map((k) => [k, full[k]])) as PresetSettings;
    presets.push({ id: raw.id, name, settings });
  }
  return { version: 1, presets };
}
