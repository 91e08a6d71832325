// What the main window does for each checked action of the database window.
// Contract: DatabaseActionTarget, performDatabaseAction, DATABASE_ACTION_TEXTS.
import type { ShownText } from '../library/catalogManager';
import type { CatalogExclusions, CatalogRoot } from '../library/catalogSettings';
import { normalizeCatalogPath, type MediaItem } from '../library/mediaItem';
import type { WindowAction } from './catalogDraft';
import { mergeTags } from './databaseModel';

export const DATABASE_ACTION_TEXTS = [
  'Трек уже удалён из базы.',
  'Не удалось сохранить исключения. Записи не удалены.',
  'Не удалось сохранить исключения.',
  'Папка уже отключена от базы.',
  'Не удалось сохранить исключение папки.',
  'Это исключение уже удалено.',
] as const;

export interface DatabaseActionTarget {
  library(): readonly MediaItem[];
  roots(): readonly CatalogRoot[];
  exclusions(): CatalogExclusions;
  focusMain(): Promise<unknown>;
  openProperties(item: MediaItem): void;
  prelisten(item: MediaItem): Promise<void> | void;
  addToPlaylist(items: MediaItem[]): void;
  addFiles(): Promise<void> | void;
  addFolder(): Promise<void> | void;
  rescan(): Promise<void> | void;
  analyse(items: MediaItem[]): ShownText | null;
  pauseAnalysis(): void;
  resumeAnalysis(): void;
  setAutoScan(enabled: boolean): void;
  excludeFiles(paths: string[]): boolean;
  removeFolder(path: string): void;
  excludeFolder(path: string): boolean;
  restoreExclusion(kind: 'files' | 'roots', path: string): boolean;
  restoreExcluded(): boolean;
  updateLibrary(change: (items: MediaItem[]) => MediaItem[]): void;
  now(): Date;
}

const inList = (path: string, list: readonly string[]) => {
  const key = normalizeCatalogPath(path);
  return list.some((p) => normalizeCatalogPath(p) === key);
};

function itemsByIds(library: readonly MediaItem[], ids: readonly string[]): MediaItem[] {
  const wanted = new Set(ids);
  return library.filter((m) => wanted.has(m.id));
}

// Answers the error text (a Russian key) or null.
export async function performDatabaseAction(
  action: WindowAction,
  target: DatabaseActionTarget,
): Promise<string | null> {
  const library = target.library();
  switch (action.type) {
    case 'properties': {
      const item = library.find((m) => m.id === action.id);
      if (!item) return 'Трек уже удалён из базы.';
      await target.focusMain();
      target.openProperties(item);
      return null;
    }
    case 'prelisten': {
      const item = library.find((m) => m.id === action.id);
      if (!item) return 'Трек уже удалён из базы.';
      await target.prelisten(item);
      return null;
    }
    case 'addTracks':
      target.addToPlaylist(itemsByIds(library, action.ids));
      return null;
    case 'removeTracks': {
      const items = itemsByIds(library, action.ids);
      const paths = items.map((m) => m.nativePath).filter((p): p is string => !!p);
      if (!target.excludeFiles(paths)) return 'Не удалось сохранить исключения. Записи не удалены.';
      // The exclusion removed the files with a path already; items without one go here.
      const ids = new Set(items.map((m) => m.id));
      target.updateLibrary((all) => all.filter((m) => !ids.has(m.id)));
      return null;
    }
    case 'analyze': {
      const refused = target.analyse(itemsByIds(library, action.ids));
      return refused ? refused.text : null;
    }
    case 'addFiles':
      await target.focusMain();
      await target.addFiles();
      return null;
    case 'addFolder':
      await target.focusMain();
      await target.addFolder();
      return null;
    case 'rescan':
      await target.rescan();
      return null;
    case 'pauseAnalysis':
      target.pauseAnalysis();
      return null;
    case 'resumeAnalysis':
      target.resumeAnalysis();
      return null;
    case 'autoScan':
      target.setAutoScan(action.enabled);
      return null;
    case 'restoreExcluded':
      return target.restoreExcluded() ? null : 'Не удалось сохранить исключения.';
    case 'removeFolder':
    case 'excludeFolder': {
      const roots = target.roots().map((r) => r.path);
      if (!inList(action.path, roots)) return 'Папка уже отключена от базы.';
      const path = roots.find((p) => normalizeCatalogPath(p) === normalizeCatalogPath(action.path))!;
      if (action.type === 'removeFolder') {
        target.removeFolder(path);
        return null;
      }
      return target.excludeFolder(path) ? null : 'Не удалось сохранить исключение папки.';
    }
    case 'restoreExclusion': {
      const list = target.exclusions()[action.kind];
      if (!inList(action.path, list)) return 'Это исключение уже удалено.';
      const path = list.find((p) => normalizeCatalogPath(p) === normalizeCatalogPath(action.path))!;
      return target.restoreExclusion(action.kind, path) ? null : 'Не удалось сохранить исключения.';
    }
    case 'tags': {
      const byId = new Map(action.updates.map((u) => [u.id, u.tags]));
      const stamp = target.now().toISOString();
      target.updateLibrary((all) =>
        all.map((m) => {
          const added = byId.get(m.id);
          return added ? { ...m, tags: mergeTags(m.tags, added), libraryUpdatedAt: stamp } : m;
        }),
      );
      return null;
    }
  }
}
