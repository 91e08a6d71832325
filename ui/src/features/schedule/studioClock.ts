// The studio's clock: the system time plus the offset the program hands the page (a test setting starts
// the clock at a chosen moment; otherwise the offset is 0).
// Contract: studioClockOffsetMs, studioNow.
export function studioClockOffsetMs(): number {
  const shell = (globalThis as { __VLVC_SHELL__?: { clockOffsetMs?: unknown } }).__VLVC_SHELL__;
  const offset = shell?.clockOffsetMs;
  return typeof offset === 'number' && Number.isFinite(offset) ? offset : 0;
}

export const studioNow = (): number => Date.now() + studioClockOffsetMs();
