import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { startClockTick } from './studioClock';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each case: the clock's milliseconds when the tick starts, how late the page runs the second tick, and
// the milliseconds of the clock at the first three ticks.
it.each([
  ['opened just after a second', 20, 0, [5, 5, 5]],
  ['opened just before a second', 998, 0, [5, 5, 5]],
  ['a tick the page runs late does not shift the next', 400, 300, [5, 305, 5]],
])('ticks just after each whole second: %s', async (_, openedAt, late, seen) => {
  vi.setSystemTime(new Date(2026, 2, 2, 11, 59, 0, openedAt));
  const ticks: number[] = [];
  const stop = startClockTick((now) => ticks.push(now));
  await vi.advanceTimersToNextTimerAsync();
  vi.setSystemTime(Date.now() + late);
  await vi.advanceTimersToNextTimerAsync();
  await vi.advanceTimersToNextTimerAsync();
  expect(ticks.map((t) => t % 1000)).toEqual(seen);
  // Whole seconds in a row: none skipped, none twice.
  const seconds = ticks.map((t) => Math.floor(t / 1000));
  expect(seconds.slice(1).map((s, i) => s - seconds[i])).toEqual([1, 1]);
  stop();
  await vi.advanceTimersByTimeAsync(5_000);
  expect(ticks).toHaveLength(3);
});
