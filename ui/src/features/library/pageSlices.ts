// Long list work of the page written as steps: a generator that yields between groups of items. Run in
// one piece it is a plain function; run in slices it hands the page back to the event loop whenever a
// slice has used its time, so that the on-air polling and the crossfade requests are never held up
// behind it for long.
// Contract: Steps, SliceOptions, SLICE_MS, STEP_ITEMS, runSteps, runInSlices, pauseForPage.

// A generator of page work: every `yield` is a point where the work may pause.
export type Steps<T> = Generator<void, T, void>;

// Time one slice may take before the page is handed back: with the collector's pauses that fall within
// a slice it stays well inside the on-air automation's 100-ms margin.
export const SLICE_MS = 10;
// Items handled between two points where the work may pause.
export const STEP_ITEMS = 512;

export interface SliceOptions {
  sliceMs?: number;
  // Hands the page back to the event loop and resolves when it may go on.
  pause?: () => Promise<void>;
  clock?: () => number;
}

export const pauseForPage = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

// The same work with a pause whenever a slice has taken `sliceMs` or more.
export async function runInSlices<T>(steps: Steps<T>, options: SliceOptions = {}): Promise<T> {
  const sliceMs = options.sliceMs ?? SLICE_MS;
  const pause = options.pause ?? pauseForPage;
  const clock = options.clock ?? (() => performance.now());
  let started = clock();
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
    if (clock() - started >= sliceMs) {
      await pause();
      started = clock();
    }
  }
}
