// The analysis queue's traffic with the media index, in batches: a lookup asks for the next waiting
// files along with the one that starts and keeps their answers for their turn; stores made while one is
// under way, or within a short delay, go to the index together, so the file is written once per batch.
// Contract: MediaIndexBatch, LOOKUP_BATCH, STORE_DELAY_MS, ANSWER_LIFETIME_MS.
import type { AudioAnalysis, LibraryCommands } from './commands';
import { normalizeCatalogPath } from './mediaItem';

export const LOOKUP_BATCH = 200;
export const STORE_DELAY_MS = 1_000;
// An answer kept for a file whose turn has not come is asked again after this long: the file may have
// changed in the meantime.
export const ANSWER_LIFETIME_MS = 60_000;

type IndexCommands = Pick<LibraryCommands, 'mediaIndexLookup' | 'mediaIndexStore'>;

interface Answer {
  at: number;
  // What the index holds for the path: analyses whose path is this one (usually one), or none.
  found: AudioAnalysis[];
}

export class MediaIndexBatch {
  private readonly commands: IndexCommands;
  private readonly now: () => number;
  private readonly answers = new Map<string, Answer>();
  private readonly asked = new Map<string, Promise<void>>();
  private pending: AudioAnalysis[] = [];
  private storeTimer: ReturnType<typeof setTimeout> | null = null;
  private storing: Promise<void> | null = null;

  constructor(commands: IndexCommands, now: () => number = () => Date.now()) {
    this.commands = commands;
    this.now = now;
  }

  // The index's analyses for `path`; `ahead` gives the paths that come next, asked in the same command.
  // A failing lookup answers the failure for the paths it asked.
  async lookup(path: string, ahead: () => readonly string[] = () => []): Promise<AudioAnalysis[]> {
    const key = normalizeCatalogPath(path);
    const kept = this.take(key);
    if (kept) return kept;
    const running = this.asked.get(key);
    if (running) {
      await running;
      return this.take(key) ?? [];
    }
    for (const [k, a] of this.answers) if (this.now() - a.at > ANSWER_LIFETIME_MS) this.answers.delete(k);
    const batch = [path];
    const keys = new Set([key]);
    for (const next of ahead()) {
      if (batch.length >= LOOKUP_BATCH) break;
      const k = normalizeCatalogPath(next);
      if (keys.has(k) || this.asked.has(k) || this.fresh(k)) continue;
      keys.add(k);
      batch.push(next);
    }
    const request = this.commands.mediaIndexLookup(batch);
    const done = request.then(
      (answers) => {
        const at = this.now();
        for (const k of keys) this.answers.set(k, { at, found: [] });
        for (const a of Array.isArray(answers) ? answers : []) {
          if (!a || typeof a.path !== 'string') continue;
          this.answers.get(normalizeCatalogPath(a.path))?.found.push(a);
        }
      },
      () => undefined,
    );
    const settled = done.finally(() => {
      for (const k of keys) if (this.asked.get(k) === settled) this.asked.delete(k);
    });
    for (const k of keys) this.asked.set(k, settled);
    await request;
    await settled;
    return this.take(key) ?? [];
  }

  // Queues one analysis for the index; it is written with the others of its batch.
  store(analysis: AudioAnalysis): void {
    this.pending.push(analysis);
    this.answers.delete(normalizeCatalogPath(analysis.path));
    if (!this.storeTimer && !this.storing) this.storeTimer = setTimeout(() => void this.flush(), STORE_DELAY_MS);
  }

  // Writes what is waiting at once (the library closing); resolves when the index has answered.
  async flush(): Promise<void> {
    if (this.storeTimer) clearTimeout(this.storeTimer);
    this.storeTimer = null;
    while (this.storing) await this.storing;
    if (this.pending.length === 0) return;
    const batch = this.pending;
    this.pending = [];
    this.storing = this.commands
      .mediaIndexStore(batch)
      .then(
        () => undefined,
        () => undefined,
      )
      .finally(() => {
        this.storing = null;
        if (this.pending.length > 0 && !this.storeTimer)
          this.storeTimer = setTimeout(() => void this.flush(), STORE_DELAY_MS);
      });
    await this.storing;
  }

  private fresh(key: string): boolean {
    const a = this.answers.get(key);
    return !!a && this.now() - a.at <= ANSWER_LIFETIME_MS;
  }

  private take(key: string): AudioAnalysis[] | null {
    const a = this.answers.get(key);
    if (!a) return null;
    this.answers.delete(key);
    return this.now() - a.at <= ANSWER_LIFETIME_MS ? a.found : null;
  }
}
