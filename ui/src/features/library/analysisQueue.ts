// Background analysis of library files: waiting jobs in insertion order, at most `concurrency` running
// (1 to 3), each key at most once, failures recorded per key and never retried by themselves.
// Contract: AnalysisQueue (upcoming: the next waiting jobs), AnalysisSnapshot, AnalysisQueueOptions, workerCount, studioConcurrency.

export interface AnalysisSnapshot {
  paused: boolean;
  activeKeys: string[];
  queued: number;
  completed: number;
  failed: number;
  failures: Record<string, string>;
}

export interface AnalysisQueueOptions<J, R> {
  concurrency?: number;
  execute: (job: J) => Promise<R>;
  onResult: (result: R, job: J, key: string) => void;
  onError: (error: unknown, job: J, key: string) => void;
  paused?: boolean;
}

export function workerCount(concurrency: number | undefined): number {
  if (concurrency === undefined) return 2;
  if (!Number.isFinite(concurrency)) return 1;
  return Math.min(3, Math.max(1, Math.trunc(concurrency)));
}

// Two analyses at a time on a computer with more than four logical processors, else one.
export function studioConcurrency(logicalProcessors: number | undefined): number {
  return typeof logicalProcessors === 'number' && logicalProcessors > 4 ? 2 : 1;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class AnalysisQueue<J, R> {
  private readonly workers: number;
  private readonly options: AnalysisQueueOptions<J, R>;
  private readonly waiting = new Map<string, J>();
  private readonly running = new Map<string, J>();
  private readonly failures = new Map<string, string>();
  private readonly listeners = new Set<(s: AnalysisSnapshot) => void>();
  private paused: boolean;
  private completed = 0;
  private disposed = false;
  private current: AnalysisSnapshot;

  constructor(options: AnalysisQueueOptions<J, R>) {
    this.options = options;
    this.workers = workerCount(options.concurrency);
    this.paused = options.paused ?? false;
    this.current = this.build();
  }

  snapshot(): AnalysisSnapshot {
    return this.current;
  }

  subscribe(listener: (s: AnalysisSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => {
      this.listeners.delete(listener);
    };
  }

  enqueue(key: string, job: J): boolean {
    return this.enqueueMany([[key, job]]) === 1;
  }

  enqueueMany(pairs: Iterable<readonly [string, J]>): number {
    if (this.disposed) return 0;
    let added = 0;
    for (const [key, job] of pairs) {
      if (this.waiting.has(key) || this.running.has(key)) continue;
      this.failures.delete(key);
      this.waiting.set(key, job);
      added++;
    }
    this.publish();
    this.pump();
    return added;
  }

  pause(): void {
    if (this.disposed || this.paused) return;
    this.paused = true;
    this.publish();
  }

  resume(): void {
    if (this.disposed || !this.paused) return;
    this.paused = false;
    this.publish();
    this.pump();
  }

  // The first `count` waiting jobs, in the order they will start.
  upcoming(count: number): J[] {
    const out: J[] = [];
    if (count <= 0) return out;
    for (const job of this.waiting.values()) {
      out.push(job);
      if (out.length >= count) break;
    }
    return out;
  }

  has(key: string): boolean {
    return this.waiting.has(key) || this.running.has(key);
  }

  remove(key: string): void {
    if (this.disposed) return;
    const changed = this.waiting.delete(key) || this.failures.delete(key);
    this.failures.delete(key);
    if (changed) this.publish();
  }

  dispose(): void {
    this.disposed = true;
    this.waiting.clear();
    this.running.clear();
    this.failures.clear();
    this.listeners.clear();
  }

  private build(): AnalysisSnapshot {
    return {
      paused: this.paused,
      activeKeys: [...this.running.keys()],
      queued: this.waiting.size,
      completed: this.completed,
      failed: this.failures.size,
      failures: Object.fromEntries(this.failures),
    };
  }

  private publish(): void {
    if (this.disposed) return;
    this.current = this.build();
    for (const listener of [...this.listeners]) listener(this.current);
  }

  private pump(): void {
    while (!this.disposed && !this.paused && this.running.size < this.workers && this.waiting.size > 0) {
      const [key, job] = this.waiting.entries().next().value as [string, J];
      this.waiting.delete(key);
      this.running.set(key, job);
      this.publish();
      void this.run(key, job);
    }
  }

  private async run(key: string, job: J): Promise<void> {
    try {
      const result = await this.options.execute(job);
      if (this.disposed) return;
      this.options.onResult(result, job, key);
      this.completed++;
    } catch (error) {
      if (this.disposed) return;
      this.failures.set(key, errorText(error));
      try {
        this.options.onError(error, job, key);
      } catch {
        // A failing error handler must not stop the queue.
      }
    }
    if (this.disposed) return;
    this.running.delete(key);
    this.publish();
    this.pump();
  }
}
