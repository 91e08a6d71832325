// Loudness normalisation of files without touching them: the stored preferences, the gain of one file
// from its measured loudness and true peak, and the difference between the wanted and the sent gains.
// Contract: FileNormalizationPreferences, NORMALIZATION_KEY, DEFAULT_NORMALIZATION, NORMALIZATION_RANGES,
// readNormalizationPreferences, clampNormalization, computeFileGain, wantedFileGains, fileGainChanges,
// countMeasured, panelNumber.
import { normalizeCatalogPath, type MediaItem } from '../library/mediaItem';

export const NORMALIZATION_KEY = 'vlvc-file-normalization-v1';
export const MIN_GAIN_ANALYSIS_VERSION = 4;
export const MAX_LINEAR_GAIN = 4;

export interface FileNormalizationPreferences {
  enabled: boolean;
  targetLufs: number;
  ceilingDb: number;
  maxBoostDb: number;
}

export const DEFAULT_NORMALIZATION: FileNormalizationPreferences = {
  enabled: true,
  targetLufs: -23,
  ceilingDb: -1.5,
  maxBoostDb: 12,
};

type NumberField = 'targetLufs' | 'ceilingDb' | 'maxBoostDb';
export const NORMALIZATION_RANGES: Record<NumberField, [number, number]> = {
  targetLufs: [-30, -9],
  ceilingDb: [-6, -1],
  maxBoostDb: [0, 12],
};

function clampField(value: unknown, field: NumberField): number {
  const [lo, hi] = NORMALIZATION_RANGES[field];
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_NORMALIZATION[field];
  return Math.min(hi, Math.max(lo, value));
}

export function clampNormalization(value: unknown): FileNormalizationPreferences {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...DEFAULT_NORMALIZATION };
  const v = value as Record<string, unknown>;
  return {
    enabled: v.enabled !== false,
    targetLufs: clampField(v.targetLufs, 'targetLufs'),
    ceilingDb: clampField(v.ceilingDb, 'ceilingDb'),
    maxBoostDb: clampField(v.maxBoostDb, 'maxBoostDb'),
  };
}

export function readNormalizationPreferences(storage: Pick<Storage, 'getItem'>): FileNormalizationPreferences {
  try {
    const text = storage.getItem(NORMALIZATION_KEY);
    return text === null ? { ...DEFAULT_NORMALIZATION } : clampNormalization(JSON.parse(text));
  } catch {
    return { ...DEFAULT_NORMALIZATION };
  }
}

// A typed number field: clamped into its range; empty, not a number, or 0 takes the lower bound.
export function panelNumber(text: string, field: NumberField): number {
  const [lo, hi] = NORMALIZATION_RANGES[field];
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || value === 0) return lo;
  return Math.min(hi, Math.max(lo, value));
}

export type GainState = 'off' | 'pending' | 'ready' | 'peak-limited' | 'boost-limited';

export interface FileGainResult {
  gain: number;
  db: number;
  state: GainState;
}

export function isMeasured(item: MediaItem): boolean {
  return (
    typeof item.lufs === 'number' &&
    Number.isFinite(item.lufs) &&
    typeof item.truePeakDb === 'number' &&
    Number.isFinite(item.truePeakDb) &&
    (item.analysisVersion ?? 0) >= MIN_GAIN_ANALYSIS_VERSION
  );
}

export function computeFileGain(item: MediaItem, preferences: FileNormalizationPreferences): FileGainResult {
  if (!preferences.enabled) return { gain: 1, db: 0, state: 'off' };
  if (!isMeasured(item)) return { gain: 1, db: 0, state: 'pending' };
  const p = clampNormalization(preferences);
  const wanted = p.targetLufs - item.lufs!;
  const room = p.ceilingDb - item.truePeakDb!;
  // Nothing limits a cut: a loud file is made as quiet as the target asks.
  const correction = Math.min(wanted, room, p.maxBoostDb);
  const gain = Math.min(MAX_LINEAR_GAIN, 10 ** (correction / 20));
  let state: GainState = 'ready';
  if (correction < wanted - 0.001) state = room < p.maxBoostDb ? 'peak-limited' : 'boost-limited';
  return { gain, db: correction, state };
}

export interface FileGain {
  path: string;
  gain: number;
  fileSize: number | null;
  modifiedMs: number | null;
}

export function wantedFileGains(
  items: readonly MediaItem[],
  preferences: FileNormalizationPreferences,
): Map<string, FileGain> {
  const wanted = new Map<string, FileGain>();
  for (const item of items) {
    if (!item.nativePath) continue;
    wanted.set(normalizeCatalogPath(item.nativePath), {
      path: item.nativePath,
      gain: computeFileGain(item, preferences).gain,
      fileSize: item.fileSizeBytes ?? null,
      modifiedMs: item.fileModifiedMs ?? null,
    });
  }
  return wanted;
}

// Changed or new entries, and gain 1 for every key sent before that is no longer wanted; `sent` maps
// each key to the JSON text of what the engine holds.
export function fileGainChanges(
  wanted: ReadonlyMap<string, FileGain>,
  sent: ReadonlyMap<string, string>,
): { values: FileGain[]; next: Map<string, string> } {
  const values: FileGain[] = [];
  const next = new Map<string, string>();
  for (const [key, entry] of wanted) {
    const text = JSON.stringify(entry);
    next.set(key, text);
    if (sent.get(key) !== text) values.push(entry);
  }
  for (const key of sent.keys()) {
    if (!wanted.has(key)) values.push({ path: key, gain: 1, fileSize: null, modifiedMs: null });
  }
  return { values, next };
}

export function countMeasured(items: readonly MediaItem[]): number {
  let n = 0;
  for (const item of items) if (isMeasured(item)) n++;
  return n;
}
