// The main window's dialog for one library item: tags and rotation identity, cover (embedded, from a
// file or from Wikimedia Commons with its attribution), tempo and key provenance, default cues and the
// analysis. The audio file is never changed; everything goes into the music database.
import { useRef, useState } from 'react';
import { ExternalLink, Headphones, ImagePlus, RefreshCw, Search, Trash2, X } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import { isInShell } from '../../platform/shell';
import { errorText } from '../library/analysisQueue';
import type { CoverAttribution, MediaItem, MediaKind } from '../library/mediaItem';
import {
  bpmSourceText,
  defaultTagSuggestions,
  formatTrackDuration,
  keySourceText,
  normalizeTags,
  KEY_SCORE_TEXT,
} from '../library/metadata';
import { coverCommands } from './commands';
import { CommonsCoverDialog } from './CommonsCoverDialog';
import { CueEditor } from '../cues/CueEditor';
import { canvasImaging, dataUrlToBlob, prepareCustomCover, type CoverImaging } from './coverImage';
import {
  analysisCueDefaults,
  changeCueDefault,
  cueDefaultsOf,
  exactBpmPatch,
  splitTagInput,
  type CueField,
} from './propertiesModel';
import { useTrackCover } from './useTrackCover';
import { displayPathText } from '../../shared/pathText';
import { DecimalField } from '../../shared/DecimalField';
import { SecondsField } from '../../shared/SecondsField';
import { formatLastPlayed } from './databaseModel';
import './database.css';

export interface MediaPropertiesEditorProps {
  item: MediaItem;
  analysing: boolean;
  vocabulary: readonly string[];
  onChange(patch: Partial<MediaItem>): void;
  onPrelisten(item: MediaItem): void;
  onAnalyze(item: MediaItem): void;
  onApplyDefaults(item: MediaItem): void;
  onSave(): Promise<void>;
  onClose(): void;
  imaging?: CoverImaging;
}

const KINDS: readonly [MediaKind, string][] = [
  ['music', 'Музыка'],
  ['jingle', 'Джингл / отбивка'],
  ['bed', 'Подложка'],
  ['voice', 'Голос / программа'],
];

const CUE_FIELDS: readonly [CueField, string][] = [
  ['defaultCueInMs', 'Вход (Cue In)'],
  ['defaultCueOutMs', 'Выход (Cue Out)'],
  ['defaultFadeInMs', 'Нарастание (Fade In)'],
  ['defaultFadeOutMs', 'Затухание (Fade Out)'],
  ['defaultOverlapMs', 'Наложение следующего'],
];

// A text field that keeps its own text while it has the focus, so typing never waits for the library.
function EditText(props: { value: string; maxLength?: number; placeholder?: string; onChange(v: string): void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="text"
      maxLength={props.maxLength}
      placeholder={props.placeholder}
      value={text ?? props.value}
      onFocus={() => setText(props.value)}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange(e.target.value);
      }}
      onBlur={() => setText(null)}
    />
  );
}

function TagListInput(props: { value: string[]; placeholder: string; label: string; onChange(v: string[]): void }) {
  const [text, setText] = useState<string | null>(null);
  const shown = text ?? props.value.join('; ');
  return (
    <input
      type="text"
      aria-label={props.label}
      value={shown}
      placeholder={props.placeholder}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange(splitTagInput(e.target.value, ';'));
      }}
      onBlur={() => setText(null)}
    />
  );
}

