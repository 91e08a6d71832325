// The playout engine of the on-air playlist. The native engine only plays what it is told (one deck,
// an incoming deck during a crossfade, overlays, carts) and reports through the 250 ms status poll;
// this class decides what plays next: starting rows by kind, advancing at a track's end or when a
// command's time is up, asking for the crossfade shortly before a track ends, firing in-track overlays,
// following the engine when the incoming track takes over, and random order under the rotation rules.
// It holds no React state; the root gives it the list through callbacks and re-renders on `onChange`.
import type { AudioStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import {
  OverlayScheduler,
  entryDurationMs,
  entryMedia,
  entryOverlapMs,
  entryTitle,
  formatDuration,
  planCrossfade,
  playableSpanMs,
  validOverlayStart,
  type PlannedTimes,
  type PlaylistEntry,
  type TrackEntry,
} from './playlistLibrary';
import { RotationIndex, rotationKeys, seededRandom, type RotationEvent, type RotationRules } from './rotation';
import { DEFAULT_AUDIO_STATUS, errorText, type CommandState } from './studioState';

export const CROSSFADE_LEAD_MS = 180;
// The crossfade's request goes out this long before the moment the incoming track is to begin: the time
// it takes to reach the engine and open the next file.
export const CROSSFADE_SEND_AHEAD_MS = 40;
// A moment that falls within this time of a status answer is waited for by a timer of its own rather than
// by the next poll, whose answer may come a good 250 ms later or, on a busy machine, later still.
const CROSSFADE_TIMER_WINDOW_MS = 500;
// A playing track's position is carried forward from its last status answer for at most this long.
const MAX_CARRIED_POSITION_MS = 2000;

export interface PlaybackOrder {
  random: boolean;
  repeat: boolean;
  stopAfter: boolean;
  rules: RotationRules;
}

export interface PendingTransition {
  index: number;
  id: string;
  newCycle: boolean;
  accepted: boolean;
  overlapMs?: number;
  durationMs?: number;
  startAt?: number;
}

export type PlayKind = 'track' | 'loop' | 'overlay' | 'cart';
// `forMs`: a hint that clears itself after that time (the banner's other texts stay until closed).
export type ShownError = { text: string; values?: Record<string, string | number>; forMs?: number };

export interface PlayoutDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  desktop: boolean;
  now(): number;
  getList(): PlaylistEntry[];
  setList(list: PlaylistEntry[]): void;
  getOrder(): PlaybackOrder;
  setOrder(order: PlaybackOrder): void;
  history(): readonly RotationEvent[];
  recordPlay(media: MediaItem, kind: PlayKind, source: string, sourceValues?: Record<string, string>): void;
  showError(error: ShownError): void;
  clearError(): void;
  maintenance(): boolean;
  onChange(): void;
  // A start whose title goes to the listeners (the LIVE event log notes it).
  onMetadata(media: MediaItem): void;
}

export const REASON_UNAVAILABLE = 'Следующий трек недоступен или ещё не проанализирован. Проверьте файл в базе.';
export const REASON_ROTATION =
  'Следующая песня пока запрещена правилами повторов. Измените порядок очереди или интервалы в «Порядок».';
export const REASON_NOT_MUSIC =
  'Случайный режим поддерживает только музыкальные треки. Для команд, ID и рекламы выберите «По порядку».';

export function isAllMusic(list: readonly PlaylistEntry[]): boolean {
  return list.length > 0 && list.every((e) => e.kind === 'track' && e.media.kind === 'music');
}

export function effectivePlaybackOrder(list: readonly PlaylistEntry[], order: PlaybackOrder): PlaybackOrder {
  return order.random && list.length > 0 && !isAllMusic(list) ? { ...order, random: false } : order;
}

const usable = (m: MediaItem | undefined): m is MediaItem & { nativePath: string } =>
  !!m && !!m.nativePath && m.availability !== 'missing';

// The random check of one row at a time: null when it may play, else the reason.
export function randomCheck(
  entry: PlaylistEntry | undefined,
  atMs: number,
  index: RotationIndex,
  rules: RotationRules,
): string | null {
  if (
    !entry ||
    entry.kind !== 'track' ||
    !usable(entry.media) ||
    entry.media.analysisState === 'error' ||
    !Number.isFinite(entry.media.durationMs) ||
    !(playableSpanMs(entry) > 0)
  )
    return REASON_UNAVAILABLE;
  if (index.blocks(rotationKeys(entry.media), atMs, rules).length > 0) return REASON_ROTATION;
  return null;
}

