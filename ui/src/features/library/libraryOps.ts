// Whole-list operations on the studio's library, on-air playlist and cart pads: new items for added
// paths, analysis results and failures, edits, the missing-file check, re-linking, and new playlist rows.
// Each answers new lists and leaves its inputs untouched.
// Contract: StudioMedia, LibraryPatch, AddedPathsPlan, newNativeItem, keyAddedPaths, planKeyedPaths,
// planAddedPathsSteps, planAddedPaths, applyAnalysisResult,
// applyAnalysisFailure, addTracksToPlaylist, applyLibraryPatches, syncTrackEntries, applyMissingCheck,
// applyRelink, removeItemsByKeys.
import { mergeAnalyzedMedia } from './catalog';
import { excludedKeyTest, type CatalogExclusions } from './catalogSettings';
import { normalizeCatalogPath, type MediaItem } from './mediaItem';
import { runSteps, STEP_ITEMS, type Steps } from './pageSlices';
import { codecFromFileName, parseMediaFileName } from './metadata';
import {
  audibleCueOutMs,
  entryFromLibraryItem,
  normalizeTrackCues,
  type CartPad,
  type PlaylistEntry,
  type TrackEntry,
} from './trackCues';

export interface StudioMedia {
  library: MediaItem[];
  playlist: PlaylistEntry[];
  pads: CartPad[];
}

export interface LibraryPatch {
  id: string;
  patch: Partial<MediaItem>;
}

const keyOf = (item: { nativePath?: string }) => (item.nativePath ? normalizeCatalogPath(item.nativePath) : null);
const mediaOf = (entry: PlaylistEntry): MediaItem | undefined => ('media' in entry ? entry.media : undefined);
const withMedia = <E extends PlaylistEntry>(entry: E, media: MediaItem): E => ({ ...entry, media }) as E;

export function newNativeItem(path: string, id: string, now: Date): MediaItem {
  const { title, artist } = parseMediaFileName(path);
  return {
    id,
    path,
    nativePath: path,
    title,
    artist,
    durationMs: 0,
    codec: codecFromFileName(path),
    kind: 'music',
    analysisState: 'pending',
    addedAt: now.toISOString(),
  };
}

// The path keys of a library and its items by key, kept while the library array lives (libraries are
// replaced whole, never changed in place), so that a rescan every minute does not key it again.
interface LibraryIndex {
  keys: (string | null)[];
  at: Map<string, number>;
}
const libraryIndexes = new WeakMap<readonly MediaItem[], LibraryIndex>();

function* libraryIndexSteps(library: readonly MediaItem[], every: number): Steps<LibraryIndex> {
  const kept = libraryIndexes.get(library);
  if (kept && kept.keys.length === library.length) return kept;
  const keys: (string | null)[] = new Array<string | null>(library.length);
  const at = new Map<string, number>();
  for (let i = 0; i < library.length; i++) {
    if (i > 0 && i % every === 0) yield;
    const key = keyOf(library[i]);
    keys[i] = key;
    if (key) at.set(key, i);
  }
  const index = { keys, at };
  libraryIndexes.set(library, index);
  return index;
}

export interface AddedPathsPlan {
  items: MediaItem[];
  created: MediaItem[];
  library: MediaItem[];
}

// One path per path key of a batch of added paths, the last path of each key in its place; blank and
// non-text paths dropped.
export function* keyAddedPaths(paths: readonly unknown[], every = STEP_ITEMS): Steps<Map<string, string>> {
  const byKey = new Map<string, string>();
  for (let i = 0; i < paths.length; i++) {
    if (i > 0 && i % every === 0) yield;
    const path = paths[i];
    if (typeof path !== 'string' || path.trim() === '') continue;
    const key = normalizeCatalogPath(path);
    byKey.delete(key);
    byKey.set(key, path);
  }
  return byKey;
}

