// The report dialog of the playout log: today's summary, the latest 250 starts, clearing the log and
// the CSV export.
// Contract: PlayoutReportDialog.
import { BarChart3 } from 'lucide-react';
import { uiLocale, useUiLanguage } from '../../i18n/language';
import { StudioDialog } from '../../shared/StudioDialog';
import { formatDuration } from './playlistLibrary';
import { PLAY_KIND_LABELS, todaySummary, type PlayoutLogEntry } from './playoutLog';
import './playoutReport.css';

const SHOWN = 250;

export function PlayoutReportDialog(props: {
  log: readonly PlayoutLogEntry[];
  now: number;
  onClear(): void;
  onExport(): void;
  onClose(): void;
}) {
  const { t } = useUiLanguage();
  const locale = uiLocale();
  const summary = todaySummary(props.log, new Date(props.now));
  const when = (iso: string) =>
    new Date(iso).toLocaleString(locale, {
      day: '2-digit',
      month: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
  return (
    <StudioDialog
      id="playout-report"
      className="playout-report-dialog"
      title={t('Отчёт эфирной студии')}
      subtitle={t('Фактически запущенные треки, подложки и быстрые джинглы')}
      icon={<BarChart3 size={18} />}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" className="secondary" disabled={props.log.length === 0} onClick={props.onClear}>
            {t('Очистить журнал')}
          </button>
          <button type="button" className="secondary" onClick={props.onExport}>
            {t('Экспорт CSV')}
          </button>
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" onClick={props.onClose}>
            {t('Готово')}
          </button>
        </>
      }
    >
      <dl className="report-summary" data-testid="report-summary">
        <div>
          <dt>{t('Сегодня запущено')}</dt>
          <dd>{summary.count}</dd>
        </div>
        <div>
          <dt>{t('Музыкальных треков')}</dt>
          <dd>{summary.tracks}</dd>
        </div>
        <div>
          <dt>{t('Джинглов и вставок')}</dt>
          <dd>{summary.inserts}</dd>
        </div>
        <div>
          <dt>{t('Суммарный материал')}</dt>
          <dd>{formatDuration(summary.totalMs)}</dd>
        </div>
      </dl>
      {props.log.length === 0 ? (
        <p className="report-empty">{t('История появится после запуска первого реального файла')}</p>
      ) : (
        <ol className="report-list">
          {props.log.slice(0, SHOWN).map((e) => (
            <li key={e.id} data-kind={e.kind}>
              <time>{when(e.startedAt)}</time>
              <b>{t(PLAY_KIND_LABELS[e.kind])}</b>
              <span className="report-title">
                <strong>{`${e.artist} — ${e.title}`}</strong>
                <small>{e.path ?? t('Локальный путь не указан')}</small>
              </span>
              <span className="report-source">{e.source}</span>
              <span className="report-duration">{formatDuration(e.durationMs)}</span>
            </li>
          ))}
        </ol>
      )}
      <p className="dialog-note">
        {t(
          'Журнал хранит до 2000 последних запусков. CSV открывается в Excel и подходит для отчётов станции и проверки расписания.',
        )}
      </p>
    </StudioDialog>
  );
}
