// The editor of the mixer's talk, duck and scene keys, shown in the studio's shortcuts dialog. It edits a
// copy that it reports upwards on every change; a row's key button listens for the next key press in the
// page. The dialog checks and saves the list.
// Contract: MixerBindingsEditor, MixerBindingsEditorProps.
import { useEffect, useState } from 'react';
import { RotateCcw, Trash2 } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import {
  MAX_BINDINGS,
  resetBinding,
  combinationLabel,
  type BindingAction,
  type MixerBinding,
  type SceneMode,
  type StudioShortcutKey,
} from './bindings';
import {
  ACTION_LABELS,
  MODE_LABELS,
  WINDOWS_COMBO_TEXT,
  addBinding,
  assignKey,
  backgroundChoices,
  changeAction,
  changeChannel,
  channelChoices,
  patchBinding,
  resetToDefaults,
} from './bindingsEditorModel';
import { isChannelId, type ChannelId } from './channels';
import { captureKey } from '../shortcuts/shortcutsDialogModel';
import { keyLabel } from '../shortcuts/shortcuts';

export interface MixerBindingsEditorProps {
  bindings: readonly MixerBinding[];
  onChange(bindings: MixerBinding[]): void;
  // The studio's shortcuts as edited beside this list (their keys are the studio's).
  studio: readonly StudioShortcutKey[];
  // The callers shown in the console, and the channels' display names.
  callers: readonly number[];
  channelName(channel: ChannelId): string;
  // True while a row listens for its key (the dialog's save waits).
  onListening(listening: boolean): void;
}

const percent = (v: number | undefined, fallback: number) => Math.round((v ?? fallback) * 100);
const clampMs = (v: number) => (Number.isFinite(v) ? Math.min(10_000, Math.max(0, Math.round(v / 50) * 50)) : 0);
const clampLevel = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) / 100 : 0);

