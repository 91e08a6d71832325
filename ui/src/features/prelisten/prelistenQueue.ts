// The one promise queue of the pre-listen output: pre-listen and preview commands of every panel run
// one after another, and a failed one does not break the queue. Also whether the pre-listen player
// plays, for the studio's maintenance before a backup.
// Contract: enqueuePrelisten, reportPanelPrelistening, panelPrelistening.

let tail: Promise<unknown> = Promise.resolve();

export function enqueuePrelisten<T>(work: () => Promise<T>): Promise<T> {
  const next = tail.then(work, work);
  tail = next.catch(() => undefined);
  return next;
}

let playing = false;

export function reportPanelPrelistening(on: boolean): void {
  playing = on;
}

export function panelPrelistening(): boolean {
  return playing;
}
