// The playlist window's side of the exchange: it takes the owner's snapshots of one session, answers
// ready, keeps the shown draft ahead of older snapshots, and sends the user's actions with sequence
// numbers, each waiting for the main window's reply.
// Contract: PlaylistWindowClient, PlaylistClientHost, PlaylistClientState, ACTION_TIMEOUT_MS,
// MAX_UNANSWERED, CLIENT_TEXTS.
import type { PreparationPlaylist } from './draftFiles';
import {
  EVENTS,
  isFresh,
  isDropProbe,
  isUsableSnapshot,
  validatePlaylistAction,
  type PlaylistAction,
  type PlaylistSnapshot,
} from './protocol';

export const ACTION_TIMEOUT_MS = 120_000;
export const MAX_UNANSWERED = 100;
export const CLIENT_TEXTS = {
  unavailable: 'Главное окно временно недоступно. Действие не выполнено.',
  noConfirm: 'Главное окно не подтвердило действие. Проверьте студию.',
  badField: 'Укажите дату и время полностью. Прежнее значение сохранено.',
  closed: 'Editor closed',
} as const;

export interface PlaylistClientHost {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  now(): number;
  newId(): string;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // The insertion index for a release at this point of the page over the shown draft of `count` rows,
  // or null outside the draft list.
  dropIndexAt(x: number, y: number, count: number): number | null;
}

export interface PlaylistClientState {
  snapshot: PlaylistSnapshot | null;
  document: PreparationPlaylist | null;
  lastOwnerAt: number | null;
  // Sequence of the last action sent that shows "Применение изменений…" until applied.
  awaitingSequence: number;
  error: string | null;
}

interface Unanswered {
  resolve(path: string | null): void;
  reject(error: Error): void;
  timer: unknown;
  sequence: number;
}

export class PlaylistWindowClient {
  private session: string | null = null;
  private sequence = 0;
  private sentSequence = 0;
  private unanswered = new Map<string, Unanswered>();
  private unlisten: (() => void)[] = [];
  private listeners = new Set<() => void>();
  private disposed = false;
  private state: PlaylistClientState = {
    snapshot: null,
    document: null,
    lastOwnerAt: null,
    awaitingSequence: 0,
    error: null,
  };

  constructor(private readonly host: PlaylistClientHost) {}

  get current(): PlaylistClientState {
    return this.state;
  }

  get pendingCount(): number {
    return this.unanswered.size;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<PlaylistClientState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  fresh(): boolean {
    return isFresh(this.state.lastOwnerAt, this.host.now());
  }

  async start(): Promise<void> {
    const subs = await Promise.all([
      this.host.listen(EVENTS.owner, (p) => this.onOwner(p)),
      this.host.listen(EVENTS.reply, (p) => this.onReply(p)),
      this.host.listen(EVENTS.dropProbe, (p) => this.onDropProbe(p)),
    ]);
    if (this.disposed) {
      subs.forEach((u) => u());
      return;
    }
    this.unlisten = subs;
    await this.host.emitTo('main', EVENTS.request, {}).catch(() => undefined);
  }

  // A drag from the main window released over this window: the index is the shown draft's, as a drop made
  // inside the window would take it.
  private onDropProbe(payload: unknown): void {
    if (!isDropProbe(payload, this.session)) return;
    const shown = this.state.document;
    const index = shown ? this.host.dropIndexAt(payload.x, payload.y, shown.entries.length) : null;
    void this.host
      .emitTo('main', EVENTS.dropIndex, { session: payload.session, id: payload.id, index })
      .catch(() => undefined);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten.forEach((u) => u());
    for (const [id, waiting] of this.unanswered) {
      this.host.clearTimeout(waiting.timer);
      waiting.reject(new Error(CLIENT_TEXTS.closed));
      this.unanswered.delete(id);
    }
  }

  private onOwner(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const p = payload as { session?: unknown; snapshot?: unknown };
    if (typeof p.session !== 'string' || p.session === '') return;
    if (p.session !== this.session) {
      this.session = p.session;
      this.sequence = 0;
      this.sentSequence = 0;
    }
    const patch: Partial<PlaylistClientState> = { lastOwnerAt: this.host.now() };
    if (p.snapshot !== undefined) {
      if (!isUsableSnapshot(p.snapshot)) {
        this.set(patch);
        return;
      }
      patch.snapshot = p.snapshot;
      // Local edits stay on screen until the main window has applied them.
      if (p.snapshot.appliedSequence >= this.sentSequence) patch.document = p.snapshot.document;
      void this.host.emitTo('main', EVENTS.ready, { session: this.session }).catch(() => undefined);
    }
    this.set(patch);
  }

  private onReply(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const r = payload as { session?: unknown; id?: unknown; error?: unknown; path?: unknown };
    if (r.session !== this.session || typeof r.id !== 'string') return;
    const waiting = this.unanswered.get(r.id);
    if (!waiting) return;
    this.unanswered.delete(r.id);
    this.host.clearTimeout(waiting.timer);
    if (typeof r.error === 'string') {
      this.failed(waiting.sequence);
      waiting.reject(new Error(r.error));
    } else waiting.resolve(typeof r.path === 'string' ? r.path : null);
  }

  private failed(sequence: number): void {
    const patch: Partial<PlaylistClientState> = {};
    if (this.state.awaitingSequence === sequence) patch.awaitingSequence = 0;
    if (sequence === this.sentSequence && this.state.snapshot) patch.document = this.state.snapshot.document;
    this.set(patch);
  }

  // Edits shown at once in the local draft (title, date, time).
  editField(type: 'title' | 'date' | 'time', value: string): Promise<string | null> {
    const action = { type, value } as PlaylistAction;
    if (!validatePlaylistAction(action)) return Promise.reject(new Error(CLIENT_TEXTS.badField));
    const doc = this.state.document;
    const sent = this.send(action, false);
    if (doc) {
      const key = type === 'title' ? 'title' : type === 'date' ? 'plannedDate' : 'plannedTime';
      this.set({ document: { ...doc, [key]: value } });
    }
    return sent;
  }

  send(action: PlaylistAction, withProgress = true): Promise<string | null> {
    const snap = this.state.snapshot;
    if (!this.session || !this.fresh() || !snap || snap.disabled || this.unanswered.size >= MAX_UNANSWERED)
      return Promise.reject(new Error(CLIENT_TEXTS.unavailable));
    const id = this.host.newId();
    const sequence = ++this.sequence;
    this.sentSequence = sequence;
    if (withProgress) this.set({ awaitingSequence: sequence });
    return new Promise<string | null>((resolve, reject) => {
      const timer = this.host.setTimeout(() => {
        if (!this.unanswered.delete(id)) return;
        this.failed(sequence);
        reject(new Error(CLIENT_TEXTS.noConfirm));
      }, ACTION_TIMEOUT_MS);
      this.unanswered.set(id, { resolve, reject, timer, sequence });
      this.host.emitTo('main', EVENTS.action, { session: this.session, id, sequence, action }).catch(() => undefined);
    });
  }

  // Whether "Применение изменений…" is shown: an action with progress whose sequence is not applied yet.
  applying(): boolean {
    const s = this.state;
    return s.awaitingSequence > 0 && (s.snapshot?.appliedSequence ?? 0) < s.awaitingSequence;
  }
}
