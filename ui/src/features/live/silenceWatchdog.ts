// The silence watchdog of the air: on every clock tick and status change while LIVE, it tells whether
// the master has been silent long enough to raise the alarm, and when to take the fallback action,
// once per silence.
// Contract: SilenceAlarm, SilenceStep, IDLE_ALARM, stepSilenceWatchdog.
import type { FallbackMode } from './broadcastPreferences';

export interface SilenceAlarm {
  silentSinceMs: number | null;
  alarmed: boolean;
  fallbackDone: boolean;
  noticeShown: boolean;
}

export const IDLE_ALARM: SilenceAlarm = {
  silentSinceMs: null,
  alarmed: false,
  fallbackDone: false,
  noticeShown: false,
};

export interface SilenceStep {
  alarm: SilenceAlarm;
  // What the studio does now: log the restored signal, raise the alarm, take the fallback.
  restored: boolean;
  raised: boolean;
  fallback: FallbackMode | null;
}

export function stepSilenceWatchdog(
  alarm: SilenceAlarm,
  input: {
    live: boolean;
    silent: boolean;
    nowMs: number;
    durationSeconds: number;
    fallbackMode: FallbackMode;
    desktop: boolean;
  },
): SilenceStep {
  if (!input.live) return { alarm: IDLE_ALARM, restored: false, raised: false, fallback: null };
  if (!input.silent) return { alarm: IDLE_ALARM, restored: alarm.alarmed, raised: false, fallback: null };
  const next: SilenceAlarm = { ...alarm, silentSinceMs: alarm.silentSinceMs ?? input.nowMs };
  let raised = false;
  if (!next.alarmed && input.nowMs - (next.silentSinceMs as number) >= input.durationSeconds * 1000) {
    next.alarmed = true;
    next.noticeShown = true;
    raised = true;
  }
  let fallback: FallbackMode | null = null;
  if (next.alarmed && !next.fallbackDone && input.desktop) {
    next.fallbackDone = true;
    fallback = input.fallbackMode;
  }
  return { alarm: next, restored: false, raised, fallback };
}
