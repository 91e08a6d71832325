// Pre-listening for the playlist editor: one item on the pre-listen output (PFL), started from the
// editor's rows, stopped from its header or when the editor closes, and forgotten when the file has
// played to its end. The editor's snapshot carries the id it was started for.
// Contract: EditorPrelisten, EditorPrelistenHost, EDITOR_PRELISTEN_POLL_MS.
import type { PrelistenStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';

export const EDITOR_PRELISTEN_POLL_MS = 250;

export interface EditorPrelistenHost {
  play(args: {
    path: string;
    durationMs: number;
    positionMs: number;
    deviceName: string | null;
    volume: number;
  }): Promise<PrelistenStatus | unknown>;
  stop(): Promise<unknown>;
  status(): Promise<PrelistenStatus>;
  // The stored pre-listen output and volume.
  preferences(): { deviceName: string | null; volume: number };
  // Every pre-listen command of the studio runs through one queue.
  enqueue<T>(work: () => Promise<T>): Promise<T>;
  onChange(): void;
  onError(text: string): void;
  setInterval(run: () => void, ms: number): number;
  clearInterval(id: number): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class EditorPrelisten {
  private id: string | null = null;
  private generation = 0;
  private timer: number | null = null;
  private reading = false;

  constructor(private readonly host: EditorPrelistenHost) {}

  get previewingId(): string | null {
    return this.id;
  }

  async play(media: MediaItem, id: string): Promise<void> {
    const path = media.nativePath;
    if (!path) return;
    const gen = ++this.generation;
    this.set(id);
    const prefs = this.host.preferences();
    try {
      await this.host.enqueue(() =>
        this.host.play({
          path,
          durationMs: media.durationMs,
          positionMs: 0,
          deviceName: prefs.deviceName,
          volume: prefs.volume,
        }),
      );
    } catch (e) {
      if (gen !== this.generation) return;
      this.set(null);
      this.host.onError(errorText(e));
      return;
    }
    if (gen === this.generation) this.watch();
  }

  // Stops only a pre-listening that the editor started.
  async stop(): Promise<void> {
    if (this.id === null) return;
    this.generation += 1;
    this.set(null);
    try {
      await this.host.enqueue(() => this.host.stop());
    } catch (e) {
      this.host.onError(errorText(e));
    }
  }

  dispose(): void {
    this.unwatch();
    this.generation += 1;
  }

  private watch(): void {
    if (this.timer !== null) return;
    this.timer = this.host.setInterval(() => void this.poll(), EDITOR_PRELISTEN_POLL_MS);
  }

  private unwatch(): void {
    if (this.timer !== null) this.host.clearInterval(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    if (this.reading || this.id === null) return;
    this.reading = true;
    const gen = this.generation;
    try {
      const status = await this.host.status();
      if (gen === this.generation && !status.playing) this.set(null);
    } catch {
      // A failed status read is tried again at the next tick.
    } finally {
      this.reading = false;
    }
  }

  private set(id: string | null): void {
    if (id === null) this.unwatch();
    if (this.id === id) return;
    this.id = id;
    this.host.onChange();
  }
}
