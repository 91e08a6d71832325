// The studio's small preference records in browser storage, each read by a reader that never fails
// (anything unreadable gives the defaults) with every number clamped; and the helpers the LIVE,
// recording, microphone and pre-listen panels share.
// Contract: PLAYBACK_ORDER_KEY, readPlaybackOrder, writePlaybackOrder (more below as they are added).
import { DEFAULT_ROTATION_RULES, readRotationRules } from './rotation';
import type { PlaybackOrder } from './playoutEngine';

export const PLAYBACK_ORDER_KEY = 'vlvc-playback-order-v1';

// stopAfter is stored but never restored: every start plays on.
export function readPlaybackOrder(raw: string | null): PlaybackOrder {
  try {
    const v = raw === null ? null : (JSON.parse(raw) as Record<string, unknown> | null);
    if (!v || typeof v !== 'object') throw new Error('no record');
    return {
      random: v.random === true,
      repeat: v.repeat === true,
      stopAfter: false,
      rules: readRotationRules(v.rules),
    };
  } catch {
    return { random: false, repeat: false, stopAfter: false, rules: { ...DEFAULT_ROTATION_RULES } };
  }
}

export function writePlaybackOrder(storage: Pick<Storage, 'setItem'>, order: PlaybackOrder): void {
  try {
    storage.setItem(PLAYBACK_ORDER_KEY, JSON.stringify(order));
  } catch {
    // a failed write of the order is ignored
  }
}
