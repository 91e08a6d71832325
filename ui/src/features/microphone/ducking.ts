// How far the music is lowered while the presenter speaks, kept in browser storage; reading and
// writing never raise.
// Contract: DUCKING_KEY, MicrophoneDuckingPreferences, DEFAULT_DUCKING, normalizeDucking, readDucking,
// writeDucking.

export const DUCKING_KEY = 'velvicast-microphone-ducking-v1';

export interface MicrophoneDuckingPreferences {
  musicPercent: number;
  attackMs: number;
  releaseMs: number;
}

export const DEFAULT_DUCKING: MicrophoneDuckingPreferences = { musicPercent: 25, attackMs: 300, releaseMs: 700 };

function field(value: unknown, fallback: number, max: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.round(Math.min(max, Math.max(0, value)));
}

export function normalizeDucking(value: unknown): MicrophoneDuckingPreferences {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  return {
    musicPercent: field(v.musicPercent, DEFAULT_DUCKING.musicPercent, 100),
    attackMs: field(v.attackMs, DEFAULT_DUCKING.attackMs, 10_000),
    releaseMs: field(v.releaseMs, DEFAULT_DUCKING.releaseMs, 10_000),
  };
}

export function readDucking(storage: Pick<Storage, 'getItem'>): MicrophoneDuckingPreferences {
  try {
    const text = storage.getItem(DUCKING_KEY);
    return normalizeDucking(text ? JSON.parse(text) : null);
  } catch {
    return { ...DEFAULT_DUCKING };
  }
}

export function writeDucking(storage: Pick<Storage, 'setItem'>, value: MicrophoneDuckingPreferences): void {
  try {
    storage.setItem(DUCKING_KEY, JSON.stringify(normalizeDucking(value)));
  } catch {
    // A full storage keeps the previous record; the engine already has the new values.
  }
}
