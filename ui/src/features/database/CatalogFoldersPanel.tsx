// The folders of the music database: adding, checking, disconnecting and excluding folders, the
// automatic check, the analysis counts and the list of exclusions with their restore buttons.
import { useMemo, useState } from 'react';
import { FolderPlus, RefreshCw, RotateCcw, Trash2, X } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { isPathUnder, type MediaItem } from '../library/mediaItem';
import { countAnalysisStates } from '../library/metadata';
import type { DatabaseManagerSnapshot } from './catalogDraft';
import { displayPathText } from '../../shared/pathText';

export interface FolderOperations {
  addFolder(): void;
  removeFolder(path: string): void;
  rescan(): void;
  excludeFolder(path: string): void;
  restoreExclusion(kind: 'files' | 'roots', path: string): void;
  restoreExcluded(): void;
  setAutoScan(enabled: boolean): void;
}

export interface CatalogFoldersPanelProps extends FolderOperations {
  items: readonly MediaItem[];
  manager: DatabaseManagerSnapshot;
  expanded?: boolean;
}

function scanTime(iso: string | undefined): string {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return ` · ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function CatalogFoldersPanel(props: CatalogFoldersPanelProps) {
  const { items, manager } = props;
  const { t } = useUiLanguage();
  const [confirming, setConfirming] = useState<string | null>(null);
  // Counted once per library and folder list, not on every keystroke of the screen around it.
  const counts = useMemo(() => countAnalysisStates(items), [items]);
  const underCounts = useMemo(
    () =>
      new Map(
        manager.roots.map((root) => [
          root.path,
          items.filter((m) => m.nativePath && isPathUnder(m.nativePath, root.path)).length,
        ]),
      ),
    [items, manager.roots],
  );
  const { files, roots } = manager.exclusions;
  const notice = manager.error ?? manager.storageError;

  return (
    <details className="catalog-folders" open={props.expanded}>
      <summary>{t('Папки базы ') + manager.roots.length}</summary>
      <div className="catalog-folders-actions">
        <button
          type="button"
          className="secondary"
          disabled={manager.busy || !manager.desktopBuild}
          onClick={props.addFolder}
        >
          <FolderPlus size={14} />
          {t('Добавить папку')}
        </button>
        <button
          type="button"
          className="icon-button"
          title={t('Проверить папки и добавить новые файлы')}
          aria-label={t('Проверить папки и добавить новые файлы')}
          disabled={manager.busy || manager.roots.length === 0}
          onClick={props.rescan}
        >
          <RefreshCw size={14} />
        </button>
      </div>
      <label className="catalog-auto-scan">
        <input type="checkbox" checked={manager.autoScan} onChange={(e) => props.setAutoScan(e.target.checked)} />
        {t('Проверять новые файлы автоматически')}
      </label>
      {manager.roots.length === 0 ? (
        <p className="catalog-folders-empty">
          {t(
            'Добавьте папки с музыкой. Новые файлы будут автоматически попадать в базу и анализироваться, пока студия открыта.',
          )}
        </p>
      ) : (
        <ul className="catalog-folder-list">
          {manager.roots.map((root) => {
            const under = underCounts.get(root.path) ?? 0;
            return (
              <li key={root.path}>
                <span className="catalog-folder-path" title={displayPathText(root.path)}>
                  {displayPathText(root.path)}
                </span>
                <small>
                  {manager.scanningPath === root.path
                    ? t('Проверка папки…')
                    : t('{0} файлов{1}', { 0: under, 1: scanTime(root.lastScannedAt) })}
                </small>
                <button
                  type="button"
                  className="icon-button"
                  title={t('Отключить автопроверку; сохранить треки в базе')}
                  aria-label={t('Отключить автопроверку; сохранить треки в базе')}
                  disabled={manager.busy}
                  onClick={() => props.removeFolder(root.path)}
                >
                  <X size={14} />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={t('Исключить папку и её треки из базы; файлы на диске сохраняются')}
                  aria-label={t('Исключить папку и её треки из базы; файлы на диске сохраняются')}
                  onClick={() => setConfirming(root.path)}
                >
                  <Trash2 size={14} />
                </button>
                {confirming === root.path && (
                  <div className="catalog-folder-confirm" role="alert">
                    <span>
                      {t('Исключить «') +
                        root.path +
                        t('» и её треки из базы? Файлы на диске и эфирный плейлист сохранятся.')}
                    </span>
                    <button
                      type="button"
                      className="primary"
                      onClick={() => {
                        props.excludeFolder(root.path);
                        setConfirming(null);
                      }}
                    >
                      {t('Исключить из базы')}
                    </button>
                    <button type="button" className="secondary" onClick={() => setConfirming(null)}>
                      {t('Отмена')}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="catalog-folders-status">
        {manager.loaded
          ? t('Проанализировано: {0}{1}{2}', {
              0: counts.ready,
              1: counts.pending > 0 ? t(' · ожидают анализа: ') + counts.pending : '',
              2: counts.error > 0 ? t(' · ошибки: ') + counts.error : '',
            })
          : t('Восстановление базы…')}
      </p>
      <p className="catalog-folders-hint">
        {t('× — отключить автопроверку. Корзина — исключить записи из базы, не удаляя аудиофайлы.')}
      </p>
      {files.length + roots.length > 0 && (
        <details className="catalog-exclusions">
          <summary>{t('Исключения: ') + files.length + t(' файлов, ') + roots.length + t(' папок')}</summary>
          <small>
            {t(
              'Исключённые записи не возвращаются при автопроверке. После восстановления добавьте или проверьте папку снова.',
            )}
          </small>
          <ul>
            {roots.map((path) => (
              <li key={`r:${path}`}>
                <span title={path}>{path}</span>
                <small>{t('Папка и вложенные папки')}</small>
                <button
                  type="button"
                  className="icon-button"
                  title={t('Разрешить повторное добавление')}
                  aria-label={t('Разрешить повторное добавление')}
                  onClick={() => props.restoreExclusion('roots', path)}
                >
                  <RotateCcw size={14} />
                </button>
              </li>
            ))}
            {files.map((path) => (
              <li key={`f:${path}`}>
                <span title={path}>{path}</span>
                <small>{t('Файл')}</small>
                <button
                  type="button"
                  className="icon-button"
                  title={t('Разрешить повторное добавление')}
                  aria-label={t('Разрешить повторное добавление')}
                  onClick={() => props.restoreExclusion('files', path)}
                >
                  <RotateCcw size={14} />
                </button>
              </li>
            ))}
          </ul>
          <button type="button" className="secondary" onClick={props.restoreExcluded}>
            {t('Разрешить все снова')}
          </button>
        </details>
      )}
      {notice && (
        <p role="alert" className="catalog-error">
          {t(notice.text, notice.values)}
        </p>
      )}
    </details>
  );
}
