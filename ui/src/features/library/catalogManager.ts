// The library's machinery in the main window: the catalog read at start and saved 1,200 ms after the
// last change (never over a record it could not read), the watched folders with their rescans, the
// exclusions, the tag vocabulary, adding paths, and the background analysis with its results merged
// into the library, the on-air playlist and the cart pads. Plain TypeScript: the screen hands in its
// state through `CatalogHost` and listens to `subscribe`.
// Contract: CatalogManager, CatalogHost, CatalogState, AddPathsOptions, AUTO_SAVE_DELAY_MS,
// FIRST_RESCAN_DELAY_MS, RESCAN_INTERVAL_MS, CATALOG_MANAGER_TEXTS.
import { analyseJob, mediaFromAnalysis, needsAnalysis, type AnalysisJob } from './analysis';
import { AnalysisQueue, errorText, type AnalysisSnapshot } from './analysisQueue';
import { LOOKUP_BATCH, MediaIndexBatch } from './mediaIndexBatch';
import { catalogStorageSteps, mergeRestoredMedia, readCatalog, writeCatalogForm } from './catalog';
import {
  ANALYSIS_PAUSED_KEY,
  AUTO_SCAN_KEY,
  addRoot,
  excludedKeyTest,
  isExcludedPath,
  readAnalysisPaused,
  readAutoScan,
  readExclusions,
  readRoots,
  writeExclusions,
  writeRoots,
  type CatalogExclusions,
  type CatalogRoot,
} from './catalogSettings';
import type { AudioAnalysis, LibraryCommands } from './commands';
import {
  addTracksToPlaylist,
  applyAnalysisFailure,
  applyAnalysisResult,
  keyAddedPaths,
  planAddedPaths,
  planKeyedPaths,
  removeItemsByKeys,
  type AddedPathsPlan,
  type StudioMedia,
} from './libraryOps';
import { isPathUnder, normalizeCatalogPath, type MediaItem } from './mediaItem';
import { normalizeTags, readTagVocabulary, TAG_VOCABULARY_KEY } from './metadata';
import { pauseForPage, runInSlices, runSteps, type SliceOptions } from './pageSlices';

export const AUTO_SAVE_DELAY_MS = 1_200;
export const FIRST_RESCAN_DELAY_MS = 800;
export const RESCAN_INTERVAL_MS = 60_000;
// Sliced plans of a rescan overtaken by a change of the library before the next is made in one piece.
export const SLICED_PLAN_ATTEMPTS = 3;

const EXCLUDED_FOLDER = 'Эта папка исключена из базы. Сначала восстановите её в списке исключений.';
const ROOTS_NOT_SAVED = 'Не удалось сохранить список папок. Освободите место на диске.';
const EXCLUSIONS_NOT_SAVED = 'Не удалось сохранить исключения. Записи не удалены. Освободите место на диске.';
const TAGS_NOT_SAVED = 'Не удалось сохранить подсказки тегов.';
export const CATALOG_NOT_SAVED = 'Каталог не сохранён: {0}';
const ADD_FOLDER_TITLE = 'Добавить папку в музыкальную базу';
const FULL_ANALYSIS_DESKTOP_ONLY = 'Полный анализ доступен в установленной версии студии.';

// Texts the manager shows (Russian keys; the screen translates them with their values).
export const CATALOG_MANAGER_TEXTS = [
  EXCLUDED_FOLDER,
  ROOTS_NOT_SAVED,
  EXCLUSIONS_NOT_SAVED,
  TAGS_NOT_SAVED,
  CATALOG_NOT_SAVED,
  ADD_FOLDER_TITLE,
  FULL_ANALYSIS_DESKTOP_ONLY,
] as const;

// A message for the screen: a Russian key and its placeholder values.
export interface ShownText {
  text: string;
  values?: Record<string, string>;
}

export interface CatalogState {
  roots: CatalogRoot[];
  exclusions: CatalogExclusions;
  autoScan: boolean;
  tagVocabulary: string[];
  loaded: boolean;
  restored: boolean;
  busy: boolean;
  scanningPath: string | null;
  error: ShownText | null;
  storageError: ShownText | null;
  desktopBuild: boolean;
  cacheHits: number;
  analysis: AnalysisSnapshot;
}

