import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UPDATE_INTERVAL_MS, UpdateCheckScheduler } from './updateScheduler';

const HOUR = UPDATE_INTERVAL_MS;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function harness() {
  const log: string[] = [];
  const pending: ReturnType<typeof deferred<string>>[] = [];
  const scheduler = new UpdateCheckScheduler<string>({
    fetch: () => {
      const d = deferred<string>();
      pending.push(d);
      log.push('fetch');
      return d.promise;
    },
    onStart: () => log.push('start'),
    onResult: (status, notify) => log.push(`result ${status} ${notify}`),
    onError: (failure, notify) => log.push(`error ${String(failure)} ${notify}`),
    onEnd: () => log.push('end'),
  });
  const answer = async (value: string) => {
    pending.shift()!.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  const fail = async (value: string) => {
    pending.shift()!.reject(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { scheduler, log, pending, answer, fail };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('update scheduler timing', () => {
  it('checks at start, then one hour after each check ends', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    expect(log).toEqual(['start', 'fetch']);
    await vi.advanceTimersByTimeAsync(5000);
    await answer('v2');
    expect(log).toEqual(['start', 'fetch', 'result v2 true', 'end']);
    expect(scheduler.nextCheckAt).toBe(Date.now() + HOUR);
    await vi.advanceTimersByTimeAsync(HOUR - 1);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(2);
  });

  it('starts only once and stops dropping the result of a running check', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    scheduler.start();
    scheduler.stop();
    await answer('v2');
    expect(log).toEqual(['start', 'fetch']);
    await vi.advanceTimersByTimeAsync(3 * HOUR);
    expect(log).toEqual(['start', 'fetch']);
  });

  it('runs a fresh check when restarted while an old one was still running', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    scheduler.stop();
    scheduler.start();
    await answer('old');
    expect(log).toEqual(['start', 'fetch', 'start', 'fetch']);
    await answer('new');
    expect(log.slice(-2)).toEqual(['result new true', 'end']);
  });

  it('drops a manual check while one runs and reports manual results without notify', async () => {
    const { scheduler, log, answer, fail } = harness();
    scheduler.start();
    await scheduler.check(true);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(1);
    await answer('v1');
    const manual = scheduler.check(true);
    await answer('v2');
    await manual;
    expect(log).toContain('result v2 false');
    const failing = scheduler.check(true);
    await fail('down');
    await failing;
    expect(log).toContain('error down false');
  });

  it('reports automatic failures with notify and still reschedules', async () => {
    const { scheduler, log, fail } = harness();
    scheduler.start();
    await fail('offline');
    expect(log).toEqual(['start', 'fetch', 'error offline true', 'end']);
    expect(scheduler.timer).not.toBeNull();
  });

  it('snoozes found updates for an hour after dismiss and moves the next check there', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    await answer('v2');
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    scheduler.dismiss();
    expect(scheduler.nextCheckAt).toBe(Date.now() + HOUR);
    await vi.advanceTimersByTimeAsync(HOUR - 1);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await answer('v2');
    // The automatic check came exactly when the snooze ended, so it notifies again.
    expect(log.at(-2)).toBe('result v2 true');
    const manual = scheduler.check(true);
    await answer('v3');
    await manual;
    expect(log.at(-2)).toBe('result v3 false');
  });

  it('keeps a snooze set during a running check and does not notify before it ends', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    await answer('v1');
    await vi.advanceTimersByTimeAsync(HOUR);
    scheduler.dismiss();
    const snoozeEnd = scheduler.nextCheckAt;
    // No check runs now (the dismiss replaced the timer); start one by hand through the timer path.
    scheduler.nextCheckAt = Date.now();
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(0);
    scheduler.dismiss();
    const kept = scheduler.nextCheckAt;
    await answer('v2');
    expect(log.at(-2)).toBe('result v2 false');
    expect(scheduler.nextCheckAt).toBe(kept);
    expect(kept).toBeGreaterThanOrEqual(snoozeEnd!);
  });

  it('refuses to install during a check, sets no timer while installing and waits an hour after', async () => {
    const { scheduler, log, answer } = harness();
    scheduler.start();
    expect(scheduler.beginInstall()).toBe(false);
    await answer('v2');
    expect(scheduler.beginInstall()).toBe(true);
    expect(scheduler.beginInstall()).toBe(false);
    expect(scheduler.timer).toBeNull();
    await scheduler.check(true);
    await vi.advanceTimersByTimeAsync(2 * HOUR);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(1);
    scheduler.endInstall();
    await vi.advanceTimersByTimeAsync(HOUR - 1);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(log.filter((l) => l === 'fetch')).toHaveLength(2);
  });

  it('never checks while inactive', async () => {
    const { scheduler, log } = harness();
    await scheduler.check(true);
    scheduler.dismiss();
    await vi.advanceTimersByTimeAsync(2 * HOUR);
    expect(log).toEqual([]);
  });
});
