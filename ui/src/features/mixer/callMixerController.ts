// One window's controller of the call mixer: polls the status every 150 ms and sends the mixer commands
// strictly one at a time, merging queued channel updates of the same channel.
// Contract: CallMixerController, CallMixerInvoke, MIXER_OUTSIDE_TEXT, POLL_MS, stopActiveCallers.
import { captureActive, emptyStatus, readStatus, type MixerStatusRecord } from './channels';
import { errorText } from './engineDeps';

export const MIXER_OUTSIDE_TEXT = 'Микшер доступен в настольной версии Windows.';
export const POLL_MS = 150;

export type CallMixerInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

interface Queued {
  name: string;
  args: Record<string, unknown>;
  waiters: { resolve(v: MixerStatusRecord): void; reject(e: unknown): void }[];
}

export interface CallMixerView {
  status: MixerStatusRecord;
  error: string | null;
  busy: boolean;
}

export class CallMixerController {
  private readonly invoke: CallMixerInvoke | null;
  private view: CallMixerView = { status: emptyStatus(), error: null, busy: false };
  private statusText = '';
  private readonly queue: Queued[] = [];
  private running = false;
  private polling = false;
  private commandStarts = 0;
  private readonly listeners = new Set<(v: CallMixerView) => void>();
  private timer: ReturnType<typeof setInterval> | null = null;

  // Without invoke (outside the desktop program) no command runs.
  constructor(invoke: CallMixerInvoke | null) {
    this.invoke = invoke;
  }

  get current(): CallMixerView {
    return this.view;
  }

  subscribe(listener: (v: CallMixerView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<CallMixerView>): void {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l(this.view);
  }

  private take(answer: unknown): MixerStatusRecord {
    const text = JSON.stringify(answer);
    if (text !== this.statusText) {
      this.statusText = text;
      this.set({ status: readStatus(answer) });
    }
    return this.view.status;
  }

  start(): void {
    if (!this.invoke || this.timer) return;
    void this.poll();
    this.timer = setInterval(() => void this.poll(), POLL_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  async poll(): Promise<void> {
    if (!this.invoke || this.running || this.polling) return;
    this.polling = true;
    const starts = this.commandStarts;
    try {
      const answer = await this.invoke('mixer_status', {});
      if (starts === this.commandStarts && !this.running) this.take(answer);
    } catch (e) {
      if (starts === this.commandStarts) this.set({ error: errorText(e) });
    } finally {
      this.polling = false;
    }
  }

  // Rejects with the failure (used by the binding engines).
  commandStrict(name: string, args: Record<string, unknown> = {}): Promise<MixerStatusRecord> {
    if (!this.invoke) return Promise.reject(MIXER_OUTSIDE_TEXT);
    return new Promise((resolve, reject) => {
      if (name === 'mixer_update_channel') {
        const waiting = this.queue.find((q) => q.name === name && q.args.channel === args.channel);
        if (waiting) {
          const patch = { ...(waiting.args.patch as object), ...(args.patch as object) };
          waiting.args = { ...waiting.args, ...args, patch };
          waiting.waiters.push({ resolve, reject });
          return;
        }
      }
      this.queue.push({ name, args, waiters: [{ resolve, reject }] });
      void this.drain();
    });
  }

  // Never rejects: a failure becomes the error text.
  async command(name: string, args: Record<string, unknown> = {}): Promise<MixerStatusRecord | null> {
    if (!this.invoke) {
      this.set({ error: MIXER_OUTSIDE_TEXT });
      return null;
    }
    try {
      return await this.commandStrict(name, args);
    } catch {
      return null;
    }
  }

  // A read that is not a mixer command (device lists): outside the queue, its answer is not the status.
  invokeRaw(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (!this.invoke) return Promise.reject(MIXER_OUTSIDE_TEXT);
    return this.invoke(name, args);
  }

  async stopAll(): Promise<void> {
    for (let index = 0; index < 16; index += 1) await this.command('mixer_stop_caller', { index });
  }

  private async drain(): Promise<void> {
    if (this.running || !this.invoke) return;
    this.running = true;
    this.set({ busy: true });
    while (this.queue.length > 0) {
      const next = this.queue.shift()!;
      this.commandStarts += 1;
      try {
        const answer = await this.invoke(next.name, next.args);
        const status = this.take(answer);
        this.set({ error: null });
        for (const w of next.waiters) w.resolve(status);
      } catch (e) {
        this.set({ error: errorText(e) });
        for (const w of next.waiters) w.reject(e);
      }
    }
    this.running = false;
    this.set({ busy: false });
  }
}

// Stops what runs of the callers as the call mixer's status reports it: a caller with an active capture
// (its stop also closes its return), otherwise a caller's open return alone. Idle callers are left as they
// are (a stop would also take them off air and off the local monitor). Goes on after a failure and then
// rejects with every failure's text; a status that cannot be read rejects at once.
export async function stopActiveCallers(invoke: CallMixerInvoke): Promise<void> {
  const status = readStatus(await invoke('mixer_status', {}));
  const failures: string[] = [];
  for (const caller of status.channels) {
    const command = captureActive(caller) ? 'mixer_stop_caller' : caller.returnActive ? 'mixer_stop_return' : null;
    if (!command) continue;
    try {
      await invoke(command, { index: caller.index });
    } catch (e) {
      failures.push(errorText(e));
    }
  }
  if (failures.length > 0) throw new Error(failures.join('; '));
}
