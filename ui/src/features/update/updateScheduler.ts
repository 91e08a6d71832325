// Hourly update check of the main window: a check at start, then one hour after each check ends;
// closing the dialog snoozes found updates for an hour; no check runs during an installation.
// Nothing is stored: every start of the studio checks at once.
// Contract: UpdateCheckScheduler, UpdateSchedulerOptions, UPDATE_INTERVAL_MS.

export const UPDATE_INTERVAL_MS = 3_600_000;

export interface UpdateSchedulerOptions<S> {
  fetch: () => Promise<S>;
  onStart: () => void;
  onResult: (status: S, notify: boolean) => void;
  onError: (failure: unknown, notify: boolean) => void;
  onEnd: () => void;
}

export class UpdateCheckScheduler<S = unknown> {
  readonly options: UpdateSchedulerOptions<S>;
  active = false;
  checking = false;
  installing = false;
  generation = 0;
  timer: ReturnType<typeof setTimeout> | null = null;
  nextCheckAt: number | null = null;
  snoozedUntil = 0;

  constructor(options: UpdateSchedulerOptions<S>) {
    this.options = options;
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    this.generation += 1;
    this.snoozedUntil = 0;
    this.nextCheckAt = null;
    void this.check();
  }

  stop(): void {
    this.active = false;
    this.generation += 1;
    this.clearTimer();
  }

  dismiss(): void {
    this.snoozedUntil = Date.now() + UPDATE_INTERVAL_MS;
    this.nextCheckAt = this.snoozedUntil;
    this.schedule();
  }

  beginInstall(): boolean {
    if (this.checking || this.installing) return false;
    this.installing = true;
    this.clearTimer();
    return true;
  }

  endInstall(): void {
    this.installing = false;
    this.nextCheckAt = Date.now() + UPDATE_INTERVAL_MS;
    this.schedule();
  }

  async check(manual = false): Promise<void> {
    if (!this.active || this.checking || this.installing) return;
    this.clearTimer();
    this.nextCheckAt = null;
    this.checking = true;
    const generation = this.generation;
    const counts = () => this.active && this.generation === generation;
    this.options.onStart();
    try {
      const status = await this.options.fetch();
      if (counts()) this.options.onResult(status, !manual && Date.now() >= this.snoozedUntil);
    } catch (failure) {
      if (counts()) this.options.onError(failure, !manual);
    }
    this.checking = false;
    if (counts()) {
      this.options.onEnd();
      if (this.nextCheckAt === null) this.nextCheckAt = Date.now() + UPDATE_INTERVAL_MS;
      this.schedule();
    } else if (this.active) {
      void this.check();
    }
  }

  schedule(): void {
    this.clearTimer();
    if (!this.active || this.checking || this.installing || this.nextCheckAt === null) return;
    const delay = Math.max(0, this.nextCheckAt - Date.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.check();
    }, delay);
  }

  clearTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