export interface CatalogHost {
  studio(): StudioMedia;
  update(change: (s: StudioMedia) => StudioMedia): void;
  storage: Storage;
  commands: LibraryCommands;
  desktop: boolean;
  concurrency: number;
  chooseFolder(title: string): Promise<string | null>;
  onPlaylistSelect(entryId: string): void;
  indexedDB?: IDBFactory;
  // How a rescan's work is sliced (the page's timer and 10-ms slices unless given).
  slices?: SliceOptions;
  newId?(): string;
  now?(): Date;
}

export interface AddPathsOptions {
  addToPlaylist?: boolean;
  insertIndex?: number;
  force?: boolean;
}

const IDLE_ANALYSIS: AnalysisSnapshot = {
  paused: false,
  activeKeys: [],
  queued: 0,
  completed: 0,
  failed: 0,
  failures: {},
};

const keyOf = (m: MediaItem) => (m.nativePath ? normalizeCatalogPath(m.nativePath) : null);

export class CatalogManager {
  private readonly host: CatalogHost;
  private state: CatalogState;
  private readonly listeners = new Set<(s: CatalogState) => void>();
  private readonly known = new Map<string, MediaItem>();
  // Counts the changes of `known`, so that a sliced rescan sees one made while it worked.
  private knownVersion = 0;
  private queue: AnalysisQueue<AnalysisJob, AudioAnalysis> | null = null;
  private readonly index: MediaIndexBatch;
  private unsubscribeQueue: (() => void) | null = null;
  private suspended = false;
  private disposed = false;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private rescanTimer: ReturnType<typeof setTimeout> | null = null;
  private savedTags: string[];
  // Items whose tags are in the vocabulary already: a change of the library looks only at the others.
  private taggedItems = new WeakSet<MediaItem>();
  private saving: Promise<unknown> = Promise.resolve();

  constructor(host: CatalogHost) {
    this.host = host;
    this.index = new MediaIndexBatch(host.commands);
    const tags = readTagVocabulary(host.storage);
    this.savedTags = tags;
    this.state = {
      roots: readRoots(host.storage),
      exclusions: readExclusions(host.storage),
      autoScan: readAutoScan(host.storage),
      tagVocabulary: tags,
      loaded: false,
      restored: false,
      busy: false,
      scanningPath: null,
      error: null,
      storageError: null,
      desktopBuild: host.desktop,
      cacheHits: 0,
      analysis: { ...IDLE_ANALYSIS, paused: readAnalysisPaused(host.storage) },
    };
  }

  // ---- life cycle ---------------------------------------------------------------------------------

  // Creates the analysis queue (desktop only) and reads the stored catalog into the library.
  async start(): Promise<void> {
    if (this.host.desktop) {
      this.queue = new AnalysisQueue<AnalysisJob, AudioAnalysis>({
        concurrency: this.host.concurrency,
        paused: readAnalysisPaused(this.host.storage),
        execute: (job) =>
          analyseJob(
            job,
            this.host.commands,
            this.index,
            () => this.set({ cacheHits: this.state.cacheHits + 1 }),
            () => this.upcomingLookups(),
          ),
        onResult: (analysis, job, key) => this.applyResult(analysis, job, key),
        onError: (error, job, key) => this.applyFailure(error, job, key),
      });
      this.unsubscribeQueue = this.queue.subscribe((analysis) => this.set({ analysis }));
    }
    try {
      const stored = await readCatalog(this.host.indexedDB);
      if (this.disposed) return;
      const exclusions = readExclusions(this.host.storage);
      const isExcluded = excludedKeyTest(exclusions);
      const kept = stored.filter((m) => !m.nativePath || !isExcluded(normalizeCatalogPath(m.nativePath)));
      this.host.update((s) => ({ ...s, library: mergeRestoredMedia(s.library, kept, exclusions) }));
      this.set({ loaded: true, restored: true });
    } catch (error) {
      if (this.disposed) return;
      this.set({ loaded: true, restored: false, storageError: { text: errorText(error) } });
    }
    this.libraryChanged();
    this.scheduleRescans();
  }

