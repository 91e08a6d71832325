// Whether the mixer's keys hold levels (scenes on, keys held) and the way to give them all back, for the
// studio's View menu ("Вернуть уровни после горячих клавиш") and for the maintenance before a backup.
// Contract: publishHeldLevels, useHeldLevels, levelsHeld, releaseHeldLevels.
import { useSyncExternalStore } from 'react';

let active = false;
let releaseAll: () => Promise<void> = async () => undefined;
const listeners = new Set<() => void>();

export function publishHeldLevels(nowActive: boolean, release: () => Promise<void>): void {
  releaseAll = release;
  if (nowActive === active) return;
  active = nowActive;
  for (const l of [...listeners]) l();
}

export function useHeldLevels(): { active: boolean; releaseAll(): void } {
  const shown = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => active,
  );
  return { active: shown, releaseAll: () => void releaseAll().catch(() => undefined) };
}

export function levelsHeld(): boolean {
  return active;
}

// Every talk and duck key and every scene let go; answers when the engines are idle again.
export function releaseHeldLevels(): Promise<void> {
  return releaseAll();
}
