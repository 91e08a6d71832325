// The automatic rescan of a watched folder as the main window's page runs it with auto-scan on: the
// catalog manager (ui/src/features/library/catalogManager.ts, bundled with the user interface's esbuild)
// in an in-memory studio whose folder listing answers the same files at every scan, whose catalog lies
// in an in-memory IndexedDB and whose detached database window is fed by the real window controller.
// Two studios live side by side, one of 50,000 analysed items (the target) and one of 5,000 (the
// reference), each with 1 file in 50 removed from the database (excluded) but still in the folder. Their
// 60-s rescan ticks are fired in interleaved rounds, and the median times give the ratio; the plain
// decoding of the 50,000-file listing (what the page does with the scan's answer before anything else)
// is timed in the same rounds for scale.
// Counted per rescan: the catalog records written, the library updates, the local-storage writes, the
// owner events to the database window with and without the library, and the page's longest single hold
// (the longest gap between the ticks of a 2-ms timer) beside the on-air automation's 100-ms margin and
// beside the same comparison done in one piece.
// With nothing changed the catalog is neither written nor sent; one new file in the folder must be added,
// saved (the catalog is one record, so the whole record is written) and sent.
// Usage: node rescan_bench.mjs [--rounds=N] [--max-ratio=N]
import { buildSync } from "../../ui/node_modules/esbuild/lib/main.js";
import {
  IDBFactory,
  IDBObjectStore,
} from "../../ui/node_modules/fake-indexeddb/build/esm/index.js";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const option = (name, fallback) =>
  Number(
    (
      process.argv.find((a) => a.startsWith(`--${name}=`)) ??
      `--${name}=${fallback}`
    ).split("=")[1],
  );
const rounds = option("rounds", 9);
const maxRatio = option("max-ratio", 0);
const TARGET = 50_000;
const REFERENCE = 5_000;
const EXCLUDED_EVERY = 50;
const CHANGED_ROUNDS = 3;
const FOLDER = "/srv/station/music";
const WAIT_MS = 120_000;
const HOLD_GOAL_MS = 100;

const work = mkdtempSync(join(tmpdir(), "vz-rescan-bench-"));
const source = (path) =>
  JSON.stringify(join(here, "../../ui/src/features", path));
const entry = join(work, "entry.ts");
writeFileSync(
  entry,
  `export { CatalogManager, AUTO_SAVE_DELAY_MS, FIRST_RESCAN_DELAY_MS, RESCAN_INTERVAL_MS } from ${source("library/catalogManager.ts")};
export { writeCatalog } from ${source("library/catalog.ts")};
export { planAddedPaths } from ${source("library/libraryOps.ts")};
export { ROOTS_KEY, EXCLUSIONS_KEY, AUTO_SCAN_KEY, ANALYSIS_PAUSED_KEY } from ${source("library/catalogSettings.ts")};
export { DatabaseWindowController } from ${source("database/databaseWindowController.ts")};
export { DATABASE_EVENTS } from ${source("database/catalogDraft.ts")};
`,
);
const bundle = join(work, "catalog.mjs");
buildSync({
  entryPoints: [entry],
  bundle: true,
  format: "esm",
  platform: "node",
  outfile: bundle,
  logLevel: "error",
});
const lib = await import(pathToFileURL(bundle).href);

// ---- the page's clock ----------------------------------------------------------------------------------
// The rescan ticks (800 ms after start, then every 60 s) are held until the bench fires them; the autosave
// delay runs at once, so that a save the rescan caused is seen without waiting 1.2 s. Every other timer is
// the real one. A held or shortened timer belongs to the studio whose code is running (`current`).
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
let current = null;
globalThis.setTimeout = (fn, ms, ...rest) => {
  if (
    ms === lib.FIRST_RESCAN_DELAY_MS ||
    ms === lib.RESCAN_INTERVAL_MS ||
    ms === lib.AUTO_SAVE_DELAY_MS
  ) {
    if (!current) throw new Error(`a ${ms}-ms timer outside any studio`);
    return current.hold(fn, ms);
  }
  return realSetTimeout(fn, ms, ...rest);
};
globalThis.clearTimeout = (handle) => {
  if (handle && handle.studio) handle.studio.drop(handle);
  else realClearTimeout(handle);
};