export function nextEntryIndex(
  list: readonly PlaylistEntry[],
  index: number,
  order: PlaybackOrder,
  atMs: number,
  rotation: RotationIndex,
  force: boolean,
): { index: number; newCycle: boolean } | { index: null; reason?: string } {
  const o = effectivePlaybackOrder(list, order);
  if (list.length === 0 || (o.stopAfter && !force)) return { index: null };
  let candidate = index + 1;
  if (candidate >= list.length) {
    if (!o.repeat) return { index: null };
    candidate = 0;
  }
  if (o.random) {
    const reason = randomCheck(list[candidate], atMs, rotation, o.rules);
    if (reason) return { index: null, reason };
  }
  return { index: candidate, newCycle: candidate === 0 };
}

// Rows from `from` on, picked at random among those the rotation rules let start when their turn comes.
export function shuffleQueue(
  list: readonly PlaylistEntry[],
  from: number,
  atMs: number,
  seed: string,
  history: readonly RotationEvent[],
  rules: RotationRules,
  outgoing?: { endMs: number; durationMs?: number },
): { list: PlaylistEntry[]; reason?: string } {
  if (!isAllMusic(list)) return { list: [...list], reason: REASON_NOT_MUSIC };
  const kept = list.slice(0, from);
  const index = new RotationIndex(history);
  const random = seededRandom(seed);
  let cursor = outgoing ? outgoing.endMs : atMs;
  let previous: PlaylistEntry | undefined = outgoing ? kept.at(-1) : undefined;
  let remaining = list.slice(from);
  const picked: PlaylistEntry[] = [];
  while (remaining.length > 0) {
    const starts = remaining.map((row) => {
      if (!previous) return cursor;
      let overlap = entryOverlapMs(previous, row);
      if (picked.length === 0 && outgoing?.durationMs !== undefined) overlap = Math.min(overlap, outgoing.durationMs);
      return Math.max(atMs, cursor - overlap);
    });
    const candidates = remaining.map((row, i) => ({ row, start: starts[i] }));
    const ok = candidates.filter((c) => randomCheck(c.row, c.start, index, rules) === null);
    if (ok.length === 0) break;
    const choice = ok[Math.floor(random() * ok.length)];
    picked.push(choice.row);
    remaining = remaining.filter((r) => r !== choice.row);
    if (choice.row.kind === 'track' && choice.row.media.kind === 'music')
      index.add({ ...rotationKeys(choice.row.media), at: choice.start });
    cursor = choice.start + (entryDurationMs(choice.row) ?? 0);
    previous = choice.row;
  }
  return {
    list: [...kept, ...picked, ...remaining],
    reason: remaining.length > 0 ? REASON_ROTATION : undefined,
  };
}

// The seed of the shuffle made when random order is turned on: the rows as they stand.
export function visibleQueueSeed(list: readonly { id: string }[]): string {
  return `visible-queue:${list.map((e) => e.id).join(':')}`;
}

// Planned starts in random mode: the rows after the active one are checked in order at their planned
// starts against the history, the active track and the rows checked before them (each of them will
// have played by then); the first row refused, and every row after it, gets no time, and the end is
// undetermined.
export function randomPlannedStarts(
  list: readonly PlaylistEntry[],
  plan: PlannedTimes,
  activeId: string | null,
  history: readonly RotationEvent[],
  rules: RotationRules,
): PlannedTimes {
  const index = new RotationIndex(history);
  const noteStart = (row: PlaylistEntry, at: number) => {
    if (row.kind === 'track' && row.media.kind === 'music') index.add({ ...rotationKeys(row.media), at });
  };
  const a = activeId === null ? -1 : list.findIndex((e) => e.id === activeId);
  const activeStart = a >= 0 ? plan.starts.get(list[a].id) : null;
  if (a >= 0 && activeStart !== null && activeStart !== undefined) noteStart(list[a], activeStart);
  const starts = new Map(plan.starts);
  let refused = false;
  for (let i = a + 1; i < list.length; i++) {
    const row = list[i];
    const at = starts.get(row.id);
    if (!refused && (at === null || at === undefined || randomCheck(row, at, index, rules) !== null)) refused = true;
    if (refused) starts.set(row.id, null);
    else noteStart(row, at!);
  }
  return { starts, endMs: refused ? null : plan.endMs };
}