export function MixerBindingsEditor(props: MixerBindingsEditorProps) {
  const { t } = useUiLanguage();
  const [listening, setListening] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const list = props.bindings;
  const latest = { props, list };

  const change = (next: MixerBinding[]) => {
    setError(null);
    props.onChange(next);
  };
  const update = (index: number, next: MixerBinding) => change(list.map((b, i) => (i === index ? next : b)));

  const listen = (index: number | null) => {
    setListening(index);
    props.onListening(index !== null);
  };

  useEffect(() => {
    if (listening === null) return;
    const onKey = (e: KeyboardEvent) => {
      const captured = captureKey(e);
      e.preventDefault();
      e.stopPropagation();
      if (captured.kind === 'ignore') return;
      if (captured.kind === 'cancel') {
        listen(null);
        return;
      }
      if (captured.kind === 'windows') {
        setError(WINDOWS_COMBO_TEXT);
        listen(null);
        return;
      }
      const { props: p, list: l } = latest;
      const result = assignKey(l, listening, captured.combo, p.studio);
      listen(null);
      if ('error' in result) setError(result.error);
      else change(result.bindings);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listening, list, props.studio]);
  useEffect(() => () => props.onListening(false), []); // eslint-disable-line react-hooks/exhaustive-deps

  const add = (kind: 'duck' | 'scene') => {
    const result = addBinding(kind, list, props.studio, crypto.randomUUID());
    if ('error' in result) setError(result.error);
    else change(result.bindings);
  };
  const resetAll = () => {
    const result = resetToDefaults(props.studio);
    if ('error' in result) setError(result.error);
    else change(result.bindings);
  };
  const channelOption = (c: ChannelId) => (
    <option key={c} value={c}>
      {props.channelName(c)}
    </option>
  );

  return (
    <div className="mixer-bindings-editor" data-mixer-bindings-editor>
      <p className="mixer-bindings-hint">{t('До восьми клавиш микшера. Они не могут совпадать с клавишами студии.')}</p>
      <ul className="mixer-bindings-list">
        {list.map((b, index) => {
          const label = keyLabel(b, t);
          return (
            <li key={b.id} className="mixer-binding-row" data-binding={b.id}>
              <label>
                <span>{t('Действие')}</span>
                <select
                  value={b.action}
                  onChange={(e) => update(index, changeAction(b, e.target.value as BindingAction))}
                >
                  {ACTION_LABELS.map(([value, text]) => (
                    <option key={value} value={value}>
                      {t(text)}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                <span>{t('Канал')}</span>
                <select
                  value={b.channel}
                  onChange={(e) => isChannelId(e.target.value) && update(index, changeChannel(b, e.target.value))}
                >
                  {channelChoices(b.action, props.callers, b.channel).map(channelOption)}
                </select>
              </label>
              <div className="mixer-binding-key">
                <span>{t('Комбинация')}</span>
                <button
                  type="button"
                  className={`studio-shortcut-entry${listening === index ? ' listening' : ''}`}
                  aria-pressed={listening === index}
                  title={combinationLabel(b)}
                  onClick={() => listen(listening === index ? null : index)}
                >
                  {listening === index ? t('Нажмите сочетание…') : label}
                </button>
              </div>
              <div className="mixer-binding-buttons">
                <button
                  type="button"
                  className="icon-button"
                  title={t('Сбросить комбинацию {0}', { 0: label })}
                  aria-label={t('Сбросить комбинацию {0}', { 0: label })}
                  onClick={() => {
                    const result = resetBinding(b, index, list, props.studio);
                    if (result.error) setError(result.error);
                    else update(index, result.binding);
                  }}
                >
                  <RotateCcw size={14} />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={t('Удалить комбинацию {0}', { 0: label })}
                  aria-label={t('Удалить комбинацию {0}', { 0: label })}
                  onClick={() => change(list.filter((_, i) => i !== index))}
                >
                  <Trash2 size={14} />
                </button>
              </div>
              <div className="mixer-binding-params">
                {b.action === 'scene' && (
                  <>
                    <label>
                      <span>{t('Как нажимать')}</span>
                      <select
                        value={b.mode ?? 'toggle'}
                        onChange={(e) => update(index, patchBinding(b, { mode: e.target.value as SceneMode }))}
                      >
                        {MODE_LABELS.map(([value, text]) => (
                          <option key={value} value={value}>
                            {t(text)}
                          </option>
                        ))}
                      </select>
                    </label>
                    <label>
                      <span>{t('Фоновый канал')}</span>
                      <select
                        value={b.background ?? ''}
                        onChange={(e) =>
                          update(
                            index,
                            patchBinding(b, { background: isChannelId(e.target.value) ? e.target.value : undefined }),
                          )
                        }
                      >
                        <option value="">{t('Без связки')}</option>
                        {backgroundChoices(b.channel, props.callers).map(channelOption)}
                      </select>
                    </label>
                    <label>
                      <span>{t('Основной уровень, %')}</span>
                      <input
                        type="number"
                        min={0}
                        max={100}
                        step={1}
                        value={percent(b.voiceLevel, 1)}
                        onChange={(e) =>
                          update(index, patchBinding(b, { voiceLevel: clampLevel(e.target.valueAsNumber) }))
                        }
                      />
                    </label>
                  </>
                )}
                {(b.action === 'talk' || b.action === 'duck' || b.action === 'scene') && (
                  <>
                    <label>
                      <span>{t(b.action === 'talk' ? 'Эфир на фоне речи' : 'Оставить громкость')}, %</span>
                      <input
                        type="number"
                        min={0}
                        max={100}
                        step={1}
                        value={percent(b.level, 0.25)}
                        onChange={(e) => update(index, patchBinding(b, { level: clampLevel(e.target.valueAsNumber) }))}
                      />
                    </label>
                    <label>
                      <span>{t('Плавно при нажатии, мс')}</span>
                      <input
                        type="number"
                        min={0}
                        max={10_000}
                        step={50}
                        value={b.attackMs}
                        onChange={(e) => update(index, patchBinding(b, { attackMs: clampMs(e.target.valueAsNumber) }))}
                      />
                    </label>
                    <label>
                      <span>{t('Плавно при отпускании, мс')}</span>
                      <input
                        type="number"
                        min={0}
                        max={10_000}
                        step={50}
                        value={b.releaseMs}
                        onChange={(e) => update(index, patchBinding(b, { releaseMs: clampMs(e.target.valueAsNumber) }))}
                      />
                    </label>
                  </>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {error && (
        <div role="alert" className="shortcuts-error">
          {t(error)}
        </div>
      )}
      <div className="mixer-bindings-actions">
        <button type="button" disabled={list.length >= MAX_BINDINGS} onClick={() => add('duck')}>
          {`${t('Добавить ·')} ${list.length}/${MAX_BINDINGS}`}
        </button>
        <button type="button" disabled={list.length >= MAX_BINDINGS} onClick={() => add('scene')}>
          {t('Связка «Эфир + MIC»')}
        </button>
        <button type="button" onClick={resetAll}>
          {t('Сбросить клавиши микшера')}
        </button>
      </div>
    </div>
  );
}