// The items for keyed paths (`keyAddedPaths`): excluded paths dropped, library and known items reused;
// `created` are the new ones, `library` the library with the new keys appended and excluded files
// dropped (the same array when that changes nothing).
export function* planKeyedPaths(
  byKey: ReadonlyMap<string, string>,
  library: readonly MediaItem[],
  known: ReadonlyMap<string, MediaItem>,
  exclusions: CatalogExclusions,
  newId: () => string,
  now: Date,
  every = STEP_ITEMS,
): Steps<AddedPathsPlan> {
  // A rescan hands in a whole folder, tens of thousands of files that are mostly in the library already:
  // the library's keys are kept with the library, and an item found in a library that holds no excluded
  // file needs no exclusion check.
  const isExcluded = excludedKeyTest(exclusions);
  const { keys: libraryKeys, at } = yield* libraryIndexSteps(library, every);
  let libraryHasExcluded = false;
  for (let i = 0; i < exclusions.files.length && !libraryHasExcluded; i++) {
    if (i > 0 && i % every === 0) yield;
    libraryHasExcluded = at.has(exclusions.files[i]);
  }
  if (exclusions.roots.length > 0)
    for (let i = 0; i < libraryKeys.length && !libraryHasExcluded; i++) {
      if (i > 0 && i % every === 0) yield;
      const key = libraryKeys[i];
      libraryHasExcluded = key !== null && isExcluded(key);
    }
  const items: MediaItem[] = [];
  const created: MediaItem[] = [];
  // Items not in the library yet (known from earlier in this run, or new), in the order of the paths.
  const appended: MediaItem[] = [];
  let n = 0;
  for (const [key, path] of byKey) {
    if (++n % every === 0) yield;
    const i = at.get(key);
    const found = i === undefined ? undefined : library[i];
    if (found ? libraryHasExcluded && isExcluded(key) : isExcluded(key)) continue;
    let item = found;
    if (!item) {
      item = known.get(key);
      if (!item) {
        item = newNativeItem(path, newId(), now);
        created.push(item);
      }
      appended.push(item);
    }
    items.push(item);
  }
  if (items.length === 0) return { items, created, library: [...library] };
  // Nothing new and nothing dropped (a rescan that found the same files): the library itself, so that
  // nothing is saved or sent again.
  if (appended.length === 0 && !libraryHasExcluded) return { items, created, library: library as MediaItem[] };
  const next = [...library, ...appended];
  if (!libraryHasExcluded) return { items, created, library: next };
  const kept: MediaItem[] = [];
  for (let i = 0; i < next.length; i++) {
    if (i > 0 && i % every === 0) yield;
    const m = next[i];
    if (!m.nativePath || !isExcluded(keyOf(m)!)) kept.push(m);
  }
  return { items, created, library: kept };
}

// Both steps of planning added paths, in one piece (`planAddedPaths`) or in slices.
export function* planAddedPathsSteps(
  paths: readonly unknown[],
  library: readonly MediaItem[],
  known: ReadonlyMap<string, MediaItem>,
  exclusions: CatalogExclusions,
  newId: () => string,
  now: Date,
  every = STEP_ITEMS,
): Steps<AddedPathsPlan> {
  const byKey = yield* keyAddedPaths(paths, every);
  return yield* planKeyedPaths(byKey, library, known, exclusions, newId, now, every);
}

export function planAddedPaths(
  paths: readonly string[],
  library: readonly MediaItem[],
  known: ReadonlyMap<string, MediaItem>,
  exclusions: CatalogExclusions,
  newId: () => string,
  now: Date,
): AddedPathsPlan {
  return runSteps(planAddedPathsSteps(paths, library, known, exclusions, newId, now));
}