// The wait to a time of day "HH:MM" or "HH:MM:SS": today, or tomorrow when it has passed.
export function waitToMarker(at: string, now: number): number {
  const parts = at.split(':');
  const [h, m, s] = [parts[0], parts[1], parts[2] ?? '0'].map((p) => (p === undefined ? NaN : Number(p)));
  if (![h, m, s].every(Number.isFinite) || parts.length < 2) return 0;
  const target = new Date(now);
  target.setHours(h, m, s, 0);
  if (target.getTime() < now) target.setDate(target.getDate() + 1);
  return target.getTime() - now;
}

export interface PlayoutSnapshot {
  status: AudioStatus;
  current: { index: number; id: string };
  selectedId: string;
  actualStarts: ReadonlyMap<string, number>;
  command: CommandState | null;
  pending: PendingTransition | null;
}

export class PlayoutEngine {
  status: AudioStatus = DEFAULT_AUDIO_STATUS;
  current = { index: 0, id: '' };
  selectedId = '';
  actualStarts = new Map<string, number>();
  command: CommandState | null = null;
  pending: PendingTransition | null = null;
  readonly scheduler = new OverlayScheduler();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private crossfadeTimer: ReturnType<typeof setTimeout> | null = null;
  // When the status record last came in (the page's clock).
  private statusAt = 0;
  private lastCrossfadeKey = '';
  private revision = 0;
  private lastPlayedPath: string | null = null;
  private advancing = false;
  private lastAdvanceKey = '';
  private followed: { path: string | null; transitioning: boolean } = { path: null, transitioning: false };

  constructor(private readonly deps: PlayoutDeps) {}

  private get list(): PlaylistEntry[] {
    return this.deps.getList();
  }

  private changed(): void {
    this.deps.onChange();
  }

  private rotation(): RotationIndex {
    return new RotationIndex(this.deps.history());
  }

  private fail(error: unknown, text?: string): void {
    this.deps.showError(text ? { text, values: { 0: errorText(error) } } : { text: errorText(error) });
  }

  private storeStatus(answer: unknown): void {
    if (answer && typeof answer === 'object') {
      this.status = answer as AudioStatus;
      this.statusAt = this.deps.now();
      if (this.status.error) this.deps.showError({ text: this.status.error });
    }
  }

  dispose(): void {
    this.clearTimer();
    this.clearCrossfadeTimer();
  }

  // The index is found again from the id whenever the list changes.
  listChanged(): void {
    const list = this.list;
    const found = list.findIndex((e) => e.id === this.current.id);
    const index = found >= 0 ? found : Math.min(Math.max(0, this.current.index), Math.max(0, list.length - 1));
    if (index !== this.current.index) {
      this.current = { index, id: this.current.id };
      this.changed();
    }
  }

  select(id: string): void {
    this.selectedId = id;
    this.changed();
  }

