// The File menu's project items and the notice after a recovered crash.
import { useUiLanguage } from '../../i18n/language';
import { PROJECT_UI_TEXTS, type StudioProjectControls } from './useStudioProject';

export function ProjectMenuItems({
  project,
}: {
  project: Pick<StudioProjectControls, 'newProject' | 'open' | 'save' | 'saveAs'>;
}) {
  const { t } = useUiLanguage();
  return (
    <>
      <button type="button" onClick={() => void project.newProject()}>
        {t('Новый проект')}
      </button>
      <button type="button" onClick={() => void project.open()}>
        {t('Открыть проект…')}
      </button>
      <button type="button" onClick={() => void project.save()}>
        {t('Сохранить проект')}
      </button>
      <button type="button" onClick={() => void project.saveAs()}>
        {t('Сохранить как файл…')}
      </button>
    </>
  );
}

export function RecoveredNotice({ project }: { project: StudioProjectControls }) {
  const { t } = useUiLanguage();
  if (!project.recovered) return null;
  return (
    <div role="status" className="studio-notification recovered-notice" data-testid="recovered-notice">
      <span>
        <strong>{t(PROJECT_UI_TEXTS.recoveredTitle)}</strong> {t(PROJECT_UI_TEXTS.recoveredText)}
      </span>
      <button type="button" aria-label={t('Скрыть сообщение')} onClick={project.dismissRecovered}>
        ×
      </button>
    </div>
  );
}
