// The main window's side of the detached playlist editor: opening the window, sending it the owner event
// every 250 ms (with the snapshot when it changed), and carrying out its actions strictly one after
// another in sequence order, each answered with a reply that names its sequence.
// Contract: PlaylistWindowController, PlaylistWindowHost, PlaylistWindowInputs, PlaylistControllerState,
// PLAYLIST_GEOMETRY_KEY, OWNER_CYCLE_MS, READY_DEADLINE_MS, DROP_PROBE_MS, WINDOW_TEXTS.
import { clampDatabaseWindowGeometry } from '../database/catalogDraft';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { MAX_DRAFT_ENTRIES, parseDraft, sameDraftPath, type RecentPlaylist } from './draftFiles';
import {
  EVENTS,
  buildPlaylistSnapshot,
  isDropIndex,
  isValidPlaylistActionMessage,
  type ActionMessage,
  type PlaylistAction,
  type PlaylistSnapshot,
} from './protocol';
import { NOT_A_DRAFT, type PlaylistWorkspaceController } from './workspaceController';

export const PLAYLIST_GEOMETRY_KEY = 'velvicast-playlist-window-geometry-v1';
export const OWNER_CYCLE_MS = 250;
export const READY_DEADLINE_MS = 10_000;
// How long a release over the window waits for the window to say where it landed.
export const DROP_PROBE_MS = 2_000;

export const WINDOW_TEXTS = {
  noAnswer: 'Отдельное окно плейлистов не ответило. Черновик сохранён в студии.',
  unavailable: 'Главное окно временно недоступно. Действие не выполнено.',
  cannotAdd: 'Невозможно добавить выбранные файлы в плейлист.',
  entryGone: 'Строка плейлиста уже удалена.',
  trackGone: 'Трек уже удалён из базы.',
  chooseSaved: 'Выберите сохранённый плейлист.',
} as const;

export interface PlaylistWindowHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: Pick<Storage, 'getItem'>;
  newSession(): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// What the main window hands in on every render.
export interface PlaylistWindowInputs {
  library: readonly MediaItem[];
  workspace: PlaylistWorkspaceController;
  saved: RecentPlaylist[];
  theme: string;
  disabled: boolean;
  previewingId: string | null;
  // The id is the library item's or the draft row's that the window asked for.
  onPrelisten(media: MediaItem, id: string): void;
  onStopPrelisten(): void;
  onAppend(entries: readonly PlaylistEntry[]): void;
  onGenerate(): void;
  onSchedule(path: string): void;
  onClosed(): void;
  // The main window's file steps; they answer the saved or opened path, or null when cancelled.
  saveFile(kind: 'draft' | 'm3u8'): Promise<string | null>;
  openFile(): Promise<string | null>;
  openSaved(path: string): Promise<void>;
  onError(text: string): void;
}

