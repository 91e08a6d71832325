// The headphones output and volume of the pre-listen player and the editors' previews.
// Contract: PRELISTEN_KEY, PrelistenPreferences, readPrelisten, writePrelisten.

export const PRELISTEN_KEY = 'velvicast-prelisten-v1';

export interface PrelistenPreferences {
  volume: number;
  deviceName: string;
}

export function readPrelisten(storage: Pick<Storage, 'getItem'>): PrelistenPreferences {
  let v: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storage.getItem(PRELISTEN_KEY) ?? 'null');
    if (typeof parsed === 'object' && parsed !== null) v = parsed as Record<string, unknown>;
  } catch {
    // defaults
  }
  const volume = typeof v.volume === 'number' && Number.isFinite(v.volume) ? Math.min(1, Math.max(0, v.volume)) : 0.7;
  return { volume, deviceName: typeof v.deviceName === 'string' ? v.deviceName : '' };
}

// False when the storage refused the write (the caller tells the presenter).
export function writePrelisten(storage: Pick<Storage, 'setItem'>, value: PrelistenPreferences): boolean {
  try {
    storage.setItem(PRELISTEN_KEY, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}
