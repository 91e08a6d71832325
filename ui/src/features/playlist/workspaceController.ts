// The preparation playlist (the draft) as the main window owns it: started from browser storage, stored
// after every change, kept in step with the library, and frozen while the studio is suspended.
// Contract: PlaylistWorkspaceController, DRAFT_NOT_STORED, NOT_A_DRAFT.
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { DRAFT_STORAGE_KEY, newDraft, parseDraft, serializeDraft, type PreparationPlaylist } from './draftFiles';
import {
  cloneEntriesWithNewIds,
  entryFromMediaItem,
  insertEntries,
  moveEntry,
  refreshEntryMedia,
} from './entryTimeline';

export const DRAFT_NOT_STORED = 'Черновик не сохранён автоматически. Сохраните его в файл и освободите место на диске.';
export const NOT_A_DRAFT = 'Это не файл подготовленного плейлиста Velvicast или его содержимое повреждено.';

type Listener = () => void;

export class PlaylistWorkspaceController {
  private doc: PreparationPlaylist;
  private err: string | null = null;
  private library: readonly MediaItem[] = [];
  private listeners = new Set<Listener>();
  suspended = false;

  constructor(
    private readonly storage: Pick<Storage, 'getItem' | 'setItem'>,
    private readonly newId: () => string = () => crypto.randomUUID(),
    private readonly now: () => Date = () => new Date(),
  ) {
    let stored: string | null = null;
    try {
      stored = storage.getItem(DRAFT_STORAGE_KEY);
    } catch {
      stored = null;
    }
    this.doc = (stored !== null && parseDraft(stored)) || newDraft(now());
  }

  get document(): PreparationPlaylist {
    return this.doc;
  }

  get error(): string | null {
    return this.err;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  setError(error: string | null): void {
    this.err = error;
    this.notify();
  }

  setLibrary(library: readonly MediaItem[]): void {
    this.library = library;
    if (this.suspended) return;
    const entries = refreshEntryMedia(this.doc.entries, library);
    if (entries !== this.doc.entries) this.replace({ ...this.doc, entries });
  }

  addMedia(items: readonly MediaItem[], index?: number): void {
    const rows = items.map((m) => entryFromMediaItem(m, `draft-${this.newId()}`));
    this.change((d) => ({ ...d, entries: insertEntries(d.entries, rows, index ?? d.entries.length) }));
  }

  addEntries(entries: readonly PlaylistEntry[], index?: number): void {
    const rows = cloneEntriesWithNewIds(entries, () => `draft-${this.newId()}`);
    this.change((d) => ({ ...d, entries: insertEntries(d.entries, rows, index ?? d.entries.length) }));
  }

  remove(id: string): void {
    this.change((d) => ({ ...d, entries: d.entries.filter((e) => e.id !== id) }));
  }

  move(id: string, index: number): void {
    this.change((d) => ({ ...d, entries: moveEntry(d.entries, id, index) }));
  }

  clear(): void {
    this.change((d) => ({ ...d, entries: [] }));
  }

  setTitle(value: string): void {
    this.change((d) => ({ ...d, title: value }));
  }

  setPlannedDate(value: string): void {
    this.change((d) => ({ ...d, plannedDate: value }));
  }

  setPlannedTime(value: string): void {
    this.change((d) => ({ ...d, plannedTime: value }));
  }

  newDocument(): void {
    if (this.suspended) return;
    this.replace(newDraft(this.now()));
  }

  importDocument(text: string): boolean {
    if (this.suspended) return false;
    const parsed = parseDraft(text);
    if (!parsed) {
      this.setError(NOT_A_DRAFT);
      return false;
    }
    this.err = null;
    const entries = refreshEntryMedia(parsed.entries, this.library);
    this.replace({ ...parsed, entries, savedAt: this.now().toISOString() });
    return true;
  }

  private change(edit: (d: PreparationPlaylist) => PreparationPlaylist): void {
    if (this.suspended) return;
    this.replace({ ...edit(this.doc), savedAt: this.now().toISOString() });
  }

  // Every change of the draft is stored at once, a refresh from the library too.
  private replace(next: PreparationPlaylist): void {
    this.doc = next;
    this.store();
    this.notify();
  }

  // Writes the draft at once (the maintenance before a backup flushes every store).
  storeNow(): void {
    this.store();
  }

  private store(): void {
    try {
      this.storage.setItem(DRAFT_STORAGE_KEY, serializeDraft(this.doc));
    } catch {
      this.err = DRAFT_NOT_STORED;
    }
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }
}
