// A promise queue: steps run one at a time in the order given; a failing step does not stop the next.
// Contract: SerialQueue.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private pending = 0;

  run<T>(step: () => Promise<T>): Promise<T> {
    this.pending += 1;
    const result = this.tail.then(step);
    this.tail = result.then(
      () => {
        this.pending -= 1;
      },
      () => {
        this.pending -= 1;
      },
    );
    return result;
  }

  get busy(): boolean {
    return this.pending > 0;
  }

  // Resolves once every step queued so far (and any they queue meanwhile) has ended.
  async idle(): Promise<void> {
    while (this.pending > 0) await this.tail;
  }
}