// ---- the catalog store -----------------------------------------------------------------------------------
// Each studio has its own IndexedDB; a put into the catalog store is counted for the studio that opened it.
const owners = new WeakMap();
const put = IDBObjectStore.prototype.put;
IDBObjectStore.prototype.put = function (value, key) {
  const studio = owners.get(this.transaction.db);
  if (studio && key === "media") studio.catalogPut(this.transaction, value);
  return put.call(this, value, key);
};

class MemoryStorage {
  constructor(studio) {
    this.studio = studio;
    this.map = new Map();
  }
  get length() {
    return this.map.size;
  }
  key(i) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.studio.counts.storage.push(key);
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
  clear() {
    this.map.clear();
  }
}

// ---- a station's files -------------------------------------------------------------------------------
const pathOf = (i) =>
  `${FOLDER}/Artist ${i % 1997}/Album ${i % 4001}/${String(i).padStart(5, "0")} - Track ${i}.mp3`;
const peaks = Array.from({ length: 128 }, (_, i) => (i * 37) % 100);

function analysedItem(i) {
  const path = pathOf(i);
  return {
    id: `native-bench-${i}`,
    path,
    nativePath: path,
    title: `Track ${i}`,
    artist: `Artist ${i % 1997}`,
    album: `Album ${i % 4001}`,
    durationMs: 150_000 + ((i * 7919) % 150_000),
    codec: "MP3",
    kind: "music",
    tags: [i % 3 === 0 ? "хит" : "ретро"],
    addedAt: "2026-01-01T00:00:00.000Z",
    analysisState: "ready",
    analyzedAt: "2026-01-02T00:00:00.000Z",
    analysisVersion: 5,
    sourceBitrateKbps: 320,
    sampleRateHz: 44_100,
    channels: 2,
    bpm: 90 + (i % 60),
    bpmSource: "analysis",
    musicalKey: "Am",
    camelotKey: "8A",
    keyConfidence: 0.7,
    keyEstimated: true,
    lufs: -14,
    truePeakDb: -1,
    fileSizeBytes: 7_000_000 + i,
    fileModifiedMs: 1_760_000_000_000 + i,
    waveformPeaks: peaks,
    leadingSilenceMs: 120,
    trailingSilenceMs: 400,
    audibleStartMs: 120,
    audibleEndMs: 149_000,
    suggestedFadeInMs: 150,
    suggestedFadeOutMs: 800,
    suggestedOverlapMs: 900,
  };
}

const isExcludedIndex = (i) => i % EXCLUDED_EVERY === EXCLUDED_EVERY - 1;
const unusedAnswer = () => Promise.reject(new Error("not asked of the bench"));

class Studio {
  constructor(size) {
    this.size = size;
    this.listing = Array.from({ length: size }, (_, i) => pathOf(i));
    this.listingText = JSON.stringify(this.listing);
    this.factory = new IDBFactory();
    this.held = new Set();
    this.waiters = new Set();
    this.writes = 0;
    this.saves = 0;
    // Library changes whose notice to the manager (and so its save) has not run yet.
    this.noticesDue = 0;
    this.lastState = null;
    this.counts = this.freshCounts();
    this.media = { library: [], playlist: [], pads: [] };
    this.memo = null;
    this.taskStarted = null;
    this.longestTask = 0;
  }

  taskEnded() {
    if (this.taskStarted === null) return;
    this.longestTask = Math.max(
      this.longestTask,
      performance.now() - this.taskStarted,
    );
    this.taskStarted = null;
  }

  freshCounts() {
    return {
      storage: [],
      catalog: [],
      libraryUpdates: 0,
      published: 0,
      withLibrary: [],
      withoutLibrary: [],
    };
  }

  // Timers of the page's clock.
  hold(fn, ms) {
    const handle = { studio: this, fn, ms };
    this.held.add(handle);
    if (ms === lib.AUTO_SAVE_DELAY_MS)
      handle.real = realSetTimeout(() => {
        this.held.delete(handle);
        this.run(fn);
      }, 0);
    return handle;
  }
  drop(handle) {
    if (handle.real !== undefined) realClearTimeout(handle.real);
    this.held.delete(handle);
    this.poke();
  }
  run(fn) {
    const before = current;
    current = this;
    try {
      fn();
    } finally {
      current = before;
      this.poke();
    }
  }
  fireRescanTick() {
    const tick = [...this.held].find((h) => h.ms !== lib.AUTO_SAVE_DELAY_MS);
    if (!tick) throw new Error(`${this.size} items: no rescan timer is set`);
    this.held.delete(tick);
    this.run(tick.fn);
  }

