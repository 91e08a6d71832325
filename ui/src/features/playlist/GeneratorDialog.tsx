// The playlist generator's dialog in the main window: the template, the generation in a module worker
// with its progress, and the result handed to the preparation playlist (never to the air).
import { useEffect, useRef, useState } from 'react';
import { DateField } from '../../shared/DateField';
import { currentLanguage, useUiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import type { RotationEvent } from '../rotation/rotation';
import { stripSnapshotMedia } from './protocol';
import { formatDuration } from './entryTimeline';
import {
  GENERATOR_TEMPLATE_KEY,
  defaultCategory,
  previewRows,
  readGeneratorTemplate,
  storedTemplateForm,
  type GeneratorCategory,
  type GeneratorMessage,
  type GeneratorResult,
  type GeneratorTemplate,
} from './generator';
import { askConfirm } from '../../shared/askConfirm';
import { DecimalField } from '../../shared/DecimalField';

const tags = (text: string) =>
  text
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);

// A category row of the template as edited: its own key, so removing a row never hands its fields to
// the row below, and the tag texts as typed (the template takes the parsed tags).
interface CategoryRow {
  key: string;
  tagsText: string;
  excludeText: string;
}

const categoryRow = (c: GeneratorCategory): CategoryRow => ({
  key: crypto.randomUUID(),
  tagsText: c.tags.join(', '),
  excludeText: c.excludeTags.join(', '),
});

// The computer's time zone as the browser names it (for example Europe/Moscow).
function computerTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

function GeneratorPreview({ result }: { result: GeneratorResult }) {
  const { t } = useUiLanguage();
  const preview = previewRows(result);
  return (
    <>
      <ol className="generator-preview" data-testid="generator-preview">
        {preview.rows.map((row) => (
          <li key={row.id}>
            <span className="generator-preview-start">{row.start}</span>
            <span className="generator-preview-title">{row.label}</span>
          </li>
        ))}
      </ol>
      {preview.more && (
        <p className="generator-note">
          {t('В предварительном просмотре первые 150 строк. В черновик будут переданы все.')}
        </p>
      )}
    </>
  );
}