  setCurrent(index: number, id: string): void {
    this.current = { index, id };
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private clearCrossfadeTimer(): void {
    if (this.crossfadeTimer !== null) clearTimeout(this.crossfadeTimer);
    this.crossfadeTimer = null;
  }

  cancelTransitionPlan(): void {
    this.clearCrossfadeTimer();
    this.pending = null;
    this.revision++;
    this.lastCrossfadeKey = '';
  }

  clearCommand(): void {
    this.clearTimer();
    this.command = null;
    this.changed();
  }

  snapshot(): PlayoutSnapshot {
    return {
      status: this.status,
      current: this.current,
      selectedId: this.selectedId,
      actualStarts: this.actualStarts,
      command: this.command,
      pending: this.pending,
    };
  }

  // ---- starting rows -------------------------------------------------------------------------------

  async playTrackEntry(index: number, list = this.list, fromSchedule = false): Promise<void> {
    if (!this.deps.desktop) {
      if (fromSchedule) throw new Error('Запуск расписания доступен в установленной программе.');
      this.deps.showError({ text: 'Настоящее воспроизведение доступно в Windows EXE.' });
      return;
    }
    const entry = list[index];
    const media = entry && (entry.kind === 'track' || entry.kind === 'loop') ? entry.media : undefined;
    if (!usable(media)) {
      if (fromSchedule) throw new Error('Целевой трек недоступен на этом компьютере.');
      this.deps.showError({ text: 'Для воспроизведения выберите трек, добавленный через Windows-версию программы.' });
      return;
    }
    this.clearTimer();
    this.command = null;
    this.cancelTransitionPlan();
    const track = entry.kind === 'track' ? (entry as TrackEntry) : null;
    try {
      const answer = (await this.deps.invoke('audio_play', {
        path: media.nativePath,
        cueInMs: track ? (track.cueInMs ?? null) : null,
        cueOutMs: track ? (track.cueOutMs ?? null) : null,
      })) as AudioStatus;
      this.lastCrossfadeKey = '';
      this.lastAdvanceKey = '';
      this.scheduler.reset(entry.id);
      this.current = { index, id: entry.id };
      this.selectedId = entry.id;
      this.actualStarts.set(entry.id, this.deps.now() - (answer?.positionMs ?? 0));
      this.storeStatus(answer);
      this.lastPlayedPath = media.nativePath;
      this.followed = { path: answer?.currentPath ?? media.nativePath, transitioning: !!answer?.transitioning };
      if (entry.kind === 'loop') this.deps.recordPlay(media, 'loop', 'Циклическая подложка');
      else this.deps.recordPlay(media, 'track', 'Эфирный плейлист');
      this.deps.onMetadata(media);
      this.deps.clearError();
    } catch (error) {
      this.fail(error);
      if (fromSchedule) throw error;
    } finally {
      this.changed();
    }
  }

  // Continues with the row after the one started, looked up by id so that edits made meanwhile count.
  private continueAfter(startedId: string, ms: number, onError?: (e: unknown) => void): void {
    this.clearTimer();
    this.timer = setTimeout(
      () => {
        this.timer = null;
        this.command = null;
        const list = this.list;
        const at = list.findIndex((e) => e.id === startedId);
        if (at < 0) {
          void this.stopPlayout();
          return;
        }
        this.playEntryAt(at + 1).catch((error) => {
          this.fail(error);
          onError?.(error);
        });
      },
      Math.max(0, Math.round(ms)),
    );
  }

  async playEntryAt(
    index: number,
    list = this.list,
    fromSchedule = false,
    onError?: (e: unknown) => void,
  ): Promise<void> {
    if (fromSchedule && !this.deps.desktop) throw new Error('Запуск расписания доступен в установленной программе.');
    while (index < list.length && validOverlayStart(list[index])) index++;
    this.clearTimer();
    this.command = null;
    const entry = list[index];
    if (!entry) {
      if (fromSchedule && index === 0) throw new Error('Плейлист пуст: запуск невозможен.');
      await this.stopPlayout();
      return;
    }
    const desktop = this.deps.desktop;
    const now = this.deps.now();
    this.selectedId = entry.id;
    const raise = (error: unknown) => {
      this.fail(error);
      if (fromSchedule) throw error;
    };
    try {
      switch (entry.kind) {
        case 'track':
        case 'loop': {
          if (!usable(entry.media)) {
            const text = 'Файл «{0}» недоступен на этом компьютере.';
            this.deps.showError({ text, values: { 0: entry.media.title } });
            if (fromSchedule) throw new Error(text.replace('{0}', entry.media.title));
            this.continueAfter(entry.id, 0, onError);
            break;
          }
          if (entry.kind === 'track') {
            await this.playTrackEntry(index, list, fromSchedule);
            break;
          }
          if (!desktop) {
            await this.playTrackEntry(index, list, fromSchedule);
            break;
          }
          this.cancelTransitionPlan();
          try {
            const answer = (await this.deps.invoke('audio_play_loop', {
              path: entry.media.nativePath,
              cueInMs: null,
              cueOutMs: null,
            })) as AudioStatus;
            this.current = { index, id: entry.id };
            this.actualStarts.set(entry.id, this.deps.now() - (answer?.positionMs ?? 0));
            this.storeStatus(answer);
            this.lastPlayedPath = entry.media.nativePath;
            this.followed = { path: answer?.currentPath ?? entry.media.nativePath, transitioning: false };
            this.deps.recordPlay(entry.media, 'loop', 'Циклическая подложка');
          } catch (error) {
            raise(error);
            break;
          }
          if (entry.maxDurationMs !== undefined && Number.isFinite(entry.maxDurationMs)) {
            this.command = { kind: 'loop', label: entry.label ?? entry.media.title, until: now + entry.maxDurationMs };
            this.continueAfter(entry.id, entry.maxDurationMs, onError);
          }
          break;
        }
        case 'pause': {
          this.cancelTransitionPlan();
          if (desktop) this.storeStatus(await this.deps.invoke('audio_stop'));
          this.current = { index, id: entry.id };
          this.actualStarts.set(entry.id, now);
          this.command = { kind: 'pause', label: entry.label ?? 'Пауза', until: now + entry.durationMs };
          this.continueAfter(entry.id, entry.durationMs, onError);
          break;
        }
        case 'stop': {
          this.cancelTransitionPlan();
          if (desktop)
            this.storeStatus(
              await this.deps.invoke('audio_fade_stop', { durationMs: Math.max(0, Math.round(entry.fadeMs)) }),
            );
          this.current = { index, id: entry.id };
          this.selectedId = entry.id;
          this.actualStarts.set(entry.id, now);
          this.command = { kind: 'stop', label: entry.label ?? 'Плейлист остановлен' };
          break;
        }
        case 'overlay': {
          this.current = { index, id: entry.id };
          this.command = { kind: 'overlay', label: entry.label ?? entry.media.title };
          if (desktop && usable(entry.media)) {
            try {
              await this.deps.invoke('audio_play_overlay', {
                path: entry.media.nativePath,
                duckingDb: entry.duckingDb,
              });
              this.deps.recordPlay(entry.media, 'overlay', 'Вставка плейлиста');
            } catch (error) {
              raise(error);
            }
          } else if (fromSchedule) {
            throw new Error(`Файл вставки «${entry.media.title}» недоступен.`);
          }
          this.continueAfter(entry.id, 0, onError);
          break;
        }
        case 'time-marker': {
          if (entry.mode === 'hard') {
            this.cancelTransitionPlan();
            const wait = waitToMarker(entry.at, now);
            if (desktop) this.storeStatus(await this.deps.invoke('audio_stop'));
            this.current = { index, id: entry.id };
            this.command = { kind: 'time-marker', label: entry.label ?? `Точный старт ${entry.at}`, until: now + wait };
            // The next row starts at the marker's time: the deck's stop, answered late on a loaded
            // machine, does not move it.
            this.continueAfter(entry.id, now + wait - this.deps.now(), onError);
          } else {
            this.current = { index, id: entry.id };
            this.command = { kind: 'time-marker', label: entry.label ?? `Мягкая отметка ${entry.at}` };
            this.continueAfter(entry.id, 0, onError);
          }
          break;
        }
      }
    } catch (error) {
      if (fromSchedule) throw error;
      this.fail(error);
    } finally {
      this.changed();
    }
  }

  async stopPlayout(): Promise<void> {
    this.clearTimer();
    this.command = null;
    this.cancelTransitionPlan();
    if (this.deps.desktop) {
      try {
        this.storeStatus(await this.deps.invoke('audio_stop'));
        this.lastCrossfadeKey = '';
        this.lastPlayedPath = null;
        this.deps.clearError();
      } catch (error) {
        this.fail(error);
      }
    }
    this.changed();
  }

  async togglePlayback(): Promise<void> {
    try {
      if (this.status.state === 'playing') this.storeStatus(await this.deps.invoke('audio_pause'));
      else if (this.status.state === 'paused') this.storeStatus(await this.deps.invoke('audio_resume'));
      else {
        const list = this.list;
        const selected = list.findIndex((e) => e.id === this.selectedId);
        await this.playEntryAt(selected >= 0 ? selected : this.current.index);
      }
    } catch (error) {
      this.fail(error);
    }
    this.changed();
  }

  private isNewCycleCase(list: readonly PlaylistEntry[], order: PlaybackOrder, manualOk: boolean): boolean {
    return (
      order.random &&
      isAllMusic(list) &&
      order.repeat &&
      manualOk &&
      this.current.index === list.length - 1 &&
      list.length > 1
    );
  }

  private startNewCycle(outgoingEnd: number): void {
    const list = this.list;
    const current = list[this.current.index];
    if (!current) return;
    const seed = `cycle:${current.id}:${this.actualStarts.get(current.id) ?? ''}`;
    const reordered = [current, ...list.filter((e) => e !== current)];
    const shuffled = shuffleQueue(
      reordered,
      1,
      this.deps.now(),
      seed,
      this.deps.history(),
      this.deps.getOrder().rules,
      {
        endMs: outgoingEnd,
      },
    );
    this.deps.setList(shuffled.list);
    this.current = { index: 0, id: current.id };
  }

  async advance(automatic: boolean): Promise<void> {
    if (this.advancing) return;
    this.advancing = true;
    try {
      const order = this.deps.getOrder();
      if (this.isNewCycleCase(this.list, order, !automatic || !order.stopAfter)) this.startNewCycle(this.deps.now());
      const list = this.list;
      const next = nextEntryIndex(list, this.current.index, order, this.deps.now(), this.rotation(), !automatic);
      if (next.index === null) {
        if (automatic && order.stopAfter) this.deps.setOrder({ ...order, stopAfter: false });
        await this.stopPlayout();
        if (next.reason) this.deps.showError({ text: next.reason });
        return;
      }
      const entry = list[next.index];
      this.pending = { index: next.index, id: entry.id, newCycle: next.newCycle, accepted: false };
      await this.playEntryAt(next.index, list);
    } finally {
      this.advancing = false;
      this.changed();
    }
  }

  async seekOnAir(fraction: number): Promise<void> {
    const entry = this.list[this.current.index];
    if (entry?.kind !== 'track' || !(this.status.durationMs > 0) || this.status.state === 'stopped') return;
    const f = Math.min(1, Math.max(0, fraction));
    const cueIn = entry.cueInMs ?? 0;
    const position = Math.round(Math.min(this.status.durationMs, Math.max(0, entry.media.durationMs * f - cueIn)));
    this.scheduler.seek(this.list, entry.id, position);
    this.cancelTransitionPlan();
    try {
      this.storeStatus(await this.deps.invoke('audio_seek', { positionMs: position }));
    } catch (error) {
      this.fail(error);
    }
    this.changed();
  }

  // Random order turned on: the whole list shuffled once, so the order shown is the order played.
  shuffleVisibleQueue(): string | undefined {
    const list = this.list;
    const result = shuffleQueue(
      list,
      0,
      this.deps.now(),
      visibleQueueSeed(list),
      this.deps.history(),
      this.deps.getOrder().rules,
    );
    this.deps.setList(result.list);
    this.changed();
    return result.reason;
  }

  shuffleRemaining(seed: string): string | undefined {
    const list = this.list;
    const order = this.deps.getOrder();
    const playing = this.status.state !== 'stopped' && this.status.state !== 'ended';
    const from = playing ? this.current.index + 1 : 0;
    const result = shuffleQueue(list, from, this.deps.now(), seed, this.deps.history(), order.rules);
    this.deps.setList(result.list);
    if (!playing && result.list[0]) this.selectedId = result.list[0].id;
    this.changed();
    return result.reason;
  }

  // ---- the status poll -----------------------------------------------------------------------------

  applyStatus(status: AudioStatus): void {
    // The screen is told only when the status differs from the one it shows: the ticks of an idle engine
    // change nothing, and re-drawing the whole studio four times a second for them keeps the page's thread
    // busy, which on a loaded machine delays keys, clicks and the crossfade request behind it.
    const same = JSON.stringify(status) === JSON.stringify(this.status);
    this.status = status;
    this.statusAt = this.deps.now();
    if (status.error) this.deps.showError({ text: status.error });
    if (!this.deps.desktop) {
      if (!same) this.changed();
      return;
    }
    this.trackEnd();
    this.follow();
    this.autoCrossfade();
    this.fireOverlays();
    if (!same) this.changed();
  }

  private trackEnd(): void {
    if (this.status.state !== 'ended') return;
    const key = `${this.current.index}:${this.status.currentPath ?? ''}`;
    if (key === this.lastAdvanceKey) return;
    this.lastAdvanceKey = key;
    void this.advance(true);
  }

  private follow(): void {
    const s = this.status;
    const path = s.currentPath ?? null;
    if (path === this.followed.path && s.transitioning === this.followed.transitioning) {
      this.forgetSettledPending();
      return;
    }
    this.followed = { path, transitioning: s.transitioning };
    if (this.command || this.advancing) return;
    if (!path) {
      if (s.state === 'stopped' || s.state === 'ended') this.lastPlayedPath = null;
      return;
    }
    const list = this.list;
    const pathOf = (e: PlaylistEntry | undefined) =>
      e && (e.kind === 'track' || e.kind === 'loop') ? e.media.nativePath : undefined;
    let index = -1;
    const pending = this.pending;
    if (pending?.accepted && !s.transitioning) {
      const at = list.findIndex((e) => e.id === pending.id);
      if (at >= 0 && pathOf(list[at]) === path) index = at;
    }
    if (index < 0 && pathOf(list[this.current.index]) === path) index = this.current.index;
    if (index < 0) index = list.findIndex((e) => pathOf(e) === path);
    if (index < 0) {
      // Not in the list, or not yet: a page that starts while the engine plays hears the engine before its
      // list is loaded. The next answer looks again, so the row is marked and followed once it is there.
      this.followed = { path: null, transitioning: s.transitioning };
      return;
    }
    const entry = list[index];
    const becamePending = !!pending?.accepted && pending.id === entry.id && this.current.id !== entry.id;
    if (this.current.id !== entry.id || this.current.index !== index) this.current = { index, id: entry.id };
    if (path !== this.lastPlayedPath || becamePending) {
      const noted = pending?.accepted && pending.id === entry.id ? pending.startAt : undefined;
      this.actualStarts.set(entry.id, noted ?? this.deps.now() - s.positionMs);
      const media = entryMedia(entry)!;
      this.deps.recordPlay(
        media,
        entry.kind === 'loop' ? 'loop' : 'track',
        s.transitioning ? 'Автоматический переход' : 'Эфирный плейлист',
      );
      this.deps.onMetadata(media);
      this.lastPlayedPath = path;
      this.scheduler.reset(entry.id);
    }
    this.forgetSettledPending();
  }

  private forgetSettledPending(): void {
    const p = this.pending;
    const s = this.status;
    if (
      p &&
      p.id === this.current.id &&
      this.actualStarts.has(p.id) &&
      (s.state === 'playing' || s.state === 'paused') &&
      !s.transitioning
    ) {
      this.pending = null;
    }
  }

  // The status as it stands now: a playing track's position carried forward by the time since its answer
  // came (none when the check runs on a fresh answer).
  private statusNow(): AudioStatus {
    const s = this.status;
    if (s.state !== 'playing' || s.transitioning) return s;
    const moved = Math.min(MAX_CARRIED_POSITION_MS, Math.max(0, this.deps.now() - this.statusAt));
    return moved > 0 ? { ...s, positionMs: Math.min(s.durationMs, s.positionMs + moved) } : s;
  }

  // The automatic crossfade, checked on every status answer and again by its own timer at the moment it is
  // due. It is never asked for while more than the overlap and the lead remain; within that, the request
  // goes out when the incoming track is to begin, less its own way to the engine, so that the incoming
  // track starts where the list plans it rather than wherever the last poll happened to land.
  private autoCrossfade(): void {
    this.clearCrossfadeTimer();
    const s = this.statusNow();
    if (this.advancing || s.state !== 'playing' || s.transitioning || !s.currentPath || !(s.durationMs > 0)) return;
    const order = this.deps.getOrder();
    const list = this.list;
    const ci = this.current.index;
    const current = list[ci];
    const remaining = s.durationMs - s.positionMs;
    if (this.isNewCycleCase(list, order, !order.stopAfter)) {
      const overlap = current?.kind === 'track' ? Math.min(30_000, current.overlapNextMs ?? 0) : 0;
      if (overlap > 0 && remaining <= overlap + CROSSFADE_LEAD_MS) {
        this.startNewCycle(this.deps.now() + remaining);
        return;
      }
    }
    const rotation = this.rotation();
    const o = effectivePlaybackOrder(list, order);
    const following = list[ci + 1] ?? (o.repeat ? list[0] : undefined);
    const ownDuration = s.durationMs || (current ? (entryDurationMs(current) ?? 0) : 0);
    const overlapNext = current ? entryOverlapMs(current, following) : 0;
    const expected = this.deps.now() + Math.max(0, ownDuration - s.positionMs - overlapNext);
    const next = nextEntryIndex(list, ci, order, expected, rotation, false);
    if (next.index === null || next.index === ci) return;
    const ahead = planCrossfade(
      list,
      s.currentPath,
      s.positionMs,
      s.durationMs,
      CROSSFADE_TIMER_WINDOW_MS,
      ci,
      next.index,
    );
    if (!ahead || ahead.requestKey === this.lastCrossfadeKey) return;
    const wait = remaining - ahead.overlapMs - CROSSFADE_SEND_AHEAD_MS;
    const plan = planCrossfade(list, s.currentPath, s.positionMs, s.durationMs, CROSSFADE_LEAD_MS, ci, next.index);
    if (!plan || wait > 0) {
      this.crossfadeTimer = setTimeout(
        () => {
          this.crossfadeTimer = null;
          this.autoCrossfade();
        },
        Math.max(1, Math.ceil(wait)),
      );
      return;
    }
    const nextEntry = list[next.index];
    if (o.random && nextEntry.kind === 'track') {
      if (rotation.blocks(rotationKeys(nextEntry.media), this.deps.now(), o.rules).length > 0) return;
    }
    this.lastCrossfadeKey = plan.requestKey;
    const pending: PendingTransition = {
      index: next.index,
      id: nextEntry.id,
      newCycle: next.newCycle,
      accepted: false,
      overlapMs: plan.overlapMs,
      durationMs: plan.cueOutMs - plan.cueInMs,
    };
    this.pending = pending;
    const revision = this.revision;
    this.deps
      .invoke('audio_crossfade', {
        nextPath: plan.nextPath,
        overlapMs: plan.overlapMs,
        fadeOutMs: plan.fadeOutMs,
        fadeInMs: plan.fadeInMs,
        cueInMs: plan.cueInMs,
        cueOutMs: plan.cueOutMs,
      })
      .then(
        (answer) => {
          if (revision !== this.revision) return;
          const a = answer as AudioStatus;
          if (a && (a.transitioning || a.currentPath === plan.nextPath)) {
            pending.accepted = true;
            const start =
              this.deps.now() - (a.transitioning ? Math.round(a.transitionProgress * plan.overlapMs) : a.positionMs);
            pending.startAt = start;
            this.actualStarts.set(nextEntry.id, start);
          }
          this.storeStatus(a);
          this.deps.clearError();
          this.changed();
        },
        (error) => {
          if (revision !== this.revision) return;
          if (this.pending === pending) this.pending = null;
          this.fail(error, 'Не удалось выполнить автоматический переход: {0}');
          this.changed();
        },
      );
  }

  private fireOverlays(): void {
    const s = this.status;
    if (s.state !== 'playing' || s.transitioning || !s.currentPath || !(s.durationMs > 0) || this.deps.maintenance())
      return;
    const list = this.list;
    const current = list[this.current.index];
    if (current?.kind !== 'track' || current.media.nativePath !== s.currentPath) return;
    for (const overlay of this.scheduler.due(list, current.id, s.positionMs, s.durationMs)) {
      if (!usable(overlay.media)) {
        this.deps.showError({ text: 'Не найдена вставка: {0}', values: { 0: overlay.media.title } });
        continue;
      }
      const offset = formatDuration(validOverlayStart(overlay)!.offsetMs);
      this.deps.invoke('audio_play_overlay', { path: overlay.media.nativePath, duckingDb: overlay.duckingDb }).then(
        () => {
          this.actualStarts.set(overlay.id, this.deps.now());
          this.deps.recordPlay(overlay.media, 'overlay', 'Вставка на {0} трека', { 0: offset });
          this.changed();
        },
        (error) => this.fail(error),
      );
    }
  }

  // The row after the current one that the studio would play, for the on-air panel.
  plannedNext(): { index: number | null; reason?: string } {
    const list = this.list;
    const order = this.deps.getOrder();
    const s = this.status;
    const current = list[this.current.index];
    const expected =
      this.deps.now() + Math.max(0, (s.durationMs || (current ? (entryDurationMs(current) ?? 0) : 0)) - s.positionMs);
    const active = s.state === 'playing' || s.state === 'paused' || this.command !== null;
    const from = active ? this.current.index : this.current.index - 1;
    const next = nextEntryIndex(list, from, order, expected, this.rotation(), false);
    return next.index === null ? { index: null, reason: next.reason } : { index: next.index };
  }

  pendingStopAfter(): boolean {
    return this.deps.getOrder().stopAfter;
  }

  titleOf(index: number): string {
    const e = this.list[index];
    return e ? entryTitle(e) : '';
  }
}