function refreshTrackAfterAnalysis(entry: TrackEntry, media: MediaItem): TrackEntry {
  const hadDuration = entry.media.durationMs > 0;
  const cueIn = entry.cueInMs ?? media.defaultCueInMs ?? media.audibleStartMs;
  const cueOut =
    entry.cueOutMs !== undefined && entry.cueOutMs > (cueIn ?? 0)
      ? entry.cueOutMs
      : (media.defaultCueOutMs ?? audibleCueOutMs(media, cueIn ?? 0));
  const pick = (own: number | undefined, def: number | undefined, suggested: number | undefined) =>
    hadDuration ? (own ?? def ?? suggested) : (def ?? suggested ?? own);
  const next: TrackEntry = { ...entry, media };
  const set = (field: 'cueInMs' | 'cueOutMs' | 'fadeInMs' | 'fadeOutMs' | 'overlapNextMs', v: number | undefined) => {
    if (v === undefined) delete next[field];
    else next[field] = v;
  };
  set('cueInMs', cueIn);
  set('cueOutMs', cueOut);
  set('fadeInMs', pick(entry.fadeInMs, media.defaultFadeInMs, media.suggestedFadeInMs));
  set('fadeOutMs', pick(entry.fadeOutMs, media.defaultFadeOutMs, media.suggestedFadeOutMs));
  set('overlapNextMs', pick(entry.overlapNextMs, media.defaultOverlapMs, media.suggestedOverlapMs));
  return normalizeTrackCues(next);
}

// An analysed item merged wherever its file stands: the library, the on-air playlist and the cart pads.
export function applyAnalysisResult(state: StudioMedia, key: string, analysed: MediaItem): StudioMedia {
  const matches = (m: MediaItem | undefined) => !!m && keyOf(m) === key;
  const library = state.library.map((item) => (matches(item) ? mergeAnalyzedMedia(item, analysed) : item));
  const playlist = state.playlist.map((entry) => {
    const media = mediaOf(entry);
    if (!matches(media)) return entry;
    const merged = mergeAnalyzedMedia(media!, analysed);
    return entry.kind === 'track' ? refreshTrackAfterAnalysis(entry, merged) : withMedia(entry, merged);
  });
  const pads = state.pads.map((pad) =>
    matches(pad.media) ? { ...pad, media: mergeAnalyzedMedia(pad.media!, analysed) } : pad,
  );
  return { library, playlist, pads };
}

export function applyAnalysisFailure(library: readonly MediaItem[], key: string, message: string): MediaItem[] {
  return library.map((item) =>
    keyOf(item) === key ? { ...item, analysisState: 'error' as const, analysisError: message } : item,
  );
}

// Where a file the presenter adds beside the list's selection goes: right after the selected row, or
// nowhere in particular (the end) when no row of the list is selected.
export function indexAfterSelected(
  playlist: readonly { id: string }[],
  selectedId: string | null | undefined,
): number | undefined {
  const row = selectedId == null ? -1 : playlist.findIndex((e) => e.id === selectedId);
  return row >= 0 ? row + 1 : undefined;
}

export function addTracksToPlaylist(
  playlist: readonly PlaylistEntry[],
  items: readonly MediaItem[],
  newId: () => string,
  index: number = playlist.length,
): { playlist: PlaylistEntry[]; selectedId: string | null } {
  const rows = items.map((item) => entryFromLibraryItem(item, `entry-${newId()}`));
  if (rows.length === 0) return { playlist: [...playlist], selectedId: null };
  const at = Math.min(playlist.length, Math.max(0, Math.trunc(Number.isFinite(index) ? index : playlist.length)));
  return {
    playlist: [...playlist.slice(0, at), ...rows, ...playlist.slice(at)],
    selectedId: rows[rows.length - 1].id,
  };
}

