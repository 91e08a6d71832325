// The on-air screen's rotation history: every music track that starts is added (plays 31 days old or
// older dropped, the last 50,000 kept) and the list is stored; the keys, the index and the seeded random
// numbers are the shared rotation module's.
// Contract: ROTATION_HISTORY_KEY, HISTORY_LIMIT, addPlayToHistory, readRotationHistory, and the shared
// rotation names re-exported.
import type { RotationEvent } from '../rotation/rotation';

export {
  DEFAULT_ROTATION_RULES,
  RotationIndex,
  readRotationRules,
  rotationKeys,
  seededRandom,
  type RotationEvent,
  type RotationKeys,
  type RotationReason,
  type RotationRules,
} from '../rotation/rotation';

export const ROTATION_HISTORY_KEY = 'vlvc-rotation-history-v1';
export const HISTORY_LIMIT = 50_000;
const HISTORY_AGE_MS = 2_678_400_000;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function addPlayToHistory(history: readonly RotationEvent[], event: RotationEvent): RotationEvent[] {
  const kept = history.filter((e) => event.at - e.at < HISTORY_AGE_MS);
  return [...kept, event].slice(-HISTORY_LIMIT);
}

function validEvent(v: unknown): v is RotationEvent {
  if (!v || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return (
    finite(e.at) &&
    typeof e.song === 'string' &&
    typeof e.album === 'string' &&
    Array.isArray(e.artists) &&
    e.artists.length <= 50 &&
    e.artists.every((a) => typeof a === 'string' && a.length < 1000)
  );
}

export function readRotationHistory(raw: string | null): RotationEvent[] {
  try {
    const parsed = raw === null ? [] : (JSON.parse(raw) as unknown);
    return Array.isArray(parsed) ? parsed.filter(validEvent).slice(-HISTORY_LIMIT) : [];
  } catch {
    return [];
  }
}
