// The protocol between the main window (owner of the studio's state) and the detached mixer window:
// event names, the snapshot, the checked actions, and both ends: MixerWindowController in the main window
// and MixerPageLink in the mixer window's page.
// Contract: MIXER_EVENTS, MixerSnapshot, MixerAction, validateMixerAction, RecentIds, GEOMETRY_KEY,
// clampMixerWindowGeometry, readSavedGeometry, MixerWindowController, MixerPageLink and their texts.
import { isChannelId, type ChannelId } from './channels';
import { isKeyPress, type KeyPress, type StudioShortcutKey } from './bindings';
import type { MixerPreferences } from './mixerRecords';
import { errorText } from './engineDeps';

export const MIXER_EVENTS = {
  owner: 'studio-mixer-owner',
  ready: 'studio-mixer-ready',
  action: 'studio-mixer-action',
  reply: 'studio-mixer-reply',
} as const;

export const OWNER_CYCLE_MS = 500;
export const READY_DEADLINE_MS = 10_000;
export const FRESH_MS = 4_000;
export const ACK_TIMEOUT_MS = 2_500;
export const MAX_ACTION_ID_CHARS = 100;
export const RECENT_IDS = 100;
export const MAX_PREFERENCES_JSON = 32_768;

export const OUTSIDE_DESKTOP_TEXT = 'Отдельное окно доступно в установленной или Portable-версии Windows.';
export const OPEN_FAILED_TEXT = 'Не удалось открыть микшер: {0}';
export const DOCK_FAILED_TEXT = 'Не удалось вернуть микшер: {0}';
export const NO_ANSWER_TEXT = 'Отдельное окно не ответило. Микшер остался в студии.';
export const CONTROL_UNAVAILABLE_TEXT = 'Управление временно недоступно.';
export const NOT_CONFIRMED_TEXT = 'Главное окно не подтвердило действие. Попробуйте ещё раз.';
export const WINDOW_CLOSED_TEXT = 'Окно микшера закрыто.';

export interface MicrophoneSnapshot {
  active: boolean;
  busy: boolean;
  [key: string]: unknown;
}

export interface MixerSnapshot {
  preferences: MixerPreferences;
  studioBindings: StudioShortcutKey[];
  microphone: MicrophoneSnapshot;
  theme: string;
  monitorVolume: number;
  disabled: boolean;
}

export type MixerAction =
  | { type: 'microphone'; active: boolean }
  | { type: 'monitorVolume'; value: number }
  | { type: 'soundSettings' }
  | { type: 'shortcutSettings' }
  | { type: 'manualOverride'; channel: ChannelId }
  | { type: 'keyDown'; key: KeyPress }
  | { type: 'keyUp'; key: KeyPress }
  | { type: 'releaseKeys' }
  | { type: 'keysHeartbeat' }
  | { type: 'preferences'; value: Record<string, unknown> };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// The action when it passes its type's check; null otherwise.
export function validateMixerAction(value: unknown): MixerAction | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case 'microphone':
      return typeof value.active === 'boolean' ? { type: 'microphone', active: value.active } : null;
    case 'monitorVolume':
      return typeof value.value === 'number' && Number.isFinite(value.value) && value.value >= 0 && value.value <= 1
        ? { type: 'monitorVolume', value: value.value }
        : null;
    case 'soundSettings':
    case 'shortcutSettings':
    case 'releaseKeys':
    case 'keysHeartbeat':
      return { type: value.type };
    case 'manualOverride':
      return isChannelId(value.channel) ? { type: 'manualOverride', channel: value.channel } : null;
    case 'keyDown':
    case 'keyUp':
      return isKeyPress(value.key) ? { type: value.type, key: { ...value.key } } : null;
    case 'preferences': {
      if (!isRecord(value.value)) return null;
      let text: string;
      try {
        text = JSON.stringify(value.value);
      } catch {
        return null;
      }
      return text.length <= MAX_PREFERENCES_JSON ? { type: 'preferences', value: value.value } : null;
    }
    default:
      return null;
  }
}

