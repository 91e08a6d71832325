// The main window's side of the detached music database: opening and docking the window, the owner
// cycle that keeps it supplied with snapshots, and the checked hand-over of its actions.
// Contract: DatabaseWindowController, DatabaseControllerHost, DatabaseControllerState.
import { errorText } from '../library/analysisQueue';
import {
  DATABASE_EVENTS,
  DATABASE_WINDOW_LABEL,
  MAX_ACTION_ID_CHARS,
  OWNER_CYCLE_MS,
  READY_DEADLINE_MS,
  RecentIds,
  readDatabaseWindowGeometry,
  validateDatabaseAction,
  type DatabaseSnapshot,
  type WindowAction,
  type WindowGeometry,
} from './catalogDraft';
import { SnapshotWriter } from './snapshotText';

export interface DatabaseControllerState {
  detached: boolean;
  pending: boolean;
  error: string | null;
}

export interface DatabaseWindowCommands {
  open(bounds: WindowGeometry | null): Promise<unknown>;
  exists(): Promise<boolean>;
  close(): Promise<unknown>;
}

export interface DatabaseControllerHost {
  desktop: boolean;
  commands: DatabaseWindowCommands;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  // The same with the payload as JSON text already made (the owner event with a snapshot).
  emitTextTo(label: string, event: string, payloadJson: string): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: Pick<Storage, 'getItem'>;
  snapshot(): DatabaseSnapshot;
  // Carries out a checked action; answers the error text or null.
  perform(action: WindowAction): Promise<string | null>;
  now?(): number;
  newSession?(): string;
  setInterval?(fn: () => void, ms: number): unknown;
  clearInterval?(handle: unknown): void;
}

