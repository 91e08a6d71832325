// The watched folders, the exclusions and the two flags of the library, as kept in local storage.
// Readers never fail: an unreadable value gives the default.
// Contract: CatalogRoot, CatalogExclusions, ROOTS_KEY, EXCLUSIONS_KEY, AUTO_SCAN_KEY, ANALYSIS_PAUSED_KEY,
// readRoots, writeRoots, addRoot, readExclusions, writeExclusions, readAutoScan, readAnalysisPaused,
// isExcludedPath, excludedKeyTest, EMPTY_EXCLUSIONS.
import { isPathUnder, normalizeCatalogPath } from './mediaItem';

export const ROOTS_KEY = 'vlvc-catalog-roots-v1';
export const EXCLUSIONS_KEY = 'vlvc-catalog-exclusions-v1';
export const AUTO_SCAN_KEY = 'vlvc-catalog-auto-scan-v1';
export const ANALYSIS_PAUSED_KEY = 'vlvc-analysis-paused-v1';

export interface CatalogRoot {
  path: string;
  addedAt: string;
  lastScannedAt?: string;
}

export interface CatalogExclusions {
  files: string[];
  roots: string[];
}

export const EMPTY_EXCLUSIONS: CatalogExclusions = { files: [], roots: [] };

type Reader = Pick<Storage, 'getItem'>;

function parse(storage: Reader, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

const EPOCH = new Date(0).toISOString();

// One root per path key; a later duplicate gives its values to the earlier one's place.
export function normalizeRoots(value: unknown): CatalogRoot[] {
  if (!Array.isArray(value)) return [];
  const byKey = new Map<string, CatalogRoot>();
  for (const raw of value) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.path !== 'string' || r.path.trim() === '') continue;
    const root: CatalogRoot = {
      path: r.path.trim(),
      addedAt: typeof r.addedAt === 'string' ? r.addedAt : EPOCH,
    };
    if (typeof r.lastScannedAt === 'string') root.lastScannedAt = r.lastScannedAt;
    byKey.set(normalizeCatalogPath(root.path), root);
  }
  return [...byKey.values()];
}

export function readRoots(storage: Reader): CatalogRoot[] {
  return normalizeRoots(parse(storage, ROOTS_KEY));
}

export function writeRoots(storage: Pick<Storage, 'setItem'>, roots: readonly CatalogRoot[]): void {
  storage.setItem(ROOTS_KEY, JSON.stringify(roots));
}

// The list with the folder added, unless a root with the same key is there already.
export function addRoot(roots: readonly CatalogRoot[], path: string, now: string): CatalogRoot[] {
  const key = normalizeCatalogPath(path);
  if (roots.some((r) => normalizeCatalogPath(r.path) === key)) return [...roots];
  return [...roots, { path: path.trim(), addedAt: now }];
}

function keyList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const v of value) if (typeof v === 'string' && v.trim() !== '' && !out.includes(v)) out.push(v);
  return out;
}

export function readExclusions(storage: Reader): CatalogExclusions {
  const value = parse(storage, EXCLUSIONS_KEY);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { files: [], roots: [] };
  const v = value as Record<string, unknown>;
  return { files: keyList(v.files), roots: keyList(v.roots) };
}

export function writeExclusions(storage: Pick<Storage, 'setItem'>, exclusions: CatalogExclusions): void {
  storage.setItem(EXCLUSIONS_KEY, JSON.stringify(exclusions));
}

export function readAutoScan(storage: Reader): boolean {
  try {
    return storage.getItem(AUTO_SCAN_KEY) !== 'false';
  } catch {
    return true;
  }
}

export function readAnalysisPaused(storage: Reader): boolean {
  try {
    return storage.getItem(ANALYSIS_PAUSED_KEY) === 'true';
  } catch {
    return false;
  }
}

export function isExcludedPath(path: string, exclusions: CatalogExclusions): boolean {
  const key = normalizeCatalogPath(path);
  return exclusions.files.includes(key) || exclusions.roots.some((root) => isPathUnder(key, root));
}

// The same check for many path keys (`normalizeCatalogPath`): the excluded files are looked up in a set
// made once, so a folder of 50,000 files checked against a thousand excluded ones costs 50,000 look-ups,
// not 50 million compares.
export function excludedKeyTest(exclusions: CatalogExclusions): (key: string) => boolean {
  const files = new Set(exclusions.files);
  const roots = exclusions.roots.map(normalizeCatalogPath).filter((root) => root !== '');
  return (key) => files.has(key) || roots.some((root) => key === root || key.startsWith(root + '/'));
}
