// The cart wall: 1 to 24 jingle pads with their header (count, hide, stop all, ducking state), and the
// pad dialog where a file is assigned and the fragment and envelope are set.
import { useEffect, useState } from 'react';
import { Disc3, Settings2, Square } from 'lucide-react';
import { StudioDialog } from '../../shared/StudioDialog';
import { displayPathText } from '../../shared/pathText';
import { SecondsField } from '../../shared/SecondsField';
import { useUiLanguage } from '../../i18n/language';
import { formatDecimal } from '../../i18n/numbers';
import type { AudioStatus } from '../../platform/commands.generated';
import { closePrelisten, requestPrelisten, useShownPrelisten } from '../prelisten/panelRequests';
import { MediaPicker } from '../library/MediaPicker';
import type { MediaItem } from '../library/mediaItem';
import type { CartController } from './cartController';
import { cartDurationText, cartSpan, MAX_CART_PADS, type CartPad } from './cartPads';
import { moveEntry } from './playlistLibrary';
import './playlistTable.css';
import './cartWall.css';

export function duckingText(gain: number): string {
  if (!(gain >= 0.00001)) return '−∞ dB';
  const db = Math.round(20 * Math.log10(gain));
  return `${db > 0 ? '+' : db < 0 ? '−' : ''}${Math.abs(db)} dB`;
}

export interface CartWallProps {
  pads: CartPad[];
  carts: CartController;
  status: AudioStatus;
  desktop: boolean;
  hotkeyLabel(pad: CartPad): string | null;
  onHide(): void;
  onReorder(pads: CartPad[]): void;
  // Opens the pad's dialog (the studio holds it, so that a key on an empty pad opens it too).
  onEdit(padId: string): void;
}

