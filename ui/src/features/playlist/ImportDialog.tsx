// The report of a radio-automation playlist before its rows go to the end of the on-air playlist.
import { useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import type { RadioPlaylistImport } from '../../platform/commands.generated';
import { importSummary } from './radioImport';

export function ImportDialog({
  report,
  onClose,
  onApply,
}: {
  report: RadioPlaylistImport;
  onClose(): void;
  onApply(): Promise<void>;
}) {
  const { t } = useUiLanguage();
  const [skip, setSkip] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { tracks, stops } = importSummary(report);
  const issues = report.issues;
  const canApply = report.entries.length > 0 && !running && (issues.length === 0 || skip);
  const apply = async () => {
    setRunning(true);
    setError(null);
    try {
      await onApply();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="modal-backdrop">
      <div
        className="settings-dialog import-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('Импорт RadioBOSS / M3U')}
      >
        <div className="dialog-header">
          <h2>{t('Импорт RadioBOSS / M3U')}</h2>
          <button type="button" aria-label={t('Закрыть')} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="import-body">
          <p data-testid="import-summary">
            {t('Готово к добавлению: ') +
              tracks +
              t(' треков, ') +
              stops +
              t(' команд остановки. Кодировка: ') +
              report.encoding +
              '.'}
          </p>
          <p>
            {t(
              'Порядок и повторы сохраняются. Записи будут добавлены в конец эфирного плейлиста; текущее воспроизведение не переключится. Применяются параметры переходов Zodudu, не RadioBOSS.',
            )}
          </p>
          {report.state_file_present && (
            <p>
              {t(
                'Рядом найден .state — служебное состояние RadioBOSS. Отметки «уже сыграно» и состояние проигрывания не переносятся.',
              )}
            </p>
          )}
          <p>
            {t(
              'База RadioBOSS, расписание, статистика, нормализация и индивидуальные переходы не содержатся в обычном M3U8. Аудиофайлы будут проанализированы Zodudu.',
            )}
          </p>
          {issues.length > 0 && (
            <>
              <strong>{t('Замечания: ') + issues.length}</strong>
              <ul className="import-issues" data-testid="import-issues">
                {issues.slice(0, 300).map((issue, i) => (
                  <li key={i}>
                    <span>{t('Строка ') + issue.line + ': ' + t(issue.reason)}</span>
                    <small>{issue.value}</small>
                  </li>
                ))}
              </ul>
              {issues.length > 300 && <p>{t('Показаны первые 300 замечаний.')}</p>}
              <label>
                <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
                {t(' Пропустить неподдерживаемые строки и недоступные файлы')}
              </label>
            </>
          )}
          {error && (
            <p role="alert" className="playlist-error">
              {error}
            </p>
          )}
        </div>
        <div className="dialog-actions">
          <button type="button" className="secondary" onClick={onClose}>
            {t('Отмена')}
          </button>
          <button type="button" className="primary" disabled={!canApply} onClick={() => void apply()}>
            {running ? t('Добавление…') : t('Добавить в конец плейлиста')}
          </button>
        </div>
      </div>
    </div>
  );
}
