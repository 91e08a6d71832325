// The studio's clock: the system time plus the offset the program hands the page (a test setting starts
// the clock at a chosen moment; otherwise the offset is 0).
// Contract: studioClockOffsetMs, studioNow, startClockTick.
export function studioClockOffsetMs(): number {
  const shell = (globalThis as { __VLVC_SHELL__?: { clockOffsetMs?: unknown } }).__VLVC_SHELL__;
  const offset = shell?.clockOffsetMs;
  return typeof offset === 'number' && Number.isFinite(offset) ? offset : 0;
}

export const studioNow = (): number => Date.now() + studioClockOffsetMs();

export const CLOCK_TICK_MS = 1000;
// How far past the whole second a tick is set, so that it never runs just before it.
const TICK_PAST_MS = 5;

// The studio clock's tick: once a second, each one just after the clock's whole second, so that the
// seconds shown change when the clock's do and a task due at a minute is seen at its start rather than
// wherever in the second the page was opened. A late tick (a busy page) does not shift the ones after it.
// Answers the function that stops it.
export function startClockTick(onTick: (now: number) => void, now: () => number = studioNow): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const arm = () => {
    const wait = CLOCK_TICK_MS - (((now() % CLOCK_TICK_MS) + CLOCK_TICK_MS) % CLOCK_TICK_MS) + TICK_PAST_MS;
    timer = setTimeout(() => {
      arm();
      onTick(now());
    }, wait);
  };
  arm();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