export function CartWall({ pads, carts, status, desktop, hotkeyLabel, onHide, onReorder, onEdit }: CartWallProps) {
  const { t } = useUiLanguage();
  const [dragId, setDragId] = useState<string | null>(null);

  return (
    <section className="cart-wall" aria-label={t('Джинглы')}>
      <div className="cart-heading">
        <div className="pane-title">
          <Disc3 size={15} />
          <strong>{t('Пады ')}</strong>
          <select
            aria-label={t('Количество падов — от 1 до 24')}
            title={t('Количество падов — от 1 до 24')}
            value={pads.length}
            onChange={(e) => void carts.setCartCount(Number(e.target.value))}
          >
            {Array.from({ length: MAX_CART_PADS }, (_, i) => (
              <option key={i + 1} value={i + 1}>
                {i + 1}
              </option>
            ))}
          </select>
        </div>
        <div className="cart-controls">
          <span>
            {status.musicDuckingGain < 0.99
              ? t('Музыка {0}', { 0: duckingText(status.musicDuckingGain) })
              : t('Ducking готов')}
          </span>
          <button type="button" title={t('Скрыть пады. Играющие джинглы не останавливаются.')} onClick={onHide}>
            {t('Скрыть')}
          </button>
          <button
            type="button"
            title={t('Плавно остановить все играющие джинглы')}
            disabled={!desktop}
            onClick={() => void carts.stopAllCarts()}
          >
            <Square size={13} />
            {t('Стоп джинглы')}
          </button>
        </div>
      </div>
      <div className="cart-grid">
        {pads.map((pad, i) => {
          const active = carts.isActive(pad.id);
          const playing = active || carts.flashingId === pad.id;
          const stopping = carts.isStopping(pad.id);
          const classes = ['cart-pad'];
          if (playing) classes.push('playing');
          if (!pad.media) classes.push('unassigned');
          const tip = pad.media ? `${pad.media.artist} — ${pad.media.title}` : t('Нажмите, чтобы назначить аудиофайл');
          return (
            <div
              key={pad.id}
              className="cart-slot"
              draggable
              onDragStart={() => setDragId(pad.id)}
              onDragOver={(e) => dragId && e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                if (dragId && dragId !== pad.id)
                  onReorder(moveEntry(pads, dragId, i > pads.findIndex((p) => p.id === dragId) ? i + 1 : i));
                setDragId(null);
              }}
            >
              <button
                type="button"
                className={classes.join(' ')}
                data-pad={pad.key}
                title={tip}
                onClick={() => void carts.triggerCart(pad.key)}
              >
                <span className="hotkey">{hotkeyLabel(pad) ?? `#${i + 1}`}</span>
                <strong>{pad.name}</strong>
                <small>
                  {stopping ? t('ОСТАНОВКА…') : active ? t('ИГРАЕТ · нажмите для STOP') : t(cartDurationText(pad))}
                </small>
              </button>
              <button
                type="button"
                className="cart-edit"
                aria-label={t('Настроить {0}', { 0: pad.key })}
                title={t('Настроить {0}', { 0: pad.key })}
                onClick={() => onEdit(pad.id)}
              >
                <Settings2 size={13} />
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
}

export function CartDialog({
  pad,
  carts,
  desktop,
  library,
  onClose,
  onCueEditor,
}: {
  pad: CartPad;
  carts: CartController;
  desktop: boolean;
  library: MediaItem[];
  onClose(): void;
  // "Настроить фрагмент по волне…": the cue editor in its cart form on this pad.
  onCueEditor(): void;
}) {
  const { t } = useUiLanguage();
  const span = cartSpan(pad);
  const assigning = carts.assigningId === pad.id;
  // Candidates are heard through the studio's pre-listen player; it closes with this pad's dialog.
  const shownPrelisten = useShownPrelisten();
  const padId = pad.id;
  useEffect(() => () => closePrelisten(padId), [padId]);
  // Seconds with the interface language's decimal sign, kept in milliseconds.
  const msField = (label: string, key: 'fadeInMs' | 'fadeOutMs' | 'duckAttackMs' | 'duckReleaseMs', max: number) => (
    <SecondsField
      label={t(label)}
      name={key}
      valueMs={pad[key]}
      min={0}
      max={max}
      step={0.05}
      onSeconds={(value) => carts.updateCart(pad.id, { [key]: Math.max(0, Math.round(value * 1000)) })}
    />
  );
  return (
    <StudioDialog
      id="cart-dialog"
      className="cart-dialog"
      title={t('Быстрый джингл {0}', { 0: pad.key })}
      subtitle={t('Назначение файла и поведение музыкальной деки')}
      onClose={onClose}
      actions={
        <>
          {desktop && (
            <button type="button" onClick={() => void carts.stopCart(pad.id)}>
              {t('Остановить этот пад')}
            </button>
          )}
          <button type="button" onClick={() => void carts.assignCartMedia(pad.id, undefined)}>
            {t('Очистить назначение')}
          </button>
          <span className="dialog-action-spacer" />
          <button type="button" className="primary" onClick={onClose}>
            {t('Готово')}
          </button>
        </>
      }
    >
      <div className="cart-dialog-body">
        <label>
          <span>{t('Название кнопки')}</span>
          <input type="text" value={pad.name} onChange={(e) => carts.updateCart(pad.id, { name: e.target.value })} />
        </label>
        <MediaPicker
          items={library}
          selected={pad.media ?? null}
          clearable
          disabled={assigning}
          onSelect={(media) => void carts.assignCartMedia(pad.id, media ?? undefined)}
          onPreview={(media) => requestPrelisten(media, pad.id)}
          onStopPreview={() => closePrelisten(pad.id)}
          previewingId={shownPrelisten?.cartId === pad.id ? shownPrelisten.mediaId : null}
        />
        <p className="dialog-note">
          {t(
            'Нажмите пад или его клавишу один раз — джингл доиграет до OUT. Отпускать клавишу можно сразу. Повторное нажатие плавно остановит джингл.',
          )}
        </p>
        {pad.media && (
          <p>
            <strong>{t('Фрагмент джингла')}</strong>{' '}
            {pad.cueInMs === undefined && pad.cueOutMs === undefined
              ? t('От начала до конца файла')
              : t('IN {start} с · OUT {end} с', {
                  start: formatDecimal(span.cueInMs / 1000, [0, 2]),
                  end: formatDecimal(span.cueOutMs / 1000, [0, 2]),
                })}{' '}
            <button type="button" className="secondary cart-cue-button" onClick={onCueEditor}>
              {t('Настроить фрагмент по волне…')}
            </button>
          </p>
        )}
        <label>
          <span>{t('Приглушение музыки')}</span>
          <small>{t('На время джингла, от 0 до −30 dB')}</small>
          <input
            type="range"
            min={-30}
            max={0}
            step={1}
            value={pad.duckingDb}
            onChange={(e) => carts.updateCart(pad.id, { duckingDb: Number(e.target.value) })}
          />
        </label>
        {msField('Вход джингла', 'fadeInMs', 30)}
        {msField('Выход джингла', 'fadeOutMs', 30)}
        {msField('Музыка тише', 'duckAttackMs', 10)}
        {msField('Музыка обратно', 'duckReleaseMs', 10)}
        <label className="check-row">
          <input
            type="checkbox"
            checked={pad.stopOthers}
            onChange={(e) => carts.updateCart(pad.id, { stopOthers: e.target.checked })}
          />
          <span>{t('Остановить другие джинглы')}</span>
          <small>{t('Полезно для новостей и рекламы: одновременно останется только эта вставка')}</small>
        </label>
        <p className="dialog-note">
          {pad.media?.nativePath
            ? t('Готово: {0}', { 0: displayPathText(pad.media.nativePath) })
            : t(
                'Для реального воспроизведения выберите файл, добавленный через Windows EXE. Клавиша сработает даже когда фокус находится в плейлисте.',
              )}
        </p>
      </div>
    </StudioDialog>
  );
}
