// The main window's current project kept in the catalog database: three records (last saved project,
// autosave copy, session mark) read once at boot, moved over from older browser storage, then held in
// memory and written through one queue so that reads and writes never interleave.
// Contract: PROJECT_RECORD_KEYS, ProjectRecords, ProjectRepository, ProjectStorage, projectRecordKey,
// indexedDbProjectRepository, initializeProjectPersistence, getPersistentProjectStorage,
// readPersistentProjectRecords, writePersistentProjectRecords, adoptPersistentProjectRecords,
// savePersistedProject, savePersistedProjectText, savePersistedAutosave, clearPersistedProject,
// beginPersistedStudioSession, finishPersistedStudioSession, PROJECT_STORE_TEXTS,
// resetProjectPersistenceForTests.
import { CATALOG_STORE, openCatalogDatabase } from '../library/catalog';
import {
  AUTOSAVE_KEY,
  PROJECT_KEY,
  PROJECT_RECORD_KEYS,
  SESSION_KEY,
  parseProject,
  type StudioProject,
} from './projectRecords';

export { PROJECT_RECORD_KEYS };

export type ProjectRecordKey = (typeof PROJECT_RECORD_KEYS)[number];
export type ProjectRecords = Partial<Record<ProjectRecordKey, string | null>>;

export interface ProjectRepository {
  read(): Promise<Partial<Record<ProjectRecordKey, unknown>>>;
  write(records: ProjectRecords): Promise<void>;
}

export interface ProjectStorage {
  getItem(key: string): string | null;
}

const NOT_READY = 'Хранилище проекта ещё не готово.';
const MISSING = 'Сохранённый проект недоступен. Данные не изменены.';
const DAMAGED_STORE = 'Хранилище проекта повреждено. Данные не изменены.';
const READ_FAILED = 'Не удалось прочитать сохранённый проект.';
const DAMAGED_PROJECT = 'Сохранённый проект повреждён. Данные не изменены; обратитесь в поддержку.';
const WRITE_ABORTED = 'Сохранение проекта прервано. Предыдущая копия сохранена.';

export const PROJECT_STORE_TEXTS = [NOT_READY, MISSING, DAMAGED_STORE, READ_FAILED, DAMAGED_PROJECT, WRITE_ABORTED];

export const projectRecordKey = (name: string) => `project-state:${name}`;

function failure(error: unknown, fallback: string): Error {
  if (error instanceof Error && error.message) return error;
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message)
    return new Error(error.message);
  return new Error(fallback);
}

export function indexedDbProjectRepository(factory?: IDBFactory): ProjectRepository {
  return {
    async read() {
      const db = await openCatalogDatabase(factory);
      try {
        return await new Promise((resolve, reject) => {
          const tx = db.transaction(CATALOG_STORE, 'readonly');
          const store = tx.objectStore(CATALOG_STORE);
          const found: Partial<Record<ProjectRecordKey, unknown>> = {};
          for (const key of PROJECT_RECORD_KEYS) {
            const request = store.get(projectRecordKey(key));
            request.onsuccess = () => {
              if (request.result !== undefined) found[key] = request.result;
            };
          }
          tx.oncomplete = () => resolve(found);
          tx.onerror = () => reject(failure(tx.error, READ_FAILED));
          tx.onabort = () => reject(failure(tx.error, READ_FAILED));
        });
      } finally {
        db.close();
      }
    },
    async write(records) {
      const db = await openCatalogDatabase(factory);
      try {
        await new Promise<void>((resolve, reject) => {
          const tx = db.transaction(CATALOG_STORE, 'readwrite');
          const store = tx.objectStore(CATALOG_STORE);
          for (const [key, value] of Object.entries(records)) store.put(value ?? null, projectRecordKey(key));
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(failure(tx.error, WRITE_ABORTED));
          tx.onabort = () => reject(failure(tx.error, WRITE_ABORTED));
        });
      } finally {
        db.close();
      }
    },
  };
}

let repository: ProjectRepository = indexedDbProjectRepository();
let backing: Pick<Storage, 'getItem'> | null = null;
const memory = new Map<ProjectRecordKey, string | null>();
let queue: Promise<unknown> = Promise.resolve();

