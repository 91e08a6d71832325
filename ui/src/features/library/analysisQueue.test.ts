import { describe, expect, it } from 'vitest';
import { AnalysisQueue, studioConcurrency, workerCount } from './analysisQueue';

// A job runner whose jobs finish when the test says so.
function controlled() {
  const pending = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  let running = 0;
  let peak = 0;
  const execute = (job: string) =>
    new Promise<string>((resolve, reject) => {
      running++;
      peak = Math.max(peak, running);
      pending.set(job, {
        resolve: (v) => {
          running--;
          resolve(v);
        },
        reject: (e) => {
          running--;
          reject(e);
        },
      });
    });
  return { execute, pending, peak: () => peak, running: () => running };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('analysis queue', () => {
  it.each<[number | undefined, number]>([
    [undefined, 2],
    [NaN, 1],
    [Infinity, 1],
    [0, 1],
    [2.9, 2],
    [7, 3],
  ])('concurrency %s gives %d workers', (given, workers) => {
    expect(workerCount(given)).toBe(workers);
  });

  it('runs two at a time on more than four logical processors, else one', () => {
    expect(studioConcurrency(8)).toBe(2);
    expect(studioConcurrency(5)).toBe(2);
    expect(studioConcurrency(4)).toBe(1);
    expect(studioConcurrency(undefined)).toBe(1);
  });

  it('never runs more jobs than workers, in insertion order, and counts results and failures', async () => {
    const c = controlled();
    const results: string[] = [];
    const errors: string[] = [];
    const q = new AnalysisQueue<string, string>({
      concurrency: 2,
      execute: c.execute,
      onResult: (r) => results.push(r),
      onError: (_e, job) => errors.push(job),
    });
    expect(q.enqueueMany(['a', 'b', 'c', 'd', 'e'].map((k) => [k, k] as const))).toBe(5);
    expect(q.snapshot()).toMatchObject({ activeKeys: ['a', 'b'], queued: 3 });
    c.pending.get('a')!.resolve('A');
    await flush();
    expect(q.snapshot().activeKeys).toEqual(['b', 'c']);
    c.pending.get('b')!.reject(new Error('broken'));
    c.pending.get('c')!.resolve('C');
    await flush();
    c.pending.get('d')!.resolve('D');
    c.pending.get('e')!.resolve('E');
    await flush();
    expect(c.peak()).toBe(2);
    expect(results).toEqual(['A', 'C', 'D', 'E']);
    expect(errors).toEqual(['b']);
    expect(q.snapshot()).toMatchObject({
      activeKeys: [],
      queued: 0,
      completed: 4,
      failed: 1,
      failures: { b: 'broken' },
    });
  });

  it('keeps the first job of a key that is waiting or running', async () => {
    const c = controlled();
    const q = new AnalysisQueue<{ force: boolean }, string>({
      concurrency: 1,
      execute: (j) => c.execute(String(j.force)),
      onResult: () => {},
      onError: () => {},
    });
    q.enqueue('x', { force: false });
    q.enqueue('y', { force: false });
    expect(
      q.enqueueMany([
        ['y', { force: true }],
        ['x', { force: true }],
      ]),
    ).toBe(0);
    c.pending.get('false')!.resolve('1');
    await flush();
    expect(c.pending.has('true')).toBe(false);
  });

  it('starts paused when asked, finishes running jobs on pause and starts again on resume', async () => {
    const c = controlled();
    const q = new AnalysisQueue<string, string>({
      concurrency: 2,
      paused: true,
      execute: c.execute,
      onResult: () => {},
      onError: () => {},
    });
    const seen: boolean[] = [];
    q.subscribe((s) => seen.push(s.paused));
    q.enqueueMany([
      ['a', 'a'],
      ['b', 'b'],
      ['c', 'c'],
    ]);
    expect(q.snapshot()).toMatchObject({ paused: true, activeKeys: [], queued: 3 });
    q.resume();
    expect(q.snapshot().activeKeys).toEqual(['a', 'b']);
    q.pause();
    c.pending.get('a')!.resolve('A');
    await flush();
    expect(q.snapshot()).toMatchObject({ activeKeys: ['b'], queued: 1, completed: 1 });
    q.resume();
    expect(q.snapshot().activeKeys).toEqual(['b', 'c']);
    expect(seen[0]).toBe(true);
  });

  it('removes a waiting job and its failure record; a new enqueue clears an old failure', async () => {
    const c = controlled();
    const q = new AnalysisQueue<string, string>({
      concurrency: 1,
      execute: c.execute,
      onResult: () => {},
      onError: () => {},
    });
    q.enqueueMany([
      ['a', 'a'],
      ['b', 'b'],
    ]);
    q.remove('b');
    expect(q.has('b')).toBe(false);
    c.pending.get('a')!.reject('no');
    await flush();
    expect(q.snapshot().failures).toEqual({ a: 'no' });
    q.enqueue('a', 'a');
    expect(q.snapshot().failed).toBe(0);
  });

  it('does nothing for a disposed queue, even when a running job ends', async () => {
    const c = controlled();
    let results = 0;
    const q = new AnalysisQueue<string, string>({ execute: c.execute, onResult: () => results++, onError: () => {} });
    q.enqueue('a', 'a');
    q.dispose();
    c.pending.get('a')!.resolve('A');
    await flush();
    expect(results).toBe(0);
    expect(q.enqueue('b', 'b')).toBe(false);
  });
});