export function MediaPropertiesEditor(props: MediaPropertiesEditorProps) {
  const { item } = props;
  const { t } = useUiLanguage();
  const imaging = props.imaging ?? canvasImaging;
  const cover = useTrackCover(item);
  const [message, setMessage] = useState<string | null>(null);
  const [newTag, setNewTag] = useState('');
  const [manualBpm, setManualBpm] = useState(false);
  const [commonsOpen, setCommonsOpen] = useState(false);
  const [cueEditorOpen, setCueEditorOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState({ artist: item.artist, title: item.title, album: item.album ?? '' });
  const saving = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const desktop = isInShell();
  const defaults = cueDefaultsOf(item);
  const shortItem = !(item.durationMs >= 50);
  const suggestions = normalizeTags([...props.vocabulary, ...defaultTagSuggestions]);

  const patchEdited = (patch: Partial<MediaItem>) => props.onChange({ ...patch, metadataEdited: true });

  const addTag = (text: string) => {
    const [tag] = normalizeTags([text]);
    if (tag === undefined) return;
    props.onChange({ tags: normalizeTags([...(item.tags ?? []), tag]) });
    setNewTag('');
  };

  const applyCover = async (file: Blob, attribution?: CoverAttribution) => {
    const url = await prepareCustomCover(file, imaging);
    props.onChange({ coverDataUrl: url, coverAttribution: attribution });
  };

  const save = async () => {
    if (saving.current) return;
    saving.current = true;
    if (newTag.trim() !== '') addTag(newTag);
    try {
      await props.onSave();
      props.onClose();
    } catch (error) {
      setMessage(t('Изменения пока не сохранены: {0}', { 0: errorText(error) }));
    } finally {
      saving.current = false;
    }
  };

  let coverStatus: string;
  if (cover.loading) coverStatus = 'Чтение обложки…';
  else if (cover.source === 'user') coverStatus = 'Своя обложка';
  else if (cover.source === 'embedded') coverStatus = 'Встроенная обложка';
  else if (cover.error) coverStatus = 'Ошибка чтения обложки';
  else coverStatus = 'Встроенная обложка не найдена или не поддерживается';

  const key = keySourceText(item);
  const attribution = item.coverAttribution;
  const alert = message ?? (item.analysisError ? t(item.analysisError) : null);

  return (
    <div
      className="modal-backdrop"
      role="presentation"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) void save();
      }}
    >
      <section
        className="settings-dialog media-properties dialog-scroll-layout"
        role="dialog"
        aria-modal="true"
        aria-label={t('Свойства трека')}
      >
        <header className="dialog-header">
          <div>
            <h2>{t('Свойства трека')}</h2>
            <p>{`${item.artist} — ${item.title}`}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={() => void save()}>
            <X size={17} />
          </button>
        </header>
        <div className="dialog-scroll-body media-properties-body">
          {alert && (
            <p role="alert" className="catalog-error">
              {alert}
            </p>
          )}
          <div className="media-properties-top">
            <figure className="media-cover" data-source={cover.source ?? 'none'}>
              {cover.url ? (
                <img src={cover.url} alt={t('Обложка')} onError={cover.onError} data-testid="media-cover" />
              ) : (
                <span className="media-cover-empty" />
              )}
              <figcaption>{t(coverStatus)}</figcaption>
              {cover.customInvalid && <small>{t('Своя обложка повреждена; пробуем встроенную.')}</small>}
            </figure>
            <div className="media-overview">
              <strong>{`${item.artist} — ${item.title}`}</strong>
              <span>
                {item.codec}
                {' · '}
                {formatTrackDuration(item.durationMs)}
                {item.sourceBitrateKbps ? t(' · {0} кбит/с', { 0: item.sourceBitrateKbps }) : ''}
                {item.sampleRateHz ? t(' · {0} кГц', { 0: formatDecimal(item.sampleRateHz / 1000, [0, 3]) }) : ''}
              </span>
              <div className="media-overview-actions">
                <button type="button" className="secondary" onClick={() => props.onPrelisten(item)}>
                  <Headphones size={14} />
                  {t('Предпрослушать')}
                </button>
                <button
                  type="button"
                  className="secondary"
                  disabled={!item.nativePath || props.analysing}
                  onClick={() => props.onAnalyze(item)}
                >
                  <RefreshCw size={14} />
                  {t(props.analysing ? 'Анализируется…' : 'Проанализировать файл')}
                </button>
              </div>
              <div className="media-overview-actions">
                <button type="button" className="secondary" onClick={cover.retry}>
                  {t('Обновить встроенную обложку')}
                </button>
                <button type="button" className="secondary" onClick={() => fileInput.current?.click()}>
                  <ImagePlus size={14} />
                  {t('Выбрать обложку из файла')}
                </button>
                {item.coverDataUrl !== undefined && (
                  <button
                    type="button"
                    className="secondary"
                    onClick={() => props.onChange({ coverDataUrl: undefined, coverAttribution: undefined })}
                  >
                    <Trash2 size={14} />
                    {t('Удалить свою обложку')}
                  </button>
                )}
                <button type="button" className="secondary" onClick={() => setCommonsOpen(true)}>
                  <Search size={14} />
                  {t('Найти свободное изображение')}
                </button>
                <button type="button" className="secondary" onClick={() => setSearchOpen((o) => !o)}>
                  {t('Поиск альбома в браузере')}
                </button>
              </div>
              <input
                ref={fileInput}
                type="file"
                hidden
                accept="image/png,image/jpeg,image/webp"
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  e.target.value = '';
                  if (file) void applyCover(file).catch((err) => setMessage(t(errorText(err))));
                }}
              />
            </div>
          </div>
          {searchOpen && (
            <div className="media-cover-search">
              {(['artist', 'title', 'album'] as const).map((field) => (
                <input
                  key={field}
                  type="text"
                  maxLength={160}
                  value={search[field]}
                  aria-label={field}
                  onChange={(e) => setSearch((s) => ({ ...s, [field]: e.target.value }))}
                />
              ))}
              <button
                type="button"
                className="secondary"
                disabled={!desktop || Object.values(search).every((v) => v.trim() === '')}
                onClick={() =>
                  void coverCommands
                    .openSearch(search.artist, search.title, search.album)
                    .catch(() => setMessage(t('Не удалось открыть браузер для поиска обложки.')))
                }
              >
                {t('Открыть поиск на MusicBrainz')}
              </button>
            </div>
          )}
          {attribution && (
            <dl className="media-attribution">
              <dt>{attribution.provider}</dt>
              <dd>{`${t('Лицензия')}: ${attribution.license} · ${attribution.licenseUrl}`}</dd>
              <dd>{`${t('Автор')}: ${attribution.author}`}</dd>
              {attribution.credit && <dd>{attribution.credit}</dd>}
              <dd>{attribution.sourceUrl}</dd>
              <dd>
                <button
                  type="button"
                  className="link-button"
                  title={attribution.sourceUrl}
                  onClick={() =>
                    void coverCommands
                      .openSource(attribution.pageId)
                      .catch(() => setMessage(t('Не удалось открыть страницу изображения.')))
                  }
                >
                  <ExternalLink size={13} />
                  {t('Источник и условия использования')}
                </button>
              </dd>
              {attribution.resized && <dd>{t('Локальная миниатюра: размер уменьшен, изображение не обрезано.')}</dd>}
            </dl>
          )}
          <div className="media-properties-grid">
            <label className="form-field">
              <span>{t('Исполнитель')}</span>
              <EditText value={item.artist} onChange={(v) => patchEdited({ artist: v })} />
            </label>
            <label className="form-field">
              <span>{t('Название')}</span>
              <EditText value={item.title} onChange={(v) => patchEdited({ title: v })} />
            </label>
            <label className="form-field">
              <span>{t('Альбом')}</span>
              <EditText value={item.album ?? ''} onChange={(v) => patchEdited({ album: v })} />
            </label>
            <label className="form-field">
              <span>{t('Тип материала')}</span>
              <select value={item.kind} onChange={(e) => patchEdited({ kind: e.target.value as MediaKind })}>
                {KINDS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {t(label)}
                  </option>
                ))}
              </select>
            </label>
            <label className="form-field">
              <span>{t('Исполнитель альбома')}</span>
              <input
                type="text"
                maxLength={1000}
                value={item.albumArtist ?? ''}
                onChange={(e) => props.onChange({ albumArtist: e.target.value })}
              />
            </label>
            <label className="form-field">
              <span>{t('Год')}</span>
              <EditText value={item.year ?? ''} onChange={(v) => props.onChange({ year: v })} />
            </label>
            <label className="form-field">
              <span>{t('Жанр')}</span>
              <EditText value={item.genre ?? ''} onChange={(v) => props.onChange({ genre: v })} />
            </label>
            <label className="form-field">
              <span>{t('Комментарий')}</span>
              <input
                type="text"
                value={item.comment ?? ''}
                onChange={(e) => props.onChange({ comment: e.target.value })}
              />
            </label>
            <label className="form-field">
              <span>{t('Артисты для запрета повторов')}</span>
              <TagListInput
                label={t('Артисты для запрета повторов')}
                value={item.rotationArtists ?? []}
                placeholder={t('Авто; либо имена через точку с запятой')}
                onChange={(list) =>
                  props.onChange({ rotationArtists: list.length > 0 ? list.slice(0, 50) : undefined })
                }
              />
            </label>
            <label className="form-field">
              <span>{t('Группа одной песни')}</span>
              <input
                type="text"
                maxLength={1000}
                value={item.rotationSongId ?? ''}
                placeholder={t('Необязательно: одно имя для дублей/версий')}
                onChange={(e) =>
                  props.onChange({ rotationSongId: e.target.value.trim() === '' ? undefined : e.target.value })
                }
              />
            </label>
          </div>
          <div className="media-tags">
            <strong>{t('Теги')}</strong>
            <div className="tag-chips">
              {(item.tags ?? []).map((tag) => (
                <button
                  key={tag}
                  type="button"
                  className="tag-chip active"
                  onClick={() => props.onChange({ tags: (item.tags ?? []).filter((x) => x !== tag) })}
                >
                  {tag} ×
                </button>
              ))}
            </div>
            <input
              type="text"
              list="media-tag-suggestions"
              value={newTag}
              aria-label={t('Добавить тег')}
              onChange={(e) => setNewTag(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') addTag(newTag);
              }}
            />
            <datalist id="media-tag-suggestions">
              {suggestions.map((tag) => (
                <option key={tag} value={tag} />
              ))}
            </datalist>
            <button type="button" className="secondary" onClick={() => addTag(newTag)}>
              {t('Добавить тег')}
            </button>
          </div>
          <div className="media-analysis-facts">
            <span>
              {t('Громкость')}
              {': '}
              {typeof item.lufs === 'number' ? `${formatDecimal(item.lufs, 1)} LUFS` : t('не измерена')}
            </span>
            <span>
              {t('Истинный пик')}
              {': '}
              {typeof item.truePeakDb === 'number' ? `${formatDecimal(item.truePeakDb, 1)} dBTP` : t('не измерен')}
            </span>
            <span
              title={t(bpmSourceText(item))}
            >{`BPM: ${typeof item.bpm === 'number' ? formatDecimal(item.bpm, [0, 2]) : '—'} · ${t(bpmSourceText(item))}`}</span>
            <span>
              {`${t('Тональность')}: ${item.camelotKey ?? item.musicalKey ?? '—'} · `}
              {t(key.text, { 0: key.score === null ? '' : t(KEY_SCORE_TEXT, { 0: key.score }) })}
            </span>
            <span>{`${t('Играло')}: ${item.playCount ?? 0} · ${t('Последний запуск')}: ${formatLastPlayed(item.lastPlayedAt)}`}</span>
            <span className="media-properties-path">{displayPathText(item.nativePath ?? item.path)}</span>
          </div>
          <div className="media-tempo">
            {manualBpm ? (
              <DecimalField
                className="form-field"
                label={t('Точный BPM')}
                name="exact-bpm"
                value={item.bpm ?? NaN}
                min={20}
                max={400}
                step={0.1}
                format={(bpm) => (Number.isFinite(bpm) ? String(Math.round(bpm * 100) / 100) : '')}
                onValue={(bpm) => {
                  const patch = exactBpmPatch(String(bpm));
                  if (patch) props.onChange(patch);
                }}
              />
            ) : (
              <button type="button" className="secondary" onClick={() => setManualBpm(true)}>
                {t('Исправить BPM вручную')}
              </button>
            )}
            {item.bpmSource === 'manual' && (
              <button
                type="button"
                className="secondary"
                onClick={() => {
                  props.onChange({ bpmSource: undefined });
                  props.onAnalyze({ ...item, bpmSource: undefined });
                }}
              >
                {t('Вернуть автоанализ')}
              </button>
            )}
          </div>
          <div className="media-cues">
            {CUE_FIELDS.map(([field, label]) => (
              <SecondsField
                key={field}
                className="form-field"
                label={t(label)}
                step={0.01}
                min={0}
                disabled={shortItem}
                valueMs={defaults[field]}
                format={(ms) => (ms / 1000).toFixed(2)}
                onSeconds={(seconds) => props.onChange(changeCueDefault(item, field, seconds))}
              />
            ))}
            <div className="media-overview-actions">
              {item.analysisState === 'ready' && (
                <button type="button" className="secondary" onClick={() => props.onChange(analysisCueDefaults(item))}>
                  {t('Взять значения последнего анализа')}
                </button>
              )}
              <button type="button" className="secondary" disabled={shortItem} onClick={() => setCueEditorOpen(true)}>
                {t('Настроить на волне и прослушать')}
              </button>
              <button type="button" className="secondary" onClick={() => props.onApplyDefaults(item)}>
                {t('Применить к вхождениям в плейлисте')}
              </button>
            </div>
          </div>
        </div>
        <footer className="dialog-actions">
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" onClick={() => void save()}>
            {t('Сохранить и закрыть')}
          </button>
        </footer>
      </section>
      {cueEditorOpen && (
        <CueEditor
          item={item}
          variant="track"
          onSave={(defaults) => {
            props.onChange(defaults);
            setCueEditorOpen(false);
          }}
          onClose={() => setCueEditorOpen(false)}
        />
      )}
      {commonsOpen && (
        <CommonsCoverDialog
          item={item}
          onClose={() => setCommonsOpen(false)}
          onChoose={async (thumbnail, attribution) => {
            await applyCover(dataUrlToBlob(thumbnail), attribution);
            setCommonsOpen(false);
          }}
        />
      )}
    </div>
  );
}
