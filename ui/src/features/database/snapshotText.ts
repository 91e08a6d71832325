// The JSON text of the owner event that carries a snapshot to the database window. A station's library
// is tens of thousands of items (tens of megabytes of text), so the text is not made in one go: each
// item's text is kept with the item (items are replaced, never changed in place), so after the first
// snapshot only the items that changed are written again, and the writing gives the page back every few
// milliseconds, so that the studio's automation (a crossfade asked for on time) never waits on it.
// Contract: SnapshotWriter, SnapshotWriterOptions.
import type { MediaItem } from '../library/mediaItem';
import { stripSnapshotItem, type DatabaseSnapshot } from './catalogDraft';

export interface SnapshotWriterOptions {
  // Longest stretch of writing before the page is given back, in milliseconds.
  sliceMs?: number;
  now?(): number;
  // Gives the page back; resolves when the writing may go on.
  pause?(): Promise<void>;
}

const giveBack = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class SnapshotWriter {
  private readonly items = new WeakMap<MediaItem, string>();
  private last: { snapshot: DatabaseSnapshot; session: string; media: boolean; text: string } | null = null;
  // The text being written, if any.
  writing: { snapshot: DatabaseSnapshot; session: string; media: boolean; text: Promise<string> } | null = null;
  private readonly sliceMs: number;
  private readonly now: () => number;
  private readonly pause: () => Promise<void>;

  constructor(options: SnapshotWriterOptions = {}) {
    this.sliceMs = options.sliceMs ?? 8;
    this.now = options.now ?? (() => performance.now());
    this.pause = options.pause ?? giveBack;
  }

  // The text of { session, snapshot } as JSON.stringify writes it, with the media stripped for the window;
  // without `media`, the snapshot's other parts only (the window keeps the library it has).
  ownerText(session: string, snapshot: DatabaseSnapshot, media = true): Promise<string> {
    const last = this.last;
    if (last && last.snapshot === snapshot && last.session === session && last.media === media)
      return Promise.resolve(last.text);
    // The same text asked for again while it is being written (made ahead, then asked for by the page)
    // is written once.
    const busy = this.writing;
    if (busy && busy.snapshot === snapshot && busy.session === session && busy.media === media) return busy.text;
    const text = this.write(session, snapshot, media);
    const writing = { snapshot, session, media, text };
    this.writing = writing;
    const done = () => {
      if (this.writing === writing) this.writing = null;
    };
    text.then(done, done);
    return text;
  }

  private async write(session: string, snapshot: DatabaseSnapshot, media: boolean): Promise<string> {
    const { media: _media, ...rest } = snapshot;
    const others = JSON.stringify(rest);
    if (!media) return JSON.stringify({ session, snapshot: rest });
    const parts: string[] = [];
    let sliceStart = this.now();
    for (const item of snapshot.media) {
      let text = this.items.get(item);
      if (text === undefined) {
        text = JSON.stringify(stripSnapshotItem(item));
        this.items.set(item, text);
      }
      parts.push(text);
      if (this.now() - sliceStart >= this.sliceMs) {
        await this.pause();
        sliceStart = this.now();
      }
    }
    const text =
      `{"session":${JSON.stringify(session)},"snapshot":{"media":[${parts.join(',')}]` +
      (others === '{}' ? '}}' : `,${others.slice(1)}}`);
    this.last = { snapshot, session, media, text };
    return text;
  }
}
