// The database window's side of the exchange: it accepts the owner's snapshots of one session, answers
// ready, keeps track of whether the main window is still there and sends the user's actions.
// Contract: DatabaseWindowClient, DatabaseClientHost, DatabaseClientState.
import { errorText } from '../library/analysisQueue';
import {
  DATABASE_EVENTS,
  OWNER_CYCLE_MS,
  isOwnerFresh,
  type DatabaseSnapshot,
  type WindowAction,
} from './catalogDraft';
import { keepUnchangedItems } from './databaseModel';

export interface DatabaseClientState {
  snapshot: DatabaseSnapshot | null;
  connected: boolean;
  error: string | null;
}

export interface DatabaseClientHost {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  now?(): number;
  newId?(): string;
  setInterval?(fn: () => void, ms: number): unknown;
  clearInterval?(handle: unknown): void;
}

export const MAIN_UNAVAILABLE_TEXT = 'Главное окно временно недоступно. Действие не выполнено.';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export class DatabaseWindowClient {
  private readonly host: DatabaseClientHost;
  private session: string | null = null;
  private lastOwnerAt = 0;
  private state: DatabaseClientState = { snapshot: null, connected: false, error: null };
  private readonly listeners = new Set<(s: DatabaseClientState) => void>();
  private unlisten: (() => void)[] = [];
  private timer: unknown = null;
  private disposed = false;

  constructor(host: DatabaseClientHost) {
    this.host = host;
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  current(): DatabaseClientState {
    return this.state;
  }

  subscribe(listener: (s: DatabaseClientState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<DatabaseClientState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  async start(): Promise<void> {
    const subscriptions = await Promise.all([
      this.host.listen(DATABASE_EVENTS.owner, (p) => this.onOwner(p)),
      this.host.listen(DATABASE_EVENTS.reply, (p) => this.onReply(p)),
    ]);
    if (this.disposed) {
      subscriptions.forEach((u) => u());
      return;
    }
    this.unlisten = subscriptions;
    // A running controller sends a whole snapshot at its next cycle.
    await this.host.emitTo('main', DATABASE_EVENTS.request, {}).catch(() => undefined);
    const every = this.host.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.timer = every(() => this.refresh(), OWNER_CYCLE_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten.forEach((u) => u());
    if (this.timer !== null) (this.host.clearInterval ?? ((h) => clearInterval(h as number)))(this.timer);
    this.listeners.clear();
  }

  refresh(): void {
    const connected = isOwnerFresh(this.lastOwnerAt, this.now());
    if (connected !== this.state.connected) this.set({ connected });
  }

  private onOwner(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.session !== 'string') return;
    const earlier = this.state.snapshot?.media;
    // A snapshot without its library keeps the library the window has (the owner sends it only when it
    // changed); the first one must bring it.
    const sent = isRecord(payload.snapshot) ? payload.snapshot : null;
    const hasSnapshot = sent !== null && (Array.isArray(sent.media) || (earlier !== undefined && !('media' in sent)));
    const accepted = this.session === null ? hasSnapshot : payload.session === this.session;
    if (!accepted) return;
    this.session = payload.session;
    this.lastOwnerAt = this.now();
    const patch: Partial<DatabaseClientState> = { connected: true };
    if (hasSnapshot) {
      const snapshot = sent as unknown as DatabaseSnapshot;
      patch.snapshot = !Array.isArray(sent.media)
        ? { ...snapshot, media: earlier! }
        : earlier
          ? { ...snapshot, media: keepUnchangedItems(earlier, snapshot.media) }
          : snapshot;
    }
    this.set(patch);
    void this.host.emitTo('main', DATABASE_EVENTS.ready, { session: this.session }).catch(() => undefined);
  }

  private onReply(payload: unknown): void {
    if (!isRecord(payload) || payload.session !== this.session || this.session === null) return;
    if (typeof payload.error === 'string') this.set({ error: payload.error });
  }

  showError(error: string | null): void {
    this.set({ error });
  }

  // Answers whether the action was sent.
  async send(action: WindowAction): Promise<boolean> {
    const fresh = isOwnerFresh(this.lastOwnerAt, this.now());
    if (!fresh || !this.state.snapshot || this.state.snapshot.disabled || this.session === null) {
      this.set({ error: MAIN_UNAVAILABLE_TEXT });
      return false;
    }
    this.set({ error: null });
    const id = this.host.newId ? this.host.newId() : crypto.randomUUID();
    try {
      await this.host.emitTo('main', DATABASE_EVENTS.action, { session: this.session, id, action });
      return true;
    } catch (error) {
      this.set({ error: errorText(error) });
      return false;
    }
  }
}