export interface PlaylistControllerState {
  detached: boolean;
  pending: boolean;
  error: string | null;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class PlaylistWindowController {
  private markedOpen = false;
  private opening: Promise<void> | null = null;
  private ready = false;
  private session = '';
  private lastSnapshot: string | null = null;
  private lastAccepted = 0;
  private applied = 0;
  private readyDeadline = 0;
  private cycling = false;
  private queue: Promise<void> = Promise.resolve();
  private closing: Promise<void> | null = null;
  private state: PlaylistControllerState = { detached: false, pending: false, error: null };
  private listeners = new Set<() => void>();
  private unlisten: (() => void)[] = [];
  private probes = new Map<string, (index: number | null) => void>();
  inputs: PlaylistWindowInputs;

  constructor(
    private readonly host: PlaylistWindowHost,
    inputs: PlaylistWindowInputs,
  ) {
    this.inputs = inputs;
  }

  get current(): PlaylistControllerState {
    return this.state;
  }

  get isOpen(): boolean {
    return this.markedOpen;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<PlaylistControllerState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  async start(): Promise<void> {
    this.unlisten = await Promise.all([
      this.host.listen(EVENTS.ready, (p) => this.onReady(p)),
      this.host.listen(EVENTS.request, () => {
        this.lastSnapshot = null;
      }),
      this.host.listen(EVENTS.action, (p) => this.onAction(p)),
      this.host.listen(EVENTS.dropIndex, (p) => this.onDropIndex(p)),
    ]);
  }

  dispose(): void {
    this.unlisten.forEach((u) => u());
    this.unlisten = [];
  }

  async open(): Promise<void> {
    if (this.markedOpen) {
      await this.host.invoke('playlist_window_open', { bounds: null }).catch((e) => this.inputs.onError(errorText(e)));
      return;
    }
    this.markedOpen = true;
    this.ready = false;
    this.lastSnapshot = null;
    this.lastAccepted = 0;
    this.applied = 0;
    this.session = this.host.newSession();
    this.readyDeadline = this.host.now() + READY_DEADLINE_MS;
    this.set({ pending: true, error: null });
    let bounds = null;
    try {
      const text = this.host.storage.getItem(PLAYLIST_GEOMETRY_KEY);
      bounds = text === null ? null : clampDatabaseWindowGeometry(JSON.parse(text));
    } catch {
      bounds = null;
    }
    this.opening = this.host.invoke('playlist_window_open', { bounds }).then(
      () => undefined,
      (e) => {
        this.reset();
        this.set({ error: errorText(e) });
        this.inputs.onError(errorText(e));
      },
    );
    await this.opening;
    this.opening = null;
  }

  snapshot(): PlaylistSnapshot {
    const i = this.inputs;
    return buildPlaylistSnapshot({
      library: i.library,
      document: i.workspace.document,
      saved: i.saved,
      theme: i.theme,
      disabled: i.disabled || i.workspace.suspended,
      appliedSequence: this.applied,
      previewingId: i.previewingId,
    });
  }

  // One owner cycle; the main window calls it every 250 ms.
  async tick(): Promise<void> {
    if (!this.markedOpen || this.opening || this.cycling || this.closing) return;
    this.cycling = true;
    try {
      const exists = await this.host.invoke('playlist_window_exists');
      if (!this.markedOpen) return;
      if (exists !== true) {
        this.reset();
        return;
      }
      // The owner event goes every cycle, so the window knows the main window is there; the snapshot
      // rides along only until the window is ready and whenever it has changed.
      const snapshot = this.snapshot();
      const text = JSON.stringify(snapshot);
      const include = !this.ready || text !== this.lastSnapshot;
      const payload: Record<string, unknown> = { session: this.session };
      if (include) {
        payload.snapshot = snapshot;
        this.lastSnapshot = text;
      }
      await this.host.emitTo('playlist', EVENTS.owner, payload).catch(() => {
        if (include) this.lastSnapshot = null;
      });
      if (!this.ready && this.host.now() > this.readyDeadline) {
        this.cycling = false;
        await this.close();
        this.set({ error: WINDOW_TEXTS.noAnswer });
        this.inputs.onError(WINDOW_TEXTS.noAnswer);
      }
    } catch {
      // The next cycle asks again.
    } finally {
      this.cycling = false;
    }
  }

  private onReady(payload: unknown): void {
    if (!this.markedOpen || (payload as { session?: unknown })?.session !== this.session) return;
    this.ready = true;
    this.set({ detached: true, pending: false, error: null });
  }

  // Where a release at this point of the window's page lands in the draft the window shows: the
  // insertion index, or null outside its draft list, when the window is not connected or does not answer.
  dropIndexAt(x: number, y: number): Promise<number | null> {
    if (!this.markedOpen || !this.ready) return Promise.resolve(null);
    const id = this.host.newSession();
    const session = this.session;
    return new Promise((resolve) => {
      const finish = (index: number | null) => {
        if (!this.probes.delete(id)) return;
        this.host.clearTimeout(timer);
        resolve(index);
      };
      this.probes.set(id, finish);
      const timer = this.host.setTimeout(() => finish(null), DROP_PROBE_MS);
      this.host.emitTo('playlist', EVENTS.dropProbe, { session, id, x, y }).catch(() => finish(null));
    });
  }

  private onDropIndex(payload: unknown): void {
    const id = (payload as { id?: unknown } | null)?.id;
    if (typeof id !== 'string' || !isDropIndex(payload, this.session, id)) return;
    this.probes.get(id)?.(payload.index);
  }

  private onAction(payload: unknown): void {
    if (!this.markedOpen || !isValidPlaylistActionMessage(payload, this.session, this.lastAccepted)) return;
    this.lastAccepted = payload.sequence;
    const session = this.session;
    this.queue = this.queue.then(() => this.carryOut(payload, session));
  }

  private async carryOut(message: ActionMessage, session: string): Promise<void> {
    if (!this.markedOpen || this.session !== session) return;
    let path: string | undefined;
    let error: string | undefined;
    try {
      const answer = await this.perform(message.action);
      if (answer) path = answer;
    } catch (e) {
      error = errorText(e);
    }
    this.applied = message.sequence;
    const reply: Record<string, unknown> = { session, id: message.id, sequence: message.sequence };
    if (path !== undefined) reply.path = path;
    if (error !== undefined) reply.error = error;
    await this.host.emitTo('playlist', EVENTS.reply, reply).catch(() => undefined);
  }

  private async withMainInFront<T>(operation: () => Promise<T>): Promise<T> {
    await this.host.invoke('playlist_window_focus_main');
    try {
      return await operation();
    } finally {
      if (this.markedOpen && (await this.host.invoke('playlist_window_exists').catch(() => false)) === true) {
        await this.host.invoke('playlist_window_open', { bounds: null }).catch(() => undefined);
      }
    }
  }

  private savedPath(path: string): string {
    const found = this.inputs.saved.find((r) => sameDraftPath(r.path, path));
    if (!found) throw new Error(WINDOW_TEXTS.chooseSaved);
    return found.path;
  }

  private async perform(action: PlaylistAction): Promise<string | null> {
    const i = this.inputs;
    const w = i.workspace;
    if (i.disabled || w.suspended) throw new Error(WINDOW_TEXTS.unavailable);
    switch (action.type) {
      case 'title':
        w.setTitle(action.value);
        return null;
      case 'date':
        w.setPlannedDate(action.value);
        return null;
      case 'time':
        w.setPlannedTime(action.value);
        return null;
      case 'new':
        w.newDocument();
        return null;
      case 'clear':
        w.clear();
        return null;
      case 'add': {
        const byId = new Map(i.library.map((m) => [m.id, m]));
        const items = action.ids.map((id) => byId.get(id));
        if (items.some((m) => !m) || w.document.entries.length + items.length > MAX_DRAFT_ENTRIES)
          throw new Error(WINDOW_TEXTS.cannotAdd);
        w.addMedia(items as MediaItem[], action.index);
        return null;
      }
      case 'remove':
      case 'move':
        if (!w.document.entries.some((e) => e.id === action.id)) throw new Error(WINDOW_TEXTS.entryGone);
        if (action.type === 'move') w.move(action.id, action.index);
        else w.remove(action.id);
        return null;
      case 'preview': {
        const fromLibrary = i.library.find((m) => m.id === action.id);
        const entry = w.document.entries.find((e) => e.id === action.id);
        const media = fromLibrary ?? (entry && 'media' in entry ? entry.media : undefined);
        if (!media || !media.nativePath || media.availability === 'missing') throw new Error(WINDOW_TEXTS.trackGone);
        i.onPrelisten(media, action.id);
        return null;
      }
      case 'previewStop':
        i.onStopPrelisten();
        return null;
      case 'append':
        i.onAppend(w.document.entries);
        return null;
      case 'generate':
        await this.host.invoke('playlist_window_focus_main');
        i.onGenerate();
        return null;
      case 'schedule': {
        const path = this.savedPath(action.path);
        await this.host.invoke('playlist_window_focus_main');
        i.onSchedule(path);
        return null;
      }
      case 'save':
      case 'export':
        return this.withMainInFront(() => i.saveFile(action.type === 'save' ? 'draft' : 'm3u8'));
      case 'open':
        return this.withMainInFront(() => i.openFile());
      case 'openSaved': {
        const path = this.savedPath(action.path);
        await i.openSaved(path);
        return path;
      }
    }
  }

  async close(): Promise<void> {
    if (this.closing) return this.closing;
    this.closing = (async () => {
      try {
        if (this.opening) await this.opening;
        await this.queue;
        await this.host.invoke('playlist_window_close');
        if ((await this.host.invoke('playlist_window_exists')) !== true) this.reset();
      } catch (e) {
        this.inputs.onError(errorText(e));
      }
    })();
    try {
      await this.closing;
    } finally {
      this.closing = null;
    }
  }

  private reset(): void {
    const wasOpen = this.markedOpen;
    this.markedOpen = false;
    this.ready = false;
    this.lastSnapshot = null;
    for (const finish of [...this.probes.values()]) finish(null);
    this.set({ detached: false, pending: false });
    if (wasOpen) this.inputs.onClosed();
  }
}

// Reading and importing a draft file for the workspace; answers nothing, throws the user's text.
export async function importDraftFile(
  invoke: PlaylistWindowHost['invoke'],
  workspace: PlaylistWorkspaceController,
  path: string,
): Promise<void> {
  const text = (await invoke('read_project_file', { path })) as string;
  if (!parseDraft(text) || !workspace.importDocument(text)) throw new Error(NOT_A_DRAFT);
}
