// A typed text as the work behind it sees it: the station login is looked up (its public profile, its
// stored password) only once the presenter has paused typing or left the field, so that the lookups do
// not run per keystroke and the field keeps up with the keys.
// Contract: useSettledText, LOGIN_SETTLE_MS.
import { useCallback, useEffect, useState } from 'react';

export const LOGIN_SETTLE_MS = 600;

// The settled value follows `value` `delayMs` after its last change, at once when `settle` is called
// (leaving the field), and at once when the value is set back to the settled one.
export function useSettledText(value: string, delayMs = LOGIN_SETTLE_MS): { settled: string; settle(): void } {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (value === settled) return;
    const timer = window.setTimeout(() => setSettled(value), delayMs);
    return () => window.clearTimeout(timer);
  }, [value, settled, delayMs]);
  const settle = useCallback(() => setSettled(value), [value]);
  return { settled, settle };
}
