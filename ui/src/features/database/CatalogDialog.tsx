// The main window's dialog of the music database's folders: the folders panel alone, expanded.
import { FolderOpen } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import { StudioDialog } from '../../shared/StudioDialog';
import { CatalogFoldersPanel, type FolderOperations } from './CatalogFoldersPanel';
import type { DatabaseManagerSnapshot } from './catalogDraft';
import './catalogDialog.css';

export function CatalogDialog(
  props: FolderOperations & { items: readonly MediaItem[]; manager: DatabaseManagerSnapshot; onClose(): void },
) {
  const { t } = useUiLanguage();
  return (
    <StudioDialog
      id="catalog-folders"
      className="catalog-dialog"
      title={t('Музыкальная база')}
      subtitle={t('Сохранённые треки, BPM и автоматические границы переходов')}
      icon={<FolderOpen size={18} />}
      onClose={props.onClose}
      actions={
        <button type="button" className="primary" onClick={props.onClose}>
          {t('Готово')}
        </button>
      }
    >
      <CatalogFoldersPanel {...props} expanded />
    </StudioDialog>
  );
}