  dispose(): void {
    this.disposed = true;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    if (this.rescanTimer) clearTimeout(this.rescanTimer);
    this.unsubscribeQueue?.();
    this.queue?.dispose();
    void this.index.flush();
    this.queue = null;
    this.listeners.clear();
  }

  snapshot(): CatalogState {
    return this.state;
  }

  // The files of the next waiting jobs that will ask the index first.
  private upcomingLookups(): string[] {
    const out: string[] = [];
    for (const job of this.queue?.upcoming(LOOKUP_BATCH) ?? [])
      if (!job.force) out.push(job.item.nativePath ?? job.item.path);
    return out;
  }

  subscribe(listener: (s: CatalogState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // A maintenance operation (backup, restore) holds every write and scan while it runs.
  setSuspended(suspended: boolean): void {
    if (this.suspended === suspended) return;
    this.suspended = suspended;
    if (suspended && this.saveTimer) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    this.scheduleRescans();
    if (!suspended) this.libraryChanged();
  }

  // Called by the screen after every change of the library: saving, vocabulary and queueing follow it.
  libraryChanged(): void {
    if (this.disposed || !this.state.loaded) return;
    const { library } = this.host.studio();
    if (!this.suspended) this.growVocabulary(library);
    if (this.state.restored && !this.suspended) {
      if (this.saveTimer) clearTimeout(this.saveTimer);
      this.saveTimer = setTimeout(() => {
        this.saveTimer = null;
        void this.saveNow();
      }, AUTO_SAVE_DELAY_MS);
    }
    if (this.queue) {
      const isExcluded = excludedKeyTest(this.state.exclusions);
      const jobs: [string, AnalysisJob][] = [];
      for (const item of library) {
        if (!item.nativePath || item.analysisState === 'error' || !needsAnalysis(item)) continue;
        const key = normalizeCatalogPath(item.nativePath);
        if (!isExcluded(key) && !this.queue.has(key)) jobs.push([key, { item, force: false }]);
      }
      if (jobs.length > 0) this.queue.enqueueMany(jobs);
    }
  }

  // Writes the library at once (minus excluded files); used by the autosave and by editors that flush.
  // The storage form is made in slices between which the page goes on; only the write itself is one
  // piece. Saves run one after another, each with the library as it is when its turn comes, so a flush
  // asked for during an autosave is never overwritten by the older library.
  saveNow(): Promise<boolean> {
    const run = this.saving.then(() => this.writeLibrary());
    this.saving = run;
    return run;
  }

  private async writeLibrary(): Promise<boolean> {
    const isExcluded = excludedKeyTest(this.state.exclusions);
    const keep = (m: MediaItem) => !m.nativePath || !isExcluded(normalizeCatalogPath(m.nativePath));
    try {
      const media = await runInSlices(catalogStorageSteps(this.host.studio().library, keep), this.host.slices);
      await writeCatalogForm(media, this.host.indexedDB);
      if (!this.disposed) this.set({ storageError: null });
      return true;
    } catch (error) {
      if (!this.disposed) this.set({ storageError: { text: CATALOG_NOT_SAVED, values: { 0: errorText(error) } } });
      return false;
    }
  }

  // ---- folders ------------------------------------------------------------------------------------

  setAutoScan(on: boolean): void {
    this.set({ autoScan: on });
    if (!this.suspended) {
      try {
        this.host.storage.setItem(AUTO_SCAN_KEY, on ? 'true' : 'false');
      } catch {
        // The flag still holds for this run.
      }
    }
    this.scheduleRescans();
  }

  async addFolder(): Promise<void> {
    if (this.state.busy || !this.host.desktop) return;
    try {
      const folder = await this.host.chooseFolder(ADD_FOLDER_TITLE);
      if (!folder) return;
      if (isExcludedPath(folder, this.state.exclusions)) {
        this.set({ error: { text: EXCLUDED_FOLDER } });
        return;
      }
      this.setRoots(addRoot(this.state.roots, folder, this.now().toISOString()));
      await this.rescan(folder);
    } catch (error) {
      this.set({ error: { text: errorText(error) } });
    }
  }

  removeFolder(path: string): void {
    const key = normalizeCatalogPath(path);
    this.setRoots(this.state.roots.filter((r) => normalizeCatalogPath(r.path) !== key));
  }

  async rescan(path?: string): Promise<void> {
    if (this.state.busy || !this.host.desktop || this.suspended || this.disposed) return;
    const folders = (path !== undefined ? [path] : this.state.roots.map((r) => r.path)).filter(
      (f) => !this.state.exclusions.roots.some((root) => isPathUnder(f, root)),
    );
    if (folders.length === 0) return;
    this.set({ busy: true, error: null });
    const failures: string[] = [];
    for (const folder of folders) {
      if (this.disposed || this.suspended) break;
      this.set({ scanningPath: folder });
      try {
        const paths = await this.host.commands.scanAudioDirectory(folder);
        if (this.disposed) return;
        if (!(await this.addScannedPaths(Array.isArray(paths) ? paths : []))) {
          if (this.disposed) return;
          break;
        }
        const key = normalizeCatalogPath(folder);
        const now = this.now().toISOString();
        if (this.state.roots.some((r) => normalizeCatalogPath(r.path) === key))
          this.setRoots(
            this.state.roots.map((r) => (normalizeCatalogPath(r.path) === key ? { ...r, lastScannedAt: now } : r)),
          );
      } catch (error) {
        failures.push(`${folder}: ${errorText(error)}`);
      }
    }
    if (this.disposed) return;
    this.set({ busy: false, scanningPath: null, error: failures.length > 0 ? { text: failures.join('\n') } : null });
  }

  // ---- exclusions ---------------------------------------------------------------------------------

  isExcluded(path: string): boolean {
    return isExcludedPath(path, this.state.exclusions);
  }

  excludeFiles(paths: readonly string[]): boolean {
    const keys = paths.filter((p) => typeof p === 'string' && p.trim() !== '').map(normalizeCatalogPath);
    const files = [...this.state.exclusions.files];
    for (const key of keys) if (!files.includes(key)) files.push(key);
    if (!this.storeExclusions({ ...this.state.exclusions, files })) return false;
    this.removeByKeys(new Set(keys));
    return true;
  }

  excludeFolder(path: string): boolean {
    const key = normalizeCatalogPath(path);
    if (key === '') return false;
    const roots = this.state.exclusions.roots.includes(key)
      ? this.state.exclusions.roots
      : [...this.state.exclusions.roots, key];
    if (!this.storeExclusions({ ...this.state.exclusions, roots })) return false;
    this.setRoots(this.state.roots.filter((r) => !isPathUnder(r.path, key)));
    const keys = new Set<string>();
    for (const item of this.host.studio().library)
      if (item.nativePath && isPathUnder(item.nativePath, key)) keys.add(keyOf(item)!);
    this.removeByKeys(keys);
    return true;
  }

  restoreExclusion(kind: 'files' | 'roots', path: string): boolean {
    const key = normalizeCatalogPath(path);
    const next = {
      ...this.state.exclusions,
      [kind]: this.state.exclusions[kind].filter((k) => normalizeCatalogPath(k) !== key),
    };
    return this.storeExclusions(next);
  }

  restoreExcluded(): boolean {
    return this.storeExclusions({ files: [], roots: [] });
  }

  // Forgets items by path key: the known items, the queue and the library.
  removeByKeys(keys: ReadonlySet<string>): void {
    if (keys.size === 0) return;
    this.knownVersion++;
    for (const key of keys) {
      this.known.delete(key);
      this.queue?.remove(key);
    }
    this.host.update((s) => ({ ...s, library: removeItemsByKeys(s.library, keys) }));
  }

  // Forgets a path key without touching the library (a re-linked file moved away from it).
  forgetKey(key: string): void {
    this.knownVersion++;
    this.known.delete(key);
    this.queue?.remove(key);
  }

  rememberItem(item: MediaItem): void {
    const key = keyOf(item);
    if (!key) return;
    this.knownVersion++;
    this.known.set(key, item);
  }

  // ---- adding and analysing -----------------------------------------------------------------------

  addMediaPaths(paths: readonly string[], options: AddPathsOptions = {}): MediaItem[] {
    const plan = planAddedPaths(
      paths,
      this.host.studio().library,
      this.known,
      this.state.exclusions,
      () => `native-${this.newId()}`,
      this.now(),
    );
    return this.applyPlan(plan, options);
  }

  // Puts a plan made against the current library into effect: new items into the known items, the
  // library (and the playlist when asked), and the analysis queue.
  private applyPlan(plan: AddedPathsPlan, options: AddPathsOptions): MediaItem[] {
    const studio = this.host.studio();
    for (const item of plan.created) this.rememberItem(item);
    if (plan.items.length === 0) return [];
    let selected: string | null = null;
    if (plan.library !== studio.library || options.addToPlaylist)
      this.host.update((s) => {
        const next = { ...s, library: plan.library };
        if (!options.addToPlaylist) return next;
        const added = addTracksToPlaylist(s.playlist, plan.items, () => this.newId(), options.insertIndex);
        selected = added.selectedId;
        return { ...next, playlist: added.playlist };
      });
    if (selected) this.host.onPlaylistSelect(selected);
    if (this.queue) {
      const jobs: [string, AnalysisJob][] = [];
      for (const item of plan.items) {
        if (options.force || needsAnalysis(item)) jobs.push([keyOf(item)!, { item, force: options.force ?? false }]);
      }
      this.queue.enqueueMany(jobs);
    }
    return plan.items;
  }

  // A folder's listing added as `addMediaPaths` adds it, worked out in slices between which the page
  // goes on with its other work. A plan is put into effect only against the library, exclusions and
  // known items it was made from: when any of them changed meanwhile (an edit, an analysis result, an
  // exclusion), it is made again from the newer ones, so nothing done in between is lost. While the
  // library keeps changing (analysis results arriving every few hundred milliseconds), the plan is made
  // in one piece after SLICED_PLAN_ATTEMPTS overtaken ones, so a rescan always ends. Answers false
  // when the screen went away or a maintenance run began, with nothing added.
  private async addScannedPaths(paths: readonly unknown[]): Promise<boolean> {
    const slices = this.host.slices;
    // The listing's decoding took this task already: the comparison starts in a task of its own.
    await (slices?.pause ?? pauseForPage)();
    if (this.disposed) return false;
    const keyed = await runInSlices(keyAddedPaths(paths), slices);
    for (let attempt = 1; ; attempt++) {
      if (this.disposed || this.suspended) return false;
      const library = this.host.studio().library;
      const { exclusions } = this.state;
      const knownVersion = this.knownVersion;
      const steps = planKeyedPaths(keyed, library, this.known, exclusions, () => `native-${this.newId()}`, this.now());
      if (attempt > SLICED_PLAN_ATTEMPTS) {
        this.applyPlan(runSteps(steps), {});
        return true;
      }
      const plan = await runInSlices(steps, slices);
      if (this.disposed || this.suspended) return false;
      if (
        this.host.studio().library === library &&
        this.state.exclusions === exclusions &&
        this.knownVersion === knownVersion
      ) {
        this.applyPlan(plan, {});
        return true;
      }
    }
  }

  // The user's request to analyse items again (forced unless said otherwise); false outside the desktop.
  analyseItems(items: readonly MediaItem[], force = true): ShownText | null {
    if (!this.host.desktop || !this.queue) return { text: FULL_ANALYSIS_DESKTOP_ONLY };
    const jobs: [string, AnalysisJob][] = [];
    for (const item of items) {
      if (!item.nativePath || this.isExcluded(item.nativePath)) continue;
      jobs.push([normalizeCatalogPath(item.nativePath), { item, force }]);
    }
    this.queue.enqueueMany(jobs);
    this.resumeAnalysis();
    return null;
  }

  pauseAnalysis(): void {
    this.storeFlag(ANALYSIS_PAUSED_KEY, 'true');
    this.queue?.pause();
  }

  resumeAnalysis(): void {
    this.storeFlag(ANALYSIS_PAUSED_KEY, 'false');
    this.queue?.resume();
  }

  // Pauses the queue for a maintenance run without touching the user's stored choice; the answer
  // resumes it unless it was paused before.
  holdAnalysis(): () => void {
    const queue = this.queue;
    const wasPaused = this.state.analysis.paused;
    queue?.pause();
    return () => {
      if (!wasPaused && !this.disposed) queue?.resume();
    };
  }

  // ---- internals ----------------------------------------------------------------------------------

  private applyResult(analysis: AudioAnalysis, job: AnalysisJob, key: string): void {
    const path = job.item.nativePath ?? job.item.path;
    if (this.isExcluded(path)) return;
    const studio = this.host.studio();
    const moved = studio.library.find((m) => m.id === job.item.id);
    if (moved?.nativePath && normalizeCatalogPath(moved.nativePath) !== key) return;
    const base = studio.library.find((m) => keyOf(m) === key) ?? job.item;
    const analysed = mediaFromAnalysis(base, analysis, this.now());
    this.knownVersion++;
    this.known.set(key, analysed);
    this.host.update((s) => applyAnalysisResult(s, key, analysed));
  }

  private applyFailure(error: unknown, job: AnalysisJob, key: string): void {
    if (this.isExcluded(job.item.nativePath ?? job.item.path)) return;
    const message = errorText(error);
    this.host.update((s) => ({ ...s, library: applyAnalysisFailure(s.library, key, message) }));
  }

  private growVocabulary(library: readonly MediaItem[]): void {
    const fresh: string[] = [];
    for (const item of library) {
      if (this.taggedItems.has(item)) continue;
      this.taggedItems.add(item);
      if (item.tags) for (const tag of item.tags) fresh.push(tag);
    }
    if (fresh.length === 0) return;
    const next = normalizeTags([...this.state.tagVocabulary, ...fresh]);
    if (next.length === this.state.tagVocabulary.length) return;
    this.set({ tagVocabulary: next });
    if (next.length <= this.savedTags.length) return;
    try {
      this.host.storage.setItem(TAG_VOCABULARY_KEY, JSON.stringify(next));
      this.savedTags = next;
    } catch {
      this.set({ storageError: { text: TAGS_NOT_SAVED } });
    }
  }

  private setRoots(roots: CatalogRoot[]): void {
    this.set({ roots });
    if (this.suspended) return;
    try {
      writeRoots(this.host.storage, roots);
    } catch {
      this.set({ storageError: { text: ROOTS_NOT_SAVED } });
    }
  }

  private storeExclusions(exclusions: CatalogExclusions): boolean {
    try {
      writeExclusions(this.host.storage, exclusions);
    } catch {
      this.set({ storageError: { text: EXCLUSIONS_NOT_SAVED } });
      return false;
    }
    this.set({ exclusions });
    return true;
  }

  private storeFlag(key: string, value: string): void {
    try {
      this.host.storage.setItem(key, value);
    } catch {
      // The queue still follows the request for this run.
    }
  }

  private scheduleRescans(): void {
    if (this.rescanTimer) clearTimeout(this.rescanTimer);
    this.rescanTimer = null;
    if (this.disposed || !this.state.loaded || !this.state.autoScan || !this.host.desktop || this.suspended) return;
    const tick = (delay: number) => {
      this.rescanTimer = setTimeout(() => {
        void this.rescan();
        tick(RESCAN_INTERVAL_MS);
      }, delay);
    };
    tick(FIRST_RESCAN_DELAY_MS);
  }

  private set(patch: Partial<CatalogState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener(this.state);
  }

  private newId(): string {
    return this.host.newId ? this.host.newId() : crypto.randomUUID();
  }

  private now(): Date {
    return this.host.now ? this.host.now() : new Date();
  }
}
