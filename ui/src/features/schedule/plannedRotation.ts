// The planned rotation: for every scheduled draft run, the rotation events its music will cause, stored
// so that the playlist generator keeps future plays apart as it does past ones.
// Contract: PLANNED_ROTATION_KEY, PLANNED_ROTATION_LIMIT, PlannedRotation, readPlannedRotation,
// generatorReservations.
import type { RotationEvent } from '../rotation/rotation';
import type { ScheduleTask } from './scheduleTasks';

export const PLANNED_ROTATION_KEY = 'vlvc-planned-rotation-v1';
export const PLANNED_ROTATION_LIMIT = 60;
const EVENTS_LIMIT = 20_000;

export interface PlannedRotation {
  id: string;
  path: string;
  events: RotationEvent[];
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function isRotationEvent(v: unknown): v is RotationEvent {
  return (
    isObject(v) &&
    typeof v.at === 'number' &&
    Number.isFinite(v.at) &&
    typeof v.song === 'string' &&
    typeof v.album === 'string' &&
    Array.isArray(v.artists) &&
    v.artists.length <= 50 &&
    v.artists.every((a) => typeof a === 'string' && a.length < 1000) &&
    (v.entryId === undefined || typeof v.entryId === 'string')
  );
}

function isPlan(v: unknown): v is PlannedRotation {
  return (
    isObject(v) &&
    typeof v.id === 'string' &&
    typeof v.path === 'string' &&
    Array.isArray(v.events) &&
    v.events.length <= EVENTS_LIMIT &&
    v.events.every(isRotationEvent)
  );
}

// The stored plans: invalid ones dropped, the last 60 kept; anything unreadable gives none.
export function readPlannedRotation(raw: string | null): PlannedRotation[] {
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter(isPlan).slice(-PLANNED_ROTATION_LIMIT) : [];
}

// The future plays the generator must respect: the plans of enabled tasks that still start that very
// draft once on a date and replace the air with it (an appended draft has no fixed start).
export function generatorReservations(
  plans: readonly PlannedRotation[],
  tasks: readonly ScheduleTask[],
): RotationEvent[] {
  const byId = new Map(tasks.map((t) => [t.id, t]));
  return plans.flatMap((plan) => {
    const task = byId.get(plan.id);
    const counts =
      !!task &&
      task.enabled &&
      task.days === 'date' &&
      task.playlistMode !== 'append' &&
      task.playlistPath === plan.path;
    return counts ? plan.events : [];
  });
}
