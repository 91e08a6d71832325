// Stand-in for the project store until the real one (catalog database behind it) lands: it keeps the
// three project records in memory, loaded from and written through to the window's local storage.
// Contract (as the boot, the welcome decision and the update backup use it): initializeProjectPersistence,
// readPersistentProjectRecords, getPersistentProjectStorage, beginPersistedStudioSession,
// finishPersistedStudioSession, PROJECT_RECORD_KEYS.

export const PROJECT_RECORD_KEYS = [
  'velvicast-studio-project-v1',
  'velvicast-studio-autosave-v1',
  'velvicast-studio-session-v1',
] as const;

const NOT_READY = 'Хранилище проекта ещё не готово.';

export interface ProjectStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

let backing: Storage | null = null;
const records = new Map<string, string | null>();

function isRecordKey(key: string): boolean {
  return (PROJECT_RECORD_KEYS as readonly string[]).includes(key);
}

export async function initializeProjectPersistence(storage: Storage): Promise<void> {
  for (const key of PROJECT_RECORD_KEYS) records.set(key, storage.getItem(key));
  backing = storage;
}

export async function readPersistentProjectRecords(): Promise<Record<string, string | null>> {
  if (!backing) throw new Error(NOT_READY);
  for (const key of PROJECT_RECORD_KEYS) records.set(key, backing.getItem(key));
  return Object.fromEntries(records);
}

const store: ProjectStorage = {
  getItem(key) {
    if (!backing) throw new Error(NOT_READY);
    return isRecordKey(key) ? (records.get(key) ?? null) : backing.getItem(key);
  },
  setItem(key, value) {
    if (!backing) throw new Error(NOT_READY);
    if (isRecordKey(key)) records.set(key, value);
    backing.setItem(key, value);
  },
};

export function getPersistentProjectStorage(): ProjectStorage {
  return store;
}

export async function beginPersistedStudioSession(): Promise<void> {
  store.setItem('velvicast-studio-session-v1', 'running');
}

export async function finishPersistedStudioSession(): Promise<void> {
  store.setItem('velvicast-studio-session-v1', 'closed');
}
