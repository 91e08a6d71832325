// Free pictures from Wikimedia Commons for a track: a search on request only, thumbnails one by one,
// the credit of the chosen picture, and the hand-over of the picture with its attribution.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink, Search, X } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { isInShell } from '../../platform/shell';
import type { CoverAttribution, MediaItem } from '../library/mediaItem';
import { coverCommands, type CommonsCover } from './commands';
import { COMMONS_QUERY_CHARS, commonsQuery } from './propertiesModel';

export interface CommonsCoverDialogProps {
  item: MediaItem;
  onChoose(thumbnail: string, attribution: CoverAttribution): Promise<void>;
  onClose(): void;
  commands?: typeof coverCommands;
}

interface Hit extends CommonsCover {
  thumbnail?: string;
}

export function CommonsCoverDialog({ item, onChoose, onClose, commands = coverCommands }: CommonsCoverDialogProps) {
  const { t } = useUiLanguage();
  const [query, setQuery] = useState(() => commonsQuery(item));
  const [hits, setHits] = useState<Hit[]>([]);
  const [searching, setSearching] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const generation = useRef(0);
  const desktop = isInShell();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !saving) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, saving]);

  const search = async () => {
    const q = query.trim();
    if (!desktop || searching || [...q].length < 2) return;
    const gen = ++generation.current;
    setSearching(true);
    setMessage(null);
    setHits([]);
    setChosen(null);
    let found: CommonsCover[];
    try {
      found = await commands.search(q);
    } catch {
      if (gen === generation.current) {
        setMessage('Поиск изображений недоступен. Проверьте сеть или повторите позже.');
        setSearching(false);
      }
      return;
    }
    if (gen !== generation.current) return;
    setHits(found);
    setSearching(false);
    if (found.length === 0) {
      setMessage(
        'Подходящих свободных изображений не найдено. Попробуйте только имя исполнителя или добавьте свой файл.',
      );
      return;
    }
    for (const hit of found) {
      try {
        const thumbnail = await commands.thumbnail(hit.pageId);
        if (gen !== generation.current) return;
        setHits((list) => list.map((h) => (h.pageId === hit.pageId ? { ...h, thumbnail } : h)));
      } catch {
        // The hit stays without a picture and cannot be chosen.
      }
    }
  };

  const selected = hits.find((h) => h.pageId === chosen && h.thumbnail) ?? null;
  const use = async () => {
    if (!selected || saving) return;
    setSaving(true);
    try {
      await onChoose(selected.thumbnail!, {
        provider: 'Wikimedia Commons',
        pageId: selected.pageId,
        title: selected.title,
        author: selected.author,
        credit: selected.credit,
        license: selected.license,
        licenseUrl: selected.licenseUrl,
        sourceUrl: selected.sourceUrl,
        resized: true,
      });
    } catch {
      setMessage('Не удалось сохранить выбранную обложку.');
      setSaving(false);
    }
  };

  return (
    <div className="modal-backdrop commons-backdrop" role="presentation">
      <section
        className="settings-dialog commons-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('Свободные изображения')}
      >
        <header className="dialog-header">
          <div>
            <h2>{t('Свободные изображения')}</h2>
            <p>Wikimedia Commons</p>
          </div>
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={onClose} disabled={saving}>
            <X size={17} />
          </button>
        </header>
        <div className="commons-body">
          <p>
            {t(
              'Здесь можно найти свободные изображения и фотографии исполнителей. Оригинальной обложки альбома может не быть. Выбирайте изображение вручную; автоматической замены нет.',
            )}
          </p>
          <p className="commons-privacy">
            {t(
              'Только после «Найти» запрос и ваш IP-адрес получает Wikimedia Commons. Аудиофайл, путь и пароль станции не отправляются. Загружаются до 8 небольших изображений.',
            )}
          </p>
          <div className="commons-search">
            <input
              type="search"
              value={query}
              maxLength={COMMONS_QUERY_CHARS}
              aria-label={t('Найти')}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void search();
              }}
            />
            <button
              type="button"
              className="primary"
              disabled={!desktop || searching || [...query.trim()].length < 2}
              onClick={() => void search()}
            >
              <Search size={14} />
              {t('Найти')}
            </button>
          </div>
          {message && (
            <p role="alert" className="catalog-error">
              {t(message)}
            </p>
          )}
          <ul className="commons-hits" data-testid="commons-hits">
            {hits.map((hit) => (
              <li key={hit.pageId} className={hit.pageId === chosen ? 'selected' : undefined}>
                <button
                  type="button"
                  disabled={!hit.thumbnail}
                  aria-pressed={hit.pageId === chosen}
                  title={hit.title}
                  onClick={() => setChosen(hit.pageId)}
                >
                  {hit.thumbnail ? (
                    <img
                      src={hit.thumbnail}
                      alt={hit.title}
                      onError={() =>
                        setHits((list) =>
                          list.map((h) => (h.pageId === hit.pageId ? { ...h, thumbnail: undefined } : h)),
                        )
                      }
                    />
                  ) : (
                    <span className="commons-placeholder" />
                  )}
                  <small>{hit.license}</small>
                </button>
              </li>
            ))}
          </ul>
          {selected && (
            <dl className="commons-credit">
              <dt>{selected.title}</dt>
              <dd>{`${t('Автор')}: ${selected.author}`}</dd>
              {selected.credit && <dd>{`${t('Указание источника')}: ${selected.credit}`}</dd>}
              <dd>{`${t('Лицензия')}: ${selected.license} · ${selected.licenseUrl}`}</dd>
              <dd>
                <button
                  type="button"
                  className="link-button"
                  onClick={() =>
                    void commands
                      .openSource(selected.pageId)
                      .catch(() => setMessage('Не удалось открыть страницу изображения.'))
                  }
                >
                  <ExternalLink size={13} />
                  {t('Источник и условия использования')}
                </button>
              </dd>
            </dl>
          )}
        </div>
        <footer className="dialog-actions">
          <small>{t('Исходный аудиофайл не изменится.')}</small>
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" disabled={!selected || saving} onClick={() => void use()}>
            {t('Использовать изображение')}
          </button>
        </footer>
      </section>
    </div>
  );
}