export function applyLibraryPatches(state: StudioMedia, patches: readonly LibraryPatch[]): StudioMedia {
  let { library, playlist, pads } = state;
  for (const { id, patch } of patches) {
    const target = library.find((m) => m.id === id);
    const keys = new Set<string>();
    if (patch.nativePath) keys.add(normalizeCatalogPath(patch.nativePath));
    if (target?.nativePath) keys.add(normalizeCatalogPath(target.nativePath));
    const hits = (m: MediaItem | undefined) => !!m && (m.id === id || (keyOf(m) !== null && keys.has(keyOf(m)!)));
    const patched = (m: MediaItem): MediaItem => ({ ...m, ...patch, id: m.id });
    library = library.map((m) => (hits(m) ? patched(m) : m));
    playlist = playlist.map((entry) => {
      const media = mediaOf(entry);
      if (!hits(media)) return entry;
      const next = withMedia(entry, patched(media!));
      if (next.kind === 'track' && !(media!.durationMs > 0) && next.cueOutMs !== undefined && next.cueOutMs <= 50) {
        delete next.cueOutMs;
      }
      return normalizeTrackCues(next);
    });
    pads = pads.map((pad) => (hits(pad.media) ? { ...pad, media: patched(pad.media!) } : pad));
  }
  return { library, playlist, pads };
}

// Track rows follow their library item (by id) once it has a duration; the same list when nothing changed.
export function syncTrackEntries(playlist: PlaylistEntry[], library: readonly MediaItem[]): PlaylistEntry[] {
  const byId = new Map(library.filter((m) => m.durationMs > 0).map((m) => [m.id, m]));
  let changed = false;
  const next = playlist.map((entry) => {
    if (entry.kind !== 'track') return entry;
    const item = byId.get(entry.media.id);
    if (!item) return entry;
    const updated = normalizeTrackCues({ ...entry, media: item });
    if (JSON.stringify(updated) === JSON.stringify(entry)) return entry;
    changed = true;
    return updated;
  });
  return changed ? next : playlist;
}

// Availability after `missing_audio_paths` answered `missing` for the paths that were `sent`.
export function applyMissingCheck(
  state: StudioMedia,
  sent: readonly string[],
  missing: readonly string[],
): StudioMedia {
  const sentSet = new Set(sent.map((p) => p.toLowerCase()));
  const missingSet = new Set(missing.map((p) => p.toLowerCase()));
  const availability = new Map<string, 'available' | 'missing'>();
  const library = state.library.map((item) => {
    const path = item.nativePath?.toLowerCase();
    if (path === undefined || !sentSet.has(path)) return item;
    const value = missingSet.has(path) ? ('missing' as const) : ('available' as const);
    availability.set(item.id, value);
    return item.availability === value ? item : { ...item, availability: value };
  });
  const mark = (m: MediaItem) => {
    const value = availability.get(m.id);
    return value === undefined || m.availability === value ? m : { ...m, availability: value };
  };
  const playlist = state.playlist.map((entry) => {
    const media = mediaOf(entry);
    if (!media) return entry;
    const marked = mark(media);
    return marked === media ? entry : withMedia(entry, marked);
  });
  const pads = state.pads.map((pad) => {
    if (!pad.media) return pad;
    const marked = mark(pad.media);
    return marked === pad.media ? pad : { ...pad, media: marked };
  });
  return { library, playlist, pads };
}

// A moved file found again: every place that held the item (by id or by its old path key) takes the
// item rebuilt from the new file's analysis by `rebuild`.
export function applyRelink(state: StudioMedia, item: MediaItem, rebuild: (m: MediaItem) => MediaItem): StudioMedia {
  const oldKey = keyOf(item);
  const hits = (m: MediaItem | undefined) => !!m && (m.id === item.id || (oldKey !== null && keyOf(m) === oldKey));
  return {
    library: state.library.map((m) => (hits(m) ? rebuild(m) : m)),
    playlist: state.playlist.map((entry) => {
      const media = mediaOf(entry);
      return hits(media) ? normalizeTrackCues(withMedia(entry, rebuild(media!))) : entry;
    }),
    pads: state.pads.map((pad) => (hits(pad.media) ? { ...pad, media: rebuild(pad.media!) } : pad)),
  };
}

export function removeItemsByKeys(library: readonly MediaItem[], keys: ReadonlySet<string>): MediaItem[] {
  return library.filter((m) => {
    const key = keyOf(m);
    return key === null || !keys.has(key);
  });
}