// One operation after the other; a failed one does not stop the next.
function enqueue<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.catch(() => undefined);
  return run;
}

const isRecordKey = (key: string): key is ProjectRecordKey => (PROJECT_RECORD_KEYS as readonly string[]).includes(key);

function checkedRecords(found: Partial<Record<ProjectRecordKey, unknown>>): ProjectRecords {
  const out: ProjectRecords = {};
  for (const key of PROJECT_RECORD_KEYS) {
    if (!(key in found)) continue;
    const value = found[key];
    if (value !== null && typeof value !== 'string') throw new Error(DAMAGED_STORE);
    out[key] = value;
  }
  return out;
}

export function initializeProjectPersistence(
  storage: Storage,
  repo: ProjectRepository = repository,
): Promise<ProjectRecords> {
  repository = repo;
  return enqueue(async () => {
    const stored = checkedRecords(await repo.read());
    const moved: ProjectRecords = {};
    for (const key of PROJECT_RECORD_KEYS) if (!(key in stored)) moved[key] = storage.getItem(key);
    const all = { ...stored, ...moved } as Record<ProjectRecordKey, string | null>;
    for (const key of [PROJECT_KEY, AUTOSAVE_KEY] as const) {
      if (all[key] !== null && !parseProject(all[key])) throw new Error(DAMAGED_PROJECT);
    }
    if (Object.keys(moved).length > 0) await repo.write(moved);
    for (const key of PROJECT_RECORD_KEYS) memory.set(key, all[key]);
    backing = storage;
    for (const key of PROJECT_RECORD_KEYS) {
      try {
        storage.removeItem(key);
      } catch {
        // Leaving an old copy behind is harmless: the database copy wins from now on.
      }
    }
    return all;
  });
}

const projectStorage: ProjectStorage = {
  getItem(key) {
    if (!backing) throw new Error(NOT_READY);
    return isRecordKey(key) ? (memory.get(key) ?? null) : backing.getItem(key);
  },
};

export function getPersistentProjectStorage(): ProjectStorage {
  return projectStorage;
}

export function readPersistentProjectRecords(): Promise<Record<ProjectRecordKey, string | null>> {
  return enqueue(async () => {
    const found = checkedRecords(await repository.read());
    for (const key of PROJECT_RECORD_KEYS) if (!(key in found)) throw new Error(MISSING);
    for (const key of PROJECT_RECORD_KEYS) memory.set(key, found[key] ?? null);
    return found as Record<ProjectRecordKey, string | null>;
  });
}

export function adoptPersistentProjectRecords(records: ProjectRecords): void {
  for (const [key, value] of Object.entries(records)) if (isRecordKey(key)) memory.set(key, value ?? null);
}

export function writePersistentProjectRecords(records: ProjectRecords): Promise<void> {
  return enqueue(async () => {
    await repository.write(records);
    adoptPersistentProjectRecords(records);
  });
}

export const savePersistedProject = (project: StudioProject) =>
  writePersistentProjectRecords({ [PROJECT_KEY]: JSON.stringify(project), [AUTOSAVE_KEY]: null });
// The same with the project's compact JSON text already made (JSON.stringify of the project).
export const savePersistedProjectText = (text: string) =>
  writePersistentProjectRecords({ [PROJECT_KEY]: text, [AUTOSAVE_KEY]: null });
export const savePersistedAutosave = (project: StudioProject) =>
  writePersistentProjectRecords({ [AUTOSAVE_KEY]: JSON.stringify(project) });
export const clearPersistedProject = () => writePersistentProjectRecords({ [PROJECT_KEY]: null, [AUTOSAVE_KEY]: null });
export const beginPersistedStudioSession = () => writePersistentProjectRecords({ [SESSION_KEY]: 'running' });
export const finishPersistedStudioSession = () => writePersistentProjectRecords({ [SESSION_KEY]: 'closed' });

export function resetProjectPersistenceForTests(): void {
  backing = null;
  memory.clear();
  repository = indexedDbProjectRepository();
  queue = Promise.resolve();
}
