// The sound settings' fieldset of file loudness normalisation.
import { useUiLanguage } from '../../i18n/language';
import { DecimalField } from '../../shared/DecimalField';
import { NORMALIZATION_RANGES, panelNumber } from './fileNormalization';
import type { FileNormalizationState } from './useFileNormalization';
import './database.css';

const FIELDS = [
  ['targetLufs', 'Цель, LUFS'],
  ['ceilingDb', 'Пик не выше, dBTP'],
  ['maxBoostDb', 'Усиление не более, dB'],
] as const;

export function FileNormalizationPanel({ state }: { state: FileNormalizationState }) {
  const { t } = useUiLanguage();
  const { preferences: p } = state;
  return (
    <fieldset className="file-normalization">
      <legend>{t('Громкость файлов · LUFS')}</legend>
      <label className="file-normalization-switch">
        <input
          type="checkbox"
          checked={p.enabled}
          onChange={(e) => state.setPreferences({ ...p, enabled: e.target.checked })}
        />
        {t(' Выравнивать воспринимаемую громкость треков')}
      </label>
      <div className="file-normalization-fields">
        {FIELDS.map(([field, label]) => (
          <DecimalField
            key={field}
            className="form-field"
            label={t(label)}
            step={0.5}
            min={NORMALIZATION_RANGES[field][0]}
            max={NORMALIZATION_RANGES[field][1]}
            value={p[field]}
            read={(text) => panelNumber(text, field)}
            onValue={(value) => state.setPreferences({ ...p, [field]: value })}
          />
        ))}
      </div>
      <p>
        {t('Измерено ') +
          state.measured +
          t(' из ') +
          state.total +
          t(
            '. Поправка применяется при следующем открытии трека, включая предпрослушку. Музыкальные файлы не изменяются.',
          )}
      </p>
      <p className="quality-hint">
        {t(
          '−23 LUFS — начальная производственная настройка, не обязательный уровень интернет-станции. При риске пиков или слишком тихом исходнике усиление ограничивается. Сначала завершите анализ базы. Это не компрессор и не автоуровень мастера.',
        )}
      </p>
      {state.error && (
        <p role="alert" className="audio-error">
          {t(state.error.text, state.error.values)}
        </p>
      )}
    </fieldset>
  );
}