export function GeneratorDialog({
  library,
  history,
  reservations,
  plannedDate,
  onApply,
  onClose,
}: {
  library: readonly MediaItem[];
  // Past plays (the rotation history) and the plays of scheduled drafts still to come.
  history: readonly RotationEvent[];
  reservations: readonly RotationEvent[];
  plannedDate: string;
  onApply(template: GeneratorTemplate, result: GeneratorResult): void;
  onClose(): void;
}) {
  const { t } = useUiLanguage();
  const [template, setTemplate] = useState(() =>
    readGeneratorTemplate(window.localStorage.getItem(GENERATOR_TEMPLATE_KEY), plannedDate, crypto.randomUUID()),
  );
  const [rows, setRows] = useState(() => template.categories.map(categoryRow));
  const [progress, setProgress] = useState<number | null>(null);
  const [result, setResult] = useState<GeneratorResult | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const worker = useRef<Worker | null>(null);

  const stop = () => {
    worker.current?.terminate();
    worker.current = null;
  };
  useEffect(() => stop, []);

  const edit = (change: Partial<GeneratorTemplate>) => {
    setTemplate((old) => ({ ...old, ...change }));
    setResult(null);
    setMessage(null);
  };
  const generate = () => {
    stop();
    const options = { ...template, seed: crypto.randomUUID() };
    setTemplate(options);
    setResult(null);
    setMessage(null);
    setProgress(0);
    const w = new Worker(new URL('./playlistGenerator.worker.ts', import.meta.url), { type: 'module' });
    worker.current = w;
    w.onmessage = (event: MessageEvent<GeneratorMessage>) => {
      if (worker.current !== w) return;
      const m = event.data;
      if (m.type === 'progress') return setProgress(m.tracks);
      stop();
      setProgress(null);
      if (m.type === 'result') setResult(m.result);
      else setMessage(m.error || t('Не удалось получить результат.'));
    };
    w.onerror = () => {
      if (worker.current !== w) return;
      stop();
      setProgress(null);
      setMessage(t('Не удалось выполнить фоновую генерацию.'));
    };
    w.postMessage({
      language: currentLanguage(),
      options,
      history,
      reservations,
      media: library.map(stripSnapshotMedia),
    });
  };
  const saveTemplate = () => {
    try {
      window.localStorage.setItem(GENERATOR_TEMPLATE_KEY, JSON.stringify(storedTemplateForm(template)));
      setMessage(t('Шаблон сохранён для следующих генераций.'));
    } catch {
      setMessage(t('Шаблон не удалось сохранить.'));
    }
  };
  const apply = async () => {
    if (!result) return;
    if (
      !result.complete &&
      !(await askConfirm(t('Получен неполный плейлист. Перенести только подобранные треки в черновик?')))
    )
      return;
    onApply(template, result);
  };
  const rule = (key: keyof GeneratorTemplate['rules'], label: string) => (
    <label>
      <span>{t(label)}</span>
      <input
        type="number"
        min={0}
        max={43_200}
        value={template.rules[key]}
        onChange={(e) => edit({ rules: { ...template.rules, [key]: Number(e.target.value) || 0 } })}
      />
    </label>
  );

  return (
    <div className="modal-backdrop">
      <div
        className="settings-dialog generator-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('Генератор плейлиста')}
      >
        <div className="dialog-header">
          <h2>{t('Генератор плейлиста')}</h2>
          <button type="button" aria-label={t('Закрыть')} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="import-body generator-body">
          <p className="generator-note" data-testid="generator-intro">
            {t('Создаёт отдельный черновик. Текущий эфир не меняется. Время: ') +
              computerTimeZone() +
              t(' (часовой пояс компьютера).')}
          </p>
          <div className="generator-fields">
            <label>
              <span>{t('Название')}</span>
              <input maxLength={160} value={template.title} onChange={(e) => edit({ title: e.target.value })} />
            </label>
            <label>
              <span>{t('Дата')}</span>
              <DateField value={template.date} onChange={(date) => edit({ date })} />
            </label>
            <label>
              <span>{t('Начало')}</span>
              <input type="time" value={template.startTime} onChange={(e) => edit({ startTime: e.target.value })} />
            </label>
            <DecimalField
              label={t('Часов')}
              value={template.hours}
              min={0.25}
              max={48}
              step={0.25}
              onValue={(hours) => edit({ hours })}
            />
          </div>
          <strong>{t('Неповторение · минуты между началами')}</strong>
          <div className="generator-fields">
            {rule('artistMinutes', 'Исполнитель')}
            {rule('songMinutes', 'Песня / дубликат')}
            {rule('albumMinutes', 'Альбом')}
          </div>
          <p className="generator-note" data-testid="generator-counted">
            {t(
              '0 — отключить конкретный запрет. При включённом запрете песни с неизвестными соответствующими тегами исключаются. Учтено: ',
            ) +
              history.length +
              t(' прошлых запусков и ') +
              reservations.length +
              t(' будущих позиций.')}
          </p>
          <strong>{t('Шаблон категорий · повторяется по кругу')}</strong>
          {template.categories.map((c, i) => {
            const row = rows[i];
            const set = (change: Partial<typeof c>, text?: Partial<CategoryRow>) => {
              if (text) setRows(rows.map((r, j) => (j === i ? { ...r, ...text } : r)));
              edit({ categories: template.categories.map((x, j) => (j === i ? { ...x, ...change } : x)) });
            };
            return (
              <div className="generator-fields" key={row.key} data-testid="generator-category">
                <label>
                  <span>{`${i + 1}. ${t('Название категории')}`}</span>
                  <input value={c.name} onChange={(e) => set({ name: e.target.value })} />
                </label>
                <label>
                  <span>{t('Все эти теги, через запятую')}</span>
                  <input
                    value={row.tagsText}
                    onChange={(e) => set({ tags: tags(e.target.value) }, { tagsText: e.target.value })}
                  />
                </label>
                <label>
                  <span>{t('Исключить теги')}</span>
                  <input
                    value={row.excludeText}
                    onChange={(e) => set({ excludeTags: tags(e.target.value) }, { excludeText: e.target.value })}
                  />
                </label>
                <button
                  type="button"
                  aria-label={t('Удалить')}
                  disabled={template.categories.length === 1}
                  onClick={() => {
                    setRows(rows.filter((_, j) => j !== i));
                    edit({ categories: template.categories.filter((_, j) => j !== i) });
                  }}
                >
                  ×
                </button>
              </div>
            );
          })}
          <div className="generator-fields">
            <button
              type="button"
              disabled={template.categories.length >= 48}
              onClick={() => {
                const added = defaultCategory();
                setRows([...rows, categoryRow(added)]);
                edit({ categories: [...template.categories, added] });
              }}
            >
              {t('Категория')}
            </button>
            <button type="button" onClick={saveTemplate}>
              {t('Сохранить шаблон')}
            </button>
          </div>
          <p className="generator-note">
            {t(
              'Пустые теги — вся музыка. Для нескольких категорий задайте рисунок, например: хит → ретро → медленная. Последняя песня доигрывает целиком; точная подгонка часа и фиксированные рекламные блоки — отдельный этап.',
            )}
          </p>
          {progress !== null && <p role="status">{t('Подобрано ') + progress + t(' треков…')}</p>}
          {message && <p role="status">{message}</p>}
          {result && (
            <div data-testid="generator-result">
              <p>
                {result.entries.length +
                  t(' треков · ') +
                  formatDuration(result.durationMs) +
                  ' / ' +
                  formatDuration(result.requestedMs) +
                  ' · ' +
                  (result.complete ? t('интервал покрыт') : t('неполный результат'))}
              </p>
              {result.warnings.map((w, i) => (
                <p key={i} className="playlist-error">
                  {w}
                </p>
              ))}
              <GeneratorPreview result={result} />
            </div>
          )}
        </div>
        <div className="dialog-actions">
          {progress !== null ? (
            <button
              type="button"
              className="secondary"
              onClick={() => {
                stop();
                setProgress(null);
                setMessage(t('Генерация отменена. Черновик и эфир не изменены.'));
              }}
            >
              {t('Отменить подбор')}
            </button>
          ) : (
            <button type="button" className="secondary" onClick={generate}>
              {t('Сгенерировать')}
            </button>
          )}
          <button type="button" className="primary" disabled={!result || result.entries.length === 0} onClick={apply}>
            {t('В подготовку, не в эфир')}
          </button>
        </div>
      </div>
    </div>
  );
}
