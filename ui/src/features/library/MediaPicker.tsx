// A searchable, keyboard-driven list for assigning one library item (cart pads, command editors).
import { useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Headphones, Search, Square, X } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { pickerPageSize } from './listWindow';
import type { MediaItem } from './mediaItem';
import { pickerMatches, rowTitle } from './mediaPaneModel';
import { formatTrackDuration } from './metadata';
import { VirtualList } from './VirtualList';
import { keyIs, keyName } from '../../shared/keys';
import '../onair/playlistTable.css';
import './mediaList.css';

const ROW = 44;
const PREVIEW_FAILURE = 'Не удалось выполнить предпрослушивание. Проверьте файл и устройство прослушивания.';

export interface MediaPickerProps {
  items: readonly MediaItem[];
  selected: MediaItem | null | undefined;
  onSelect(item: MediaItem | null): void;
  clearable?: boolean;
  disabled?: boolean;
  // Candidates are heard through the studio's pre-listen player, never on air.
  onPreview(item: MediaItem): Promise<void> | void;
  onStopPreview(): Promise<void> | void;
  // The item the pre-listen player holds for this picker, if any.
  previewingId: string | null;
}

interface MenuState {
  item: MediaItem;
  x: number;
  y: number;
}

// The context menu stays 8 pixels inside the window and leaves room for its own size.
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, width - 278)),
    top: Math.max(8, Math.min(y, height - 112)),
  };
}