export const MAINTENANCE_ACTION_TEXT = 'База временно недоступна: выполняется обслуживание студии.';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export class DatabaseWindowController {
  private readonly host: DatabaseControllerHost;
  private state: DatabaseControllerState = { detached: false, pending: false, error: null };
  private readonly listeners = new Set<(s: DatabaseControllerState) => void>();
  private open = false;
  private opening: Promise<void> | null = null;
  private ready = false;
  private lastSent: DatabaseSnapshot | null = null;
  // The library the window's page was last sent: a snapshot whose library is still that one goes without it.
  private lastSentMedia: DatabaseSnapshot['media'] | null = null;
  // The window's page has said it listens (its request): a snapshot sent from then on reaches it.
  private heard = false;
  private writer = new SnapshotWriter();
  private session = '';
  private deadline = 0;
  private cycleRunning = false;
  private askedDuringCycle = false;
  private docking: Promise<void> | null = null;
  private readonly seenIds = new RecentIds();
  private timer: unknown = null;
  private unlisten: (() => void)[] = [];
  private disposed = false;

  constructor(host: DatabaseControllerHost) {
    this.host = host;
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  snapshotState(): DatabaseControllerState {
    return this.state;
  }

  subscribe(listener: (s: DatabaseControllerState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<DatabaseControllerState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  async start(): Promise<void> {
    const subscriptions = await Promise.all([
      this.host.listen(DATABASE_EVENTS.ready, (p) => this.onReady(p)),
      this.host.listen(DATABASE_EVENTS.request, () => this.onRequest()),
      this.host.listen(DATABASE_EVENTS.action, (p) => void this.onAction(p)),
    ]);
    if (this.disposed) {
      subscriptions.forEach((u) => u());
      return;
    }
    this.unlisten = subscriptions;
    const every = this.host.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.timer = every(() => void this.cycle(), OWNER_CYCLE_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten.forEach((u) => u());
    this.unlisten = [];
    if (this.timer !== null) (this.host.clearInterval ?? ((h) => clearInterval(h as number)))(this.timer);
    this.timer = null;
    this.listeners.clear();
  }

  private forgetWindow(): void {
    this.open = false;
    this.ready = false;
    this.lastSent = null;
    this.heard = false;
    // The items' texts are kept only while a window is there to be sent them.
    this.writer = new SnapshotWriter();
    this.set({ detached: false, pending: false });
  }

  async detach(): Promise<void> {
    if (!this.host.desktop) {
      this.set({ error: 'Отдельное окно доступно в установленной или Portable-версии Windows.' });
      return;
    }
    if (this.open) {
      try {
        await this.host.commands.open(null);
      } catch (error) {
        this.set({ error: errorText(error) });
      }
      return;
    }
    this.open = true;
    this.ready = false;
    this.lastSent = null;
    this.heard = false;
    this.askedDuringCycle = false;
    this.session = this.host.newSession ? this.host.newSession() : crypto.randomUUID();
    this.deadline = this.now() + READY_DEADLINE_MS;
    this.set({ pending: true, error: null });
    // The library's text is made while the window is made, in short slices, so that it is ready when the
    // window's page asks.
    void this.writer.ownerText(this.session, this.host.snapshot()).catch(() => undefined);
    const bounds = readDatabaseWindowGeometry(this.host.storage);
    const opening = (async () => {
      try {
        await this.host.commands.open(bounds);
      } catch (error) {
        this.open = false;
        this.set({ detached: false, pending: false, error: `Не удалось открыть базу: ${errorText(error)}` });
      }
    })();
    this.opening = opening;
    try {
      await opening;
    } finally {
      if (this.opening === opening) this.opening = null;
    }
  }

  dock(): Promise<void> {
    if (this.docking) return this.docking;
    const run = (async () => {
      try {
        if (this.opening) await this.opening.catch(() => undefined);
        await this.host.commands.close();
        if (!(await this.host.commands.exists())) this.forgetWindow();
      } catch (error) {
        this.set({ error: `Не удалось вернуть базу: ${errorText(error)}` });
      }
    })();
    this.docking = run;
    void run.finally(() => {
      if (this.docking === run) this.docking = null;
    });
    return run;
  }

  // One owner cycle; exposed for tests, otherwise run by the timer.
  async cycle(): Promise<void> {
    if (!this.open || this.opening || this.cycleRunning) return;
    this.cycleRunning = true;
    try {
      if (!(await this.host.commands.exists())) {
        this.forgetWindow();
        return;
      }
      const snapshot = this.host.snapshot();
      // A new window's page is sent the snapshot once it has said it listens (its request), then once
      // after each further request and once per change. Until then it gets the session alone: a library
      // is tens of megabytes, and one sent while the page still loads is lost and only holds up the load;
      // its text is made meanwhile, so that it is ready when the page asks.
      if (!this.heard && !this.writer.writing)
        void this.writer.ownerText(this.session, snapshot).catch(() => undefined);
      const include = this.heard && snapshot !== this.lastSent;
      if (include) {
        const session = this.session;
        // The library goes whenever the page may not have it (after each of its requests, when it
        // changed); a rescan that found nothing new changes the folders' scan times, not the library.
        const media = this.lastSent === null || snapshot.media !== this.lastSentMedia;
        const text = await this.writer.ownerText(session, snapshot, media);
        // Written while the page went on: a window closed or replaced meanwhile is not sent it.
        if (!this.open || session !== this.session) return;
        await this.host.emitTextTo(DATABASE_WINDOW_LABEL, DATABASE_EVENTS.owner, text);
        // A request heard while this one was on its way may have come from a page that had not listened
        // yet when it was sent: it is not counted as the page's, and the cycle runs again below.
        if (!this.askedDuringCycle) {
          this.lastSent = snapshot;
          this.lastSentMedia = snapshot.media;
        }
      } else {
        await this.host.emitTo(DATABASE_WINDOW_LABEL, DATABASE_EVENTS.owner, { session: this.session });
      }
      if (!this.ready && this.now() > this.deadline) {
        await this.dock();
        this.set({ error: 'Отдельное окно не ответило. База осталась в студии.' });
      }
    } catch (error) {
      this.set({ error: errorText(error) });
    } finally {
      this.cycleRunning = false;
      if (this.askedDuringCycle) {
        this.askedDuringCycle = false;
        void this.cycle();
      }
    }
  }

  private onReady(payload: unknown): void {
    if (!this.open || !isRecord(payload) || payload.session !== this.session) return;
    this.ready = true;
    this.set({ detached: true, pending: false, error: null });
  }

  private onRequest(): void {
    if (!this.open) return;
    this.heard = true;
    this.lastSent = null;
    // The window waits for this snapshot to answer ready: the cycle runs now, not at the next tick, or
    // again as soon as the one under way ends.
    if (this.cycleRunning) this.askedDuringCycle = true;
    else void this.cycle();
  }

  private async onAction(payload: unknown): Promise<void> {
    if (!this.open || !this.ready || !isRecord(payload) || payload.session !== this.session) return;
    const id = payload.id;
    if (typeof id !== 'string' || id.length > MAX_ACTION_ID_CHARS || this.seenIds.has(id)) return;
    const action = validateDatabaseAction(payload.action);
    if (!action) return;
    this.seenIds.remember(id);
    let error: string | null;
    try {
      error = this.host.snapshot().disabled ? MAINTENANCE_ACTION_TEXT : await this.host.perform(action);
    } catch (e) {
      error = errorText(e);
    }
    const reply: Record<string, unknown> = { session: this.session, id };
    if (error !== null) reply.error = error;
    await this.host.emitTo(DATABASE_WINDOW_LABEL, DATABASE_EVENTS.reply, reply).catch(() => undefined);
  }
}
