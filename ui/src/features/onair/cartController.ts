// The cart wall's operations: firing and fading pads, stopping them all, assigning files, resizing the
// wall. Operations on one pad run one after the other through its queue; different pads run apart.
import type { AudioStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import { normalizeCartPad, resizeCartPads, type CartPad } from './cartPads';
import type { ShownError } from './playoutEngine';
import { errorText } from './studioState';

export interface CartDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  desktop: boolean;
  getPads(): CartPad[];
  setPads(pads: CartPad[]): void;
  status(): AudioStatus;
  storeStatus(status: AudioStatus): void;
  recordPlay(media: MediaItem, key: string): void;
  showError(error: ShownError): void;
  clearError(): void;
  openDialog(padId: string): void;
  scheduledPadIds(): ReadonlySet<string>;
  confirm(text: string): Promise<boolean>;
  onChange(): void;
  // Closes the pre-listen panel opened from that pad's dialog (a newly assigned file replaces the candidate).
  closePrelistenFor(padId: string): void;
}

// How long the hint of a pad without a usable file stays (its dialog opens beside it).
export const CART_HINT_MS = 8000;

export const CART_COUNT_REFUSED = 'Сначала остановите убираемые джинглы и отключите их задания в расписании.';
export const CART_COUNT_CONFIRM = 'Убрать последние пады и их назначения? Аудиофайлы останутся в базе и на диске.';