  catalogPut(transaction, record) {
    this.counts.catalog.push(record.media.length);
    this.writes++;
    transaction.addEventListener("complete", () => {
      this.writes--;
      this.poke();
    });
  }

  poke() {
    for (const w of [...this.waiters]) w();
  }
  // Resolves once `done()` holds, re-checked after each of the studio's events; fails after WAIT_MS.
  until(what, done) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!done()) return;
        this.waiters.delete(check);
        realClearTimeout(timer);
        resolve();
      };
      const timer = realSetTimeout(() => {
        this.waiters.delete(check);
        reject(
          new Error(
            `${this.size} items: ${what} did not happen within ${WAIT_MS} ms`,
          ),
        );
      }, WAIT_MS);
      this.waiters.add(check);
      check();
    });
  }
  // No save waiting and none under way, and none still to be asked for by a change's notice.
  settled() {
    return this.until(
      "the save",
      () =>
        this.noticesDue === 0 &&
        this.saves === 0 &&
        this.writes === 0 &&
        ![...this.held].some((h) => h.ms === lib.AUTO_SAVE_DELAY_MS),
    );
  }

  // The database window's snapshot as the main window's hook makes it: one object while nothing changed.
  snapshot() {
    const c = this.manager.snapshot();
    const parts = [
      c.roots,
      c.exclusions,
      c.tagVocabulary,
      c.autoScan,
      c.loaded,
      c.busy,
      c.scanningPath,
      c.error,
      c.storageError,
      c.desktopBuild,
    ];
    const m = this.memo;
    const managerSame = m && parts.every((p, i) => p === m.parts[i]);
    const manager = managerSame
      ? m.manager
      : {
          roots: c.roots,
          exclusions: c.exclusions,
          tagVocabulary: c.tagVocabulary,
          autoScan: c.autoScan,
          loaded: c.loaded,
          busy: c.busy,
          scanningPath: c.scanningPath,
          error: c.error,
          storageError: c.storageError,
          desktopBuild: c.desktopBuild,
        };
    if (
      m &&
      managerSame &&
      m.media === this.media.library &&
      m.analysis === c.analysis
    )
      return m.snapshot;
    const snapshot = {
      media: this.media.library,
      analysis: c.analysis,
      theme: "dark",
      disabled: false,
      manager,
    };
    this.memo = {
      parts,
      manager,
      media: this.media.library,
      analysis: c.analysis,
      snapshot,
    };
    return snapshot;
  }

  async start() {
    const storage = new MemoryStorage(this);
    this.storage = storage;
    const stored = [];
    for (let i = 0; i < this.size; i++)
      if (!isExcludedIndex(i)) stored.push(analysedItem(i));
    await lib.writeCatalog(stored, this.factory);
    storage.map.set(
      lib.ROOTS_KEY,
      JSON.stringify([{ path: FOLDER, addedAt: "2026-01-01T00:00:00.000Z" }]),
    );
    const files = [];
    for (let i = 0; i < this.size; i++)
      if (isExcludedIndex(i)) files.push(pathOf(i));
    storage.map.set(lib.EXCLUSIONS_KEY, JSON.stringify({ files, roots: [] }));
    storage.map.set(lib.AUTO_SCAN_KEY, "true");
    // The new files' analysis waits, so that what a rescan does is not mixed with what analyses do.
    storage.map.set(lib.ANALYSIS_PAUSED_KEY, "true");

    const factory = this.factory;
    const indexedDB = {
      open: (name, version) => {
        const request = factory.open(name, version);
        request.addEventListener("success", () =>
          owners.set(request.result, this),
        );
        return request;
      },
    };
    const studio = this;
    let n = 0;
    this.manager = new lib.CatalogManager({
      studio: () => studio.media,
      update(change) {
        const before = studio.media.library;
        studio.media = change(studio.media);
        if (studio.media.library === before) return;
        studio.counts.libraryUpdates++;
        // The screen tells the manager after it rendered the new library.
        studio.noticesDue++;
        queueMicrotask(() =>
          studio.run(() => {
            studio.noticesDue--;
            studio.manager.libraryChanged();
          }),
        );
      },
      storage,
      commands: {
        // The shell's answer arrives as JSON text; an owner cycle (every 500 ms) falls within the scan.
        scanAudioDirectory: async () => {
          await studio.controller.cycle();
          const listing = JSON.parse(studio.listingText);
          studio.taskStarted = performance.now();
          return listing;
        },
        analyzeAudio: unusedAnswer,
        audioWaveform: unusedAnswer,
        mediaIndexLookup: async () => [],
        mediaIndexStore: async () => null,
        listAudioDirectory: unusedAnswer,
        missingAudioPaths: async () => [],
        expandAudioPaths: async (p) => p,
        audioReadCover: async () => null,
      },
      desktop: true,
      concurrency: 1,
      // The rescan's own tasks on the page: each runs from the end of the listing's decoding or of a
      // pause to the next pause or to the end of the rescan.
      slices: {
        pause: () => {
          studio.taskEnded();
          return new Promise((resolve) =>
            realSetTimeout(() => {
              studio.taskStarted = performance.now();
              resolve();
            }, 0),
          );
        },
      },
      chooseFolder: async () => null,
      indexedDB,
      newId: () => `bench-new-${++n}`,
    });
    // A save's storage form is made in slices before its write: it counts as under way from its start.
    const save = this.manager.saveNow.bind(this.manager);
    this.manager.saveNow = () => {
      this.saves++;
      return save().finally(() => {
        this.saves--;
        this.poke();
      });
    };
    this.manager.subscribe((state) => {
      this.counts.published++;
      if (this.lastState?.busy && !state.busy) this.taskEnded();
      this.lastState = state;
      this.poke();
    });

    const handlers = new Map();
    const withLibrary = `{"session":${JSON.stringify(`session-${this.size}`)},"snapshot":{"media":[`;
    this.controller = new lib.DatabaseWindowController({
      desktop: true,
      commands: {
        open: async () => null,
        exists: async () => true,
        close: async () => null,
      },
      emitTo: async () => {
        this.counts.withoutLibrary.push(0);
      },
      // The writer puts the library first in the snapshot.
      emitTextTo: async (_label, _event, text) => {
        (text.startsWith(withLibrary)
          ? this.counts.withLibrary
          : this.counts.withoutLibrary
        ).push(text.length);
        this.poke();
      },
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      storage: { getItem: () => null },
      snapshot: () => this.snapshot(),
      perform: async () => null,
      newSession: () => `session-${this.size}`,
      setInterval: () => null,
      clearInterval: () => undefined,
    });

    current = this;
    try {
      await this.manager.start();
    } finally {
      current = null;
    }
    await this.settled();
    const count = this.size - Math.floor(this.size / EXCLUDED_EVERY);
    if (this.media.library.length !== count)
      throw new Error(
        `${this.size} items: the library holds ${this.media.library.length}, not ${count}`,
      );

    // The database window is open and has its library before the rescans begin.
    await this.controller.start();
    await this.controller.detach();
    handlers.get(lib.DATABASE_EVENTS.request)({});
    await this.until(
      "the first snapshot",
      () => this.counts.withLibrary.length > 0,
    );
    handlers.get(lib.DATABASE_EVENTS.ready)({
      session: `session-${this.size}`,
    });

    // The first automatic rescan, 800 ms after the start.
    await this.rescan();
  }

  // One tick of the rescan timer, timed until the manager is no longer busy and every save it caused
  // is written; then one owner cycle. Answers the counts of that rescan.
  async rescan() {
    this.counts = this.freshCounts();
    this.taskStarted = null;
    this.longestTask = 0;
    let stall = 0;
    let last = performance.now();
    const ticker = setInterval(() => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
    }, 2);
    const started = performance.now();
    this.fireRescanTick();
    if (!this.lastState.busy)
      throw new Error(
        `${this.size} items: the rescan tick did not start a rescan`,
      );
    await this.until("the rescan", () => !this.lastState.busy);
    const ms = performance.now() - started;
    await this.settled();
    const savedMs = performance.now() - started;
    clearInterval(ticker);
    stall = Math.max(stall, performance.now() - last);
    await this.controller.cycle();
    if (this.lastState.error)
      throw new Error(
        `${this.size} items: the rescan failed: ${this.lastState.error.text}`,
      );
    return { ms, savedMs, stall, task: this.longestTask, counts: this.counts };
  }

  addNewFile(i) {
    this.listing.push(`${FOLDER}/New/${i} - Новая песня.mp3`);
    this.listingText = JSON.stringify(this.listing);
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sum = (values) => values.reduce((a, b) => a + b, 0);
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

function describe(counts) {
  const others = counts.storage.filter((k) => k !== lib.ROOTS_KEY);
  return {
    catalogWrites: counts.catalog.length,
    catalogItems: sum(counts.catalog),
    libraryUpdates: counts.libraryUpdates,
    rootWrites: counts.storage.length - others.length,
    otherStorage: others,
    withLibrary: counts.withLibrary.length,
    withLibraryBytes: sum(counts.withLibrary),
    withoutLibrary: counts.withoutLibrary.length,
    withoutLibraryBytes: sum(counts.withoutLibrary),
    published: counts.published,
  };
}

const failures = [];
try {
  const reference = new Studio(REFERENCE);
  const target = new Studio(TARGET);
  await reference.start();
  await target.start();

  const times = {
    reference: [],
    target: [],
    listing: [],
    stall: [],
    referenceStall: [],
    task: [],
    onePiece: [],
  };
  const unchanged = [];
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? [reference, target] : [target, reference];
    for (const studio of order) {
      const result = await studio.rescan();
      (studio === target ? times.target : times.reference).push(result.ms);
      (studio === target ? times.stall : times.referenceStall).push(
        result.stall,
      );
      if (studio === target) times.task.push(result.task);
      if (studio === target) {
        unchanged.push(describe(result.counts));
      }
    }
    const started = performance.now();
    const decoded = JSON.parse(target.listingText);
    times.listing.push(performance.now() - started);
    if (decoded.length !== target.listing.length)
      throw new Error("the listing did not decode");
    // The same comparison of the listing with the library done in one piece, as the page did it before
    // it was sliced: what a single task would hold.
    const library = target.media.library;
    const whole = performance.now();
    const plan = lib.planAddedPaths(
      decoded,
      library,
      new Map(),
      target.manager.snapshot().exclusions,
      () => "unused",
      new Date(),
    );
    times.onePiece.push(performance.now() - whole);
    if (plan.library !== library)
      throw new Error("the one-piece comparison changed the library");
  }

  const changed = [];
  for (let r = 0; r < CHANGED_ROUNDS; r++) {
    const before = target.media.library.length;
    target.addNewFile(r);
    const result = await target.rescan();
    const d = describe(result.counts);
    changed.push({ ...result, d, grown: target.media.library.length - before });
  }

  const tMs = median(times.target);
  const rMs = median(times.reference);
  const ratio = tMs / rMs;
  const listingMs = median(times.listing);
  console.log(
    `rescan of ${REFERENCE.toLocaleString("en")} unchanged files (reference): ${rMs.toFixed(1)} ms median of ${rounds}`,
  );
  console.log(
    `rescan of ${TARGET.toLocaleString("en")} unchanged files: ${tMs.toFixed(1)} ms median of ${rounds}`,
  );
  console.log(
    `ratio: ${ratio.toFixed(1)} for ${TARGET / REFERENCE} times the files (goal: at most ${((TARGET / REFERENCE) * 1.5).toFixed(0)}, linear)`,
  );
  console.log(
    `decoding the ${TARGET.toLocaleString("en")}-file listing alone: ${listingMs.toFixed(1)} ms; the rescan is ${(tMs / listingMs).toFixed(1)} times that`,
  );
  // The page polls the engine every 250 ms and asks for a crossfade 180 ms ahead: no single task may
  // hold it longer than the automation's margin.
  const longest = Math.max(...times.stall);
  console.log(
    `longest single hold of the page during a ${TARGET.toLocaleString("en")}-file rescan: ${longest.toFixed(1)} ms (longest of ${rounds}; median ${median(times.stall).toFixed(1)} ms; ${REFERENCE.toLocaleString("en")} files: median ${median(times.referenceStall).toFixed(1)} ms) (goal: at most ${HOLD_GOAL_MS} ms, the on-air automation's margin)${longest > HOLD_GOAL_MS ? " OVER THE GOAL" : ""}`,
  );
  const longestTask = Math.max(...times.task);
  console.log(
    `  the rescan's own longest task (from the listing's decoding or a pause to the next pause or the end): ${longestTask.toFixed(1)} ms (longest of ${rounds}; median ${median(times.task).toFixed(1)} ms) (goal: at most ${HOLD_GOAL_MS} ms)${longestTask > HOLD_GOAL_MS ? " OVER THE GOAL" : ""}; the rest of the hold is the collector's and the machine's`,
  );
  console.log(
    `  the same comparison of ${TARGET.toLocaleString("en")} files in one piece: ${median(times.onePiece).toFixed(1)} ms median, the hold is ${(median(times.stall) / median(times.onePiece)).toFixed(2)} of it`,
  );

  const u = unchanged.reduce((a, d) => ({
    catalogWrites: a.catalogWrites + d.catalogWrites,
    libraryUpdates: a.libraryUpdates + d.libraryUpdates,
    withLibrary: a.withLibrary + d.withLibrary,
    rootWrites: Math.max(a.rootWrites, d.rootWrites),
    otherStorage: [...a.otherStorage, ...d.otherStorage],
    withoutLibrary: Math.max(a.withoutLibrary, d.withoutLibrary),
    withoutLibraryBytes: Math.max(a.withoutLibraryBytes, d.withoutLibraryBytes),
    published: Math.max(a.published, d.published),
  }));
  console.log(
    `nothing changed, in ${rounds} rescans of ${TARGET.toLocaleString("en")} files:`,
  );
  console.log(`  catalog records written: ${u.catalogWrites} (goal 0)`);
  console.log(`  library updates: ${u.libraryUpdates} (goal 0)`);
  console.log(
    `  snapshots with the library sent to the database window: ${u.withLibrary} (goal 0)`,
  );
  console.log(
    `  local-storage writes per rescan: ${u.rootWrites} of the folders with their scan time` +
      (u.otherStorage.length
        ? `, others: ${[...new Set(u.otherStorage)].join(", ")}`
        : "") +
      " (goal: the folders only)",
  );
  console.log(
    `  owner events without the library per rescan: at most ${u.withoutLibrary}, ${kb(u.withoutLibraryBytes)} in all; state publications: at most ${u.published}`,
  );
  if (u.catalogWrites > 0)
    failures.push("the catalog was written when nothing changed");
  if (u.libraryUpdates > 0)
    failures.push("the library was updated when nothing changed");
  if (u.withLibrary > 0)
    failures.push(
      "the library was sent to the database window when nothing changed",
    );
  if (u.otherStorage.length > 0 || u.rootWrites > 1)
    failures.push("local storage was written beyond the folders");

  console.log(
    `one new file in the folder of ${TARGET.toLocaleString("en")} (${CHANGED_ROUNDS} rescans, medians):`,
  );
  const c = changed.map((x) => x.d);
  // The save of the whole catalog and the snapshot sent to the database window follow a change.
  console.log(
    `  longest single hold of the page, the save and the snapshot included: ${changed.map((x) => `${x.stall.toFixed(1)} ms`).join(", ")}`,
  );
  console.log(
    `  rescan ${median(changed.map((x) => x.ms)).toFixed(1)} ms, saved ${median(changed.map((x) => x.savedMs)).toFixed(1)} ms after the tick; library grew by ${changed.map((x) => x.grown).join(", ")}`,
  );
  console.log(
    `  catalog records written: ${c.map((d) => d.catalogWrites).join(", ")} of ${c.map((d) => d.catalogItems.toLocaleString("en")).join(", ")} items (the catalog is one record: written whole)`,
  );
  console.log(
    `  library updates: ${c.map((d) => d.libraryUpdates).join(", ")}; snapshots with the library: ${c.map((d) => `${d.withLibrary} (${kb(d.withLibraryBytes)})`).join(", ")}`,
  );
  for (const x of changed) {
    if (x.grown !== 1)
      failures.push(`a new file grew the library by ${x.grown}`);
    if (x.d.catalogWrites < 1) failures.push("a new file was not saved");
    if (x.d.withLibrary < 1)
      failures.push("a new file did not reach the database window");
  }
  if (maxRatio > 0 && ratio > maxRatio)
    failures.push(`ratio ${ratio.toFixed(1)} above ${maxRatio}`);
  if (failures.length) {
    console.log(`RATIOS FAILED: ${failures.join("; ")}`);
    process.exitCode = 1;
  } else console.log("RATIOS OK");
} finally {
  globalThis.setTimeout = realSetTimeout;
  globalThis.clearTimeout = realClearTimeout;
  rmSync(work, { recursive: true, force: true });
}