// The last ids accepted, the oldest leaving first.
export class RecentIds {
  private readonly ids: string[] = [];
  private readonly limit: number;
  constructor(limit = RECENT_IDS) {
    this.limit = limit;
  }
  has(id: string): boolean {
    return this.ids.includes(id);
  }
  add(id: string): void {
    this.ids.push(id);
    while (this.ids.length > this.limit) this.ids.shift();
  }
}

// ---- saved geometry -------------------------------------------------------------------------------------

export const GEOMETRY_KEY = 'velvicast-mixer-window-geometry-v1';

export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function clampMixerWindowGeometry(value: unknown): WindowGeometry | null {
  if (!isRecord(value)) return null;
  const { x, y, width, height } = value;
  if (![x, y, width, height].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const [nx, ny, nw, nh] = [x, y, width, height] as number[];
  if (Math.abs(nx) > 100_000 || Math.abs(ny) > 100_000) return null;
  return { x: nx, y: ny, width: Math.min(2400, Math.max(640, nw)), height: Math.min(1600, Math.max(210, nh)) };
}

export function readSavedGeometry(storage: Pick<Storage, 'getItem'>): WindowGeometry | null {
  try {
    const text = storage.getItem(GEOMETRY_KEY);
    return text === null ? null : clampMixerWindowGeometry(JSON.parse(text));
  } catch {
    return null;
  }
}

export const formatText = (template: string, value: string) => template.replace('{0}', value);

// ---- the main window's end ------------------------------------------------------------------------------

export interface MixerControllerState {
  detached: boolean;
  pending: boolean;
  error: string | null;
}

export interface MixerControllerHost {
  desktop: boolean;
  open(bounds: WindowGeometry | null): Promise<unknown>;
  exists(): Promise<boolean>;
  close(): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  storage: Pick<Storage, 'getItem'>;
  snapshot(): MixerSnapshot;
  // Carries out a checked action; rejects with the failure's text.
  perform(action: MixerAction): Promise<void>;
  // True while the studio shuts down or restores a backup: actions then do nothing.
  maintenance(): boolean;
  onDocked(): void;
  now?(): number;
  newSession?(): string;
  setInterval?(fn: () => void, ms: number): unknown;
  clearInterval?(handle: unknown): void;
}

export class MixerWindowController {
  private readonly host: MixerControllerHost;
  private state: MixerControllerState = { detached: false, pending: false, error: null };
  private readonly listeners = new Set<(s: MixerControllerState) => void>();
  private opened = false;
  private opening = false;
  private ready = false;
  private session = '';
  private deadline = 0;
  private passRunning = false;
  private docking: Promise<void> | null = null;
  private readonly seen = new RecentIds();
  private timer: unknown = null;
  private unlisten: (() => void)[] = [];
  private disposed = false;

  constructor(host: MixerControllerHost) {
    this.host = host;
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  get current(): MixerControllerState {
    return this.state;
  }

  get sessionId(): string {
    return this.session;
  }

  subscribe(listener: (s: MixerControllerState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<MixerControllerState>): void {
    const next = { ...this.state, ...patch };
    if (next.detached === this.state.detached && next.pending === this.state.pending && next.error === this.state.error)
      return;
    const wasDetached = this.state.detached || this.state.pending;
    this.state = next;
    for (const l of this.listeners) l(next);
    if (wasDetached && !next.detached && !next.pending) this.host.onDocked();
  }

  async start(): Promise<void> {
    if (!this.host.desktop) return;
    const ready = await this.host.listen(MIXER_EVENTS.ready, (p) => this.onReady(p));
    const action = await this.host.listen(MIXER_EVENTS.action, (p) => void this.onAction(p));
    if (this.disposed) {
      ready();
      action();
      return;
    }
    this.unlisten.push(ready, action);
    const setI = this.host.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
    this.timer = setI(() => void this.pass(), OWNER_CYCLE_MS);
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unlisten) u();
    this.unlisten = [];
    if (this.timer !== null) (this.host.clearInterval ?? ((h: unknown) => clearInterval(h as number)))(this.timer);
    this.timer = null;
  }

  async detach(): Promise<void> {
    if (!this.host.desktop) {
      this.set({ error: OUTSIDE_DESKTOP_TEXT });
      return;
    }
    if (this.opened || this.opening) {
      try {
        await this.host.open(null);
      } catch (e) {
        this.set({ error: errorText(e) });
      }
      return;
    }
    this.opened = true;
    this.opening = true;
    this.ready = false;
    this.session = this.host.newSession ? this.host.newSession() : crypto.randomUUID();
    this.deadline = this.now() + READY_DEADLINE_MS;
    this.set({ pending: true, error: null });
    try {
      await this.host.open(readSavedGeometry(this.host.storage));
    } catch (e) {
      this.opened = false;
      this.ready = false;
      this.set({ detached: false, pending: false, error: formatText(OPEN_FAILED_TEXT, errorText(e)) });
    } finally {
      this.opening = false;
    }
  }

  private markDocked(): void {
    this.opened = false;
    this.ready = false;
    this.set({ detached: false, pending: false });
  }

  // One pass of the owner loop (also called by tests).
  async pass(): Promise<void> {
    if (this.passRunning || !this.opened || this.opening) return;
    this.passRunning = true;
    try {
      if (!(await this.host.exists())) {
        this.markDocked();
        return;
      }
      await this.host.emitTo('mixer', MIXER_EVENTS.owner, { session: this.session, snapshot: this.host.snapshot() });
      if (!this.ready && this.now() > this.deadline) {
        await this.dock();
        this.set({ error: NO_ANSWER_TEXT });
      }
    } catch (e) {
      this.set({ error: errorText(e) });
    } finally {
      this.passRunning = false;
    }
  }

  dock(): Promise<void> {
    if (this.docking) return this.docking;
    this.docking = (async () => {
      try {
        await this.host.close();
        if (!(await this.host.exists())) this.markDocked();
      } catch (e) {
        this.set({ error: formatText(DOCK_FAILED_TEXT, errorText(e)) });
      } finally {
        this.docking = null;
      }
    })();
    return this.docking;
  }

  clearError(): void {
    this.set({ error: null });
  }

  private onReady(payload: unknown): void {
    if (!isRecord(payload) || payload.session !== this.session || !this.opened || this.session === '') return;
    this.ready = true;
    this.set({ detached: true, pending: false, error: null });
    void this.host.perform({ type: 'keysHeartbeat' }).catch(() => undefined);
  }

  async onAction(payload: unknown): Promise<void> {
    if (!this.opened || !this.ready || !isRecord(payload) || payload.session !== this.session) return;
    const id = payload.id;
    if (typeof id !== 'string' || id.length > MAX_ACTION_ID_CHARS || this.seen.has(id)) return;
    const action = validateMixerAction(payload.action);
    if (!action) return;
    this.seen.add(id);
    let error: string | undefined;
    try {
      if (!this.host.maintenance()) await this.host.perform(action);
    } catch (e) {
      error = errorText(e);
    }
    const reply: Record<string, unknown> = { session: this.session, id };
    if (error !== undefined) reply.error = error;
    await this.host.emitTo('mixer', MIXER_EVENTS.reply, reply).catch(() => undefined);
  }
}

// ---- the mixer window's end -----------------------------------------------------------------------------

export interface MixerPageHost {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  now?(): number;
  newId?(): string;
  setTimeout?(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
}

export interface MixerPageState {
  snapshot: MixerSnapshot | null;
  connected: boolean;
  error: string | null;
}

interface PendingAck {
  resolve(): void;
  reject(text: string): void;
  timer: unknown;
}

export class MixerPageLink {
  private readonly host: MixerPageHost;
  private session: string | null = null;
  private arrivedAt = 0;
  private state: MixerPageState = { snapshot: null, connected: false, error: null };
  private readonly listeners = new Set<(s: MixerPageState) => void>();
  private readonly pending = new Map<string, PendingAck>();
  private unlisten: (() => void)[] = [];
  private disposed = false;

  constructor(host: MixerPageHost) {
    this.host = host;
  }

  private now(): number {
    return this.host.now ? this.host.now() : Date.now();
  }

  get current(): MixerPageState {
    return this.state;
  }

  subscribe(listener: (s: MixerPageState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<MixerPageState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  async start(): Promise<void> {
    const owner = await this.host.listen(MIXER_EVENTS.owner, (p) => this.onOwner(p));
    const reply = await this.host.listen(MIXER_EVENTS.reply, (p) => this.onReply(p));
    if (this.disposed) {
      owner();
      reply();
      return;
    }
    this.unlisten.push(owner, reply);
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unlisten) u();
    this.unlisten = [];
    for (const [id, p] of this.pending) {
      (this.host.clearTimeout ?? ((h: unknown) => clearTimeout(h as number)))(p.timer);
      p.reject(WINDOW_CLOSED_TEXT);
      this.pending.delete(id);
    }
  }

  // Connected while the last snapshot is younger than FRESH_MS; recomputed by the page's timer.
  fresh(): boolean {
    const at = this.arrivedAt;
    const now = this.now();
    return at > 0 && Number.isFinite(at) && at <= now && now - at < FRESH_MS;
  }

  refresh(): boolean {
    const connected = this.fresh();
    if (connected !== this.state.connected) this.set({ connected });
    return connected;
  }

  setError(error: string | null): void {
    this.set({ error });
  }

  private onOwner(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.session !== 'string' || !isRecord(payload.snapshot)) return;
    this.session = payload.session;
    this.arrivedAt = this.now();
    this.set({ snapshot: payload.snapshot as unknown as MixerSnapshot, connected: true });
    void this.host.emitTo('main', MIXER_EVENTS.ready, { session: payload.session }).catch(() => undefined);
  }

  private onReply(payload: unknown): void {
    if (!isRecord(payload) || payload.session !== this.session || typeof payload.id !== 'string') return;
    const error = typeof payload.error === 'string' ? payload.error : null;
    if (error) this.set({ error });
    const p = this.pending.get(payload.id);
    if (!p) return;
    this.pending.delete(payload.id);
    (this.host.clearTimeout ?? ((h: unknown) => clearTimeout(h as number)))(p.timer);
    if (error) p.reject(error);
    else p.resolve();
  }

  private newId(): string {
    return this.host.newId ? this.host.newId() : crypto.randomUUID();
  }

  private usable(): boolean {
    return this.session !== null && this.fresh() && this.state.snapshot?.disabled !== true;
  }

  // A console action (monitor volume, microphone, preferences, the settings buttons); not sent while the
  // main window is not fresh or says disabled.
  send(action: MixerAction): boolean {
    if (!this.usable()) {
      this.set({ error: CONTROL_UNAVAILABLE_TEXT });
      return false;
    }
    void this.host
      .emitTo('main', MIXER_EVENTS.action, { session: this.session, id: this.newId(), action })
      .catch((e) => this.set({ error: errorText(e) }));
    return true;
  }

  // Key traffic goes out whenever a session is known (releases must reach the main window).
  sendKey(action: MixerAction): void {
    if (this.session === null) return;
    void this.host
      .emitTo('main', MIXER_EVENTS.action, { session: this.session, id: this.newId(), action })
      .catch(() => undefined);
  }

  // An action the main window must acknowledge within ACK_TIMEOUT_MS.
  acknowledged(action: MixerAction): Promise<void> {
    if (!this.usable()) return Promise.reject(CONTROL_UNAVAILABLE_TEXT);
    const id = this.newId();
    return new Promise<void>((resolve, reject) => {
      const setT = this.host.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
      const timer = setT(() => {
        if (this.pending.delete(id)) reject(NOT_CONFIRMED_TEXT);
      }, ACK_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.host.emitTo('main', MIXER_EVENTS.action, { session: this.session, id, action }).catch((e) => {
        if (this.pending.delete(id)) reject(errorText(e));
      });
    });
  }
}