export class CartController {
  private queues = new Map<string, Promise<void>>();
  readonly assignments = new Map<string, number>();
  assigningId: string | null = null;
  stoppingAll = false;
  flashingId: string | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: CartDeps) {}

  isPending(padId: string): boolean {
    return this.queues.has(padId);
  }

  isActive(padId: string): boolean {
    const s = this.deps.status();
    return s.activeOverlayIds.includes(padId) || s.stoppingOverlayIds.includes(padId);
  }

  isStopping(padId: string): boolean {
    return this.deps.status().stoppingOverlayIds.includes(padId);
  }

  private enqueue(padId: string, work: () => Promise<void>): Promise<void> {
    const previous = this.queues.get(padId) ?? Promise.resolve();
    const run = previous.then(work, work).catch(() => undefined);
    this.queues.set(padId, run);
    this.deps.onChange();
    void run.then(() => {
      if (this.queues.get(padId) === run) {
        this.queues.delete(padId);
        this.deps.onChange();
      }
    });
    return run;
  }

  private flash(padId: string | null): void {
    this.flashingId = padId;
    if (this.flashTimer) clearTimeout(this.flashTimer);
    this.flashTimer = null;
    this.deps.onChange();
  }

  triggerCart(key: string, openDialogOnError = true): Promise<void> {
    const pad = this.deps.getPads().find((p) => p.key === key);
    if (!pad || this.stoppingAll || this.isPending(pad.id)) return Promise.resolve();
    const active = this.isActive(pad.id);
    if (!active && !pad.media) {
      if (openDialogOnError) this.deps.openDialog(pad.id);
      this.deps.showError({
        text: 'Для {0} сначала назначьте аудиофайл из медиатеки.',
        values: { 0: key },
        forMs: CART_HINT_MS,
      });
      return Promise.resolve();
    }
    if (!this.deps.desktop || (!active && !pad.media?.nativePath)) {
      if (openDialogOnError) this.deps.openDialog(pad.id);
      this.deps.showError({
        text: 'Файл для {0} нужно добавить через Windows-версию, чтобы программа получила доступ к его пути.',
        values: { 0: key },
        forMs: CART_HINT_MS,
      });
      return Promise.resolve();
    }
    return this.enqueue(pad.id, async () => {
      try {
        if (this.isActive(pad.id)) {
          this.deps.storeStatus(
            (await this.deps.invoke('audio_stop_cart', { cartId: pad.id, fadeOutMs: null })) as AudioStatus,
          );
          if (this.flashingId === pad.id) this.flash(null);
          this.deps.clearError();
          return;
        }
        const current = normalizeCartPad(this.deps.getPads().find((p) => p.id === pad.id) ?? pad);
        if (!current.media?.nativePath) return;
        this.flash(pad.id);
        const answer = (await this.deps.invoke('audio_toggle_cart', {
          cartId: current.id,
          path: current.media.nativePath,
          duckingDb: current.duckingDb,
          fadeInMs: current.fadeInMs,
          fadeOutMs: current.fadeOutMs,
          duckAttackMs: current.duckAttackMs,
          duckReleaseMs: current.duckReleaseMs,
          stopOthers: current.stopOthers,
          cueInMs: current.cueInMs ?? null,
          cueOutMs: current.cueOutMs ?? null,
        })) as AudioStatus;
        this.deps.storeStatus(answer);
        this.deps.recordPlay(current.media, current.key);
        this.flashTimer = setTimeout(() => {
          if (this.flashingId === pad.id) this.flash(null);
        }, 500);
        this.deps.clearError();
      } catch (error) {
        if (this.flashingId === pad.id) this.flash(null);
        this.deps.showError({ text: errorText(error) });
      }
    });
  }

  async stopAllCarts(): Promise<void> {
    if (!this.deps.desktop || this.stoppingAll) return;
    this.stoppingAll = true;
    this.deps.onChange();
    try {
      while (this.queues.size > 0) await Promise.all([...this.queues.values()]);
      this.deps.storeStatus((await this.deps.invoke('audio_stop_overlays')) as AudioStatus);
      this.flash(null);
    } catch (error) {
      this.deps.showError({ text: errorText(error) });
    } finally {
      this.stoppingAll = false;
      this.deps.onChange();
    }
  }

  assignCartMedia(padId: string, media: MediaItem | undefined): Promise<void> {
    const count = (this.assignments.get(padId) ?? 0) + 1;
    this.assignments.set(padId, count);
    this.assigningId = padId;
    this.deps.onChange();
    return this.enqueue(padId, async () => {
      try {
        if (this.deps.desktop) await this.deps.invoke('audio_stop_cart', { cartId: padId, fadeOutMs: 0 });
        if (this.flashingId === padId) this.flash(null);
        this.deps.closePrelistenFor(padId);
        this.deps.setPads(
          this.deps.getPads().map((p) => {
            if (p.id !== padId) return p;
            const next: CartPad = { ...p, media };
            delete next.cueInMs;
            delete next.cueOutMs;
            if (!media) delete next.media;
            return next;
          }),
        );
      } catch (error) {
        this.deps.showError({ text: errorText(error) });
      } finally {
        if (this.assignments.get(padId) === count && this.assigningId === padId) this.assigningId = null;
        this.deps.onChange();
      }
    });
  }

  // A start of the pad by the schedule, through the pad's queue like a press, with the checks of a
  // scheduled start (file present, assignment unchanged, not already playing); raises their texts and
  // answers the media it started.
  async fireScheduled(padId: string): Promise<MediaItem> {
    const pad = this.deps.getPads().find((p) => p.id === padId);
    const path = pad?.media?.nativePath;
    if (!pad || !path) throw new Error('Назначенный пад или его аудиофайл недоступен. Другой пад не запускался.');
    const playing = `Джингл ${pad.key} уже играет; повторный запуск пропущен.`;
    if (this.isActive(padId) || this.isPending(padId) || this.stoppingAll) throw new Error(playing);
    const assignment = this.assignments.get(padId) ?? 0;
    const changed = () => (this.assignments.get(padId) ?? 0) !== assignment || this.stoppingAll;
    let failure: unknown = null;
    let started: MediaItem | null = null;
    await this.enqueue(padId, async () => {
      try {
        const missing = (await this.deps.invoke('missing_audio_paths', { paths: [path] })) as string[];
        if (missing.length > 0) throw new Error('Аудиофайл назначенного джингла не найден.');
        if (changed()) throw new Error('Назначение джингла изменилось. Задание пропущено.');
        const status = (await this.deps.invoke('audio_status')) as AudioStatus;
        this.deps.storeStatus(status);
        if (status.activeOverlayIds.includes(padId) || status.stoppingOverlayIds.includes(padId))
          throw new Error(playing);
        if (changed()) throw new Error('Назначение джингла изменилось. Задание пропущено.');
        const current = normalizeCartPad(this.deps.getPads().find((p) => p.id === padId) ?? pad);
        const ms = (v: number) => Math.max(0, Math.round(v));
        this.deps.storeStatus(
          (await this.deps.invoke('audio_toggle_cart', {
            cartId: current.id,
            path,
            duckingDb: current.duckingDb,
            fadeInMs: ms(current.fadeInMs),
            fadeOutMs: ms(current.fadeOutMs),
            duckAttackMs: ms(current.duckAttackMs),
            duckReleaseMs: ms(current.duckReleaseMs),
            stopOthers: current.stopOthers,
            cueInMs: current.cueInMs ?? null,
            cueOutMs: current.cueOutMs ?? null,
          })) as AudioStatus,
        );
        started = current.media ?? null;
      } catch (error) {
        failure = error;
      }
    });
    if (failure !== null) throw failure;
    if (!started) throw new Error('Назначенный пад или его аудиофайл недоступен. Другой пад не запускался.');
    return started;
  }

  stopCart(padId: string): Promise<void> {
    return this.enqueue(padId, async () => {
      try {
        this.deps.storeStatus(
          (await this.deps.invoke('audio_stop_cart', { cartId: padId, fadeOutMs: 0 })) as AudioStatus,
        );
        if (this.flashingId === padId) this.flash(null);
      } catch (error) {
        this.deps.showError({ text: errorText(error) });
      }
    });
  }

  updateCart(padId: string, patch: Partial<CartPad>): void {
    this.deps.setPads(this.deps.getPads().map((p) => (p.id === padId ? normalizeCartPad({ ...p, ...patch }) : p)));
  }

  async setCartCount(n: number): Promise<boolean> {
    const pads = this.deps.getPads();
    const removed = pads.slice(Math.min(24, Math.max(1, Math.round(n))));
    const scheduled = this.deps.scheduledPadIds();
    if (removed.some((p) => this.isActive(p.id) || this.isPending(p.id) || scheduled.has(p.id))) {
      this.deps.showError({ text: CART_COUNT_REFUSED });
      return false;
    }
    if (removed.some((p) => p.media) && !(await this.deps.confirm(CART_COUNT_CONFIRM))) return false;
    this.deps.setPads(resizeCartPads(this.deps.getPads(), n));
    return true;
  }

  dispose(): void {
    if (this.flashTimer) clearTimeout(this.flashTimer);
  }
}