export function MediaPicker({
  items,
  selected,
  onSelect,
  clearable,
  disabled,
  onPreview,
  onStopPreview,
  previewingId,
}: MediaPickerProps) {
  const { t } = useUiLanguage();
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [activeRow, setActiveRow] = useState(0);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [failure, setFailure] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const matches = useMemo(() => items.filter((m) => pickerMatches(m, deferred)), [items, deferred]);

  useEffect(() => {
    setActiveRow(0);
    setMenu(null);
  }, [deferred]);

  useEffect(() => {
    if (!menu) return;
    menuRef.current?.querySelector('button')?.focus();
    const close = (e: globalThis.PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [menu]);

  const focusRow = (index: number) => {
    const el = list.current;
    if (!el) return;
    const top = index * ROW;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW - el.clientHeight;
    requestAnimationFrame(() =>
      el.querySelector<HTMLButtonElement>(`[data-row="${index}"] .media-picker-choose`)?.focus(),
    );
  };

  const move = (index: number) => {
    if (matches.length === 0) return;
    const next = Math.max(0, Math.min(matches.length - 1, index));
    setActiveRow(next);
    focusRow(next);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = matches[activeRow];
    if ((keyIs(e, 'ContextMenu') || (keyIs(e, 'F10') && e.shiftKey)) && row) {
      e.preventDefault();
      const rect = list.current?.querySelector(`[data-row="${activeRow}"]`)?.getBoundingClientRect();
      setMenu({ item: row, x: rect?.left ?? 0, y: rect?.bottom ?? 0 });
      return;
    }
    if (e.shiftKey) return;
    const page = pickerPageSize(list.current?.clientHeight || null, ROW);
    const moves: Record<string, number> = {
      Home: 0,
      End: matches.length - 1,
      ArrowUp: activeRow - 1,
      ArrowDown: activeRow + 1,
      PageUp: activeRow - page,
      PageDown: activeRow + page,
    };
    const name = keyName(e);
    if (name in moves) {
      e.preventDefault();
      move(moves[name]);
    }
  };

  const preview = async (item: MediaItem) => {
    setMenu(null);
    try {
      setFailure(false);
      await onPreview(item);
    } catch {
      setFailure(true);
    }
  };

  const closeMenu = () => {
    setMenu(null);
    focusRow(activeRow);
  };

  const menuKeys = (e: KeyboardEvent) => {
    const buttons = [...(menuRef.current?.querySelectorAll('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (keyIs(e, 'Escape')) {
      e.preventDefault();
      closeMenu();
    } else if (keyIs(e, 'Tab')) setMenu(null);
    else if (keyIs(e, 'ArrowDown') || keyIs(e, 'ArrowUp')) {
      e.preventDefault();
      const next = (at + (keyIs(e, 'ArrowDown') ? 1 : -1) + buttons.length) % buttons.length;
      buttons[next]?.focus();
    }
  };

  const position = menu ? menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight) : null;

  return (
    <div className="media-picker" aria-disabled={disabled}>
      <div className="media-picker-current">
        <span>{selected ? rowTitle(selected) : t('Не назначен')}</span>
        {clearable && selected && (
          <button type="button" className="secondary" disabled={disabled} onClick={() => onSelect(null)}>
            <X size={13} />
            {t('Убрать назначение файла')}
          </button>
        )}
      </div>
      <label className="search-field">
        <Search size={14} />
        <input
          value={query}
          disabled={disabled}
          placeholder={t('Поиск')}
          aria-label={t('Поиск по медиатеке')}
          onChange={(e) => setQuery(e.target.value)}
        />
      </label>
      <small className="media-picker-count">
        {deferred.trim() !== ''
          ? t('Найдено {found} из {total} · прокрутите список', { found: matches.length, total: items.length })
          : t('Все файлы: {total} · прокрутите список', { total: items.length })}
      </small>
      <div
        className="media-picker-list"
        ref={list}
        role="listbox"
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          if (e.target !== list.current) return;
          move(Math.floor((list.current?.scrollTop ?? 0) / ROW));
        }}
      >
        {matches.length === 0 ? (
          <p className="computer-note">{t('Файлы не найдены')}</p>
        ) : (
          <VirtualList
            items={matches}
            rowHeight={ROW}
            rowKey={(m) => m.id}
            resetKey={deferred}
            render={(item, index) => {
              const previewing = previewingId === item.id;
              return (
                <div
                  data-row={index}
                  className={`media-picker-row${index === activeRow ? ' active' : ''}${selected?.id === item.id ? ' selected' : ''}`}
                  style={{ height: ROW }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setActiveRow(index);
                    setMenu({ item, x: e.clientX, y: e.clientY });
                  }}
                >
                  <button
                    type="button"
                    className="media-picker-choose"
                    disabled={disabled}
                    tabIndex={index === activeRow ? 0 : -1}
                    aria-label={t('Выбрать {0} — {1}', { 0: item.artist, 1: item.title })}
                    onFocus={() => setActiveRow(index)}
                    onClick={() => onSelect(item)}
                  >
                    <strong>{item.title}</strong>
                    <span>
                      {item.artist} · {formatTrackDuration(item.durationMs)}
                    </span>
                  </button>
                  <button
                    type="button"
                    className="prelisten-media"
                    aria-label={
                      previewing
                        ? t('Остановить предпрослушивание')
                        : t('Предпрослушать: {title}', { title: item.title })
                    }
                    onClick={() => (previewing ? void onStopPreview() : void preview(item))}
                  >
                    {previewing ? <Square size={13} /> : <Headphones size={14} />}
                  </button>
                </div>
              );
            }}
          />
        )}
      </div>
      {previewingId && (
        <button type="button" className="secondary" onClick={() => void onStopPreview()}>
          {t('Стоп прослушивания')}
        </button>
      )}
      {failure && <p className="form-error">{t(PREVIEW_FAILURE)}</p>}
      <small className="media-picker-help">
        {t('Нажмите строку, чтобы назначить файл. Наушники или правая кнопка — прослушать без выхода в эфир.')}
      </small>
      {menu && position && (
        <div
          className="playlist-context-menu media-picker-menu"
          ref={menuRef}
          role="menu"
          style={{ left: position.left, top: position.top }}
          onKeyDown={menuKeys}
        >
          <button type="button" role="menuitem" onClick={() => void preview(menu.item)}>
            <Headphones size={15} />
            {t('Предпрослушать — не в эфир')}
          </button>
          {previewingId && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(null);
                void onStopPreview();
              }}
            >
              <Square size={15} />
              {t('Остановить предпрослушивание')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
