// The keyboard shortcuts dialog: the studio's keys (search, enable, capture a new combination by
// physical key, reset), the mixer's talk and duck keys, and the keys that belong to controls. It edits
// copies; nothing is applied before "Сохранить всё", which checks both lists against each other.
// Contract: ShortcutsDialog, ShortcutsDialogProps.
import { useEffect, useRef, useState } from 'react';
import { Keyboard, RotateCcw } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { StudioDialog } from '../../shared/StudioDialog';
import { SHORTCUT_ROWS, keyLabel, type ShortcutBinding } from './shortcuts';
import {
  FIXED_LOCAL_KEYS,
  WINDOWS_KEY_TEXT,
  assignCombo,
  captureKey,
  filterRows,
  resetAllKeys,
  resetRow,
  setEnabled,
  validateAll,
  type ShownText,
} from './shortcutsDialogModel';
import { MixerBindingsEditor } from '../mixer/MixerBindingsEditor';
import type { MixerBinding } from '../mixer/bindings';
import type { ChannelId } from '../mixer/channels';
import './shortcuts.css';

export type ShortcutsTab = 'studio' | 'mixer' | 'controls';

export interface ShortcutsDialogProps {
  tab?: ShortcutsTab;
  studio: readonly ShortcutBinding[];
  mixer: readonly MixerBinding[];
  callers: readonly number[];
  channelName(channel: ChannelId): string;
  onSave(studio: ShortcutBinding[], mixer: MixerBinding[]): void;
  onClose(): void;
}

const TABS: readonly [ShortcutsTab, string][] = [
  ['studio', 'Студия'],
  ['mixer', 'Микшер'],
  ['controls', 'В элементах управления'],
];

export function ShortcutsDialog(props: ShortcutsDialogProps) {
  const { t } = useUiLanguage();
  const [tab, setTab] = useState<ShortcutsTab>(props.tab ?? 'studio');
  const [studio, setStudio] = useState<ShortcutBinding[]>(() => props.studio.map((b) => ({ ...b })));
  const [mixer, setMixer] = useState<MixerBinding[]>(() => props.mixer.map((b) => ({ ...b })));
  const [search, setSearch] = useState('');
  const [waiting, setWaiting] = useState<string | null>(null);
  const [mixerListening, setMixerListening] = useState(false);
  const [error, setError] = useState<ShownText | null>(null);
  const latest = useRef({ studio, mixer });
  latest.current = { studio, mixer };

  const apply = (result: { bindings: ShortcutBinding[] } | { error: ShownText }) => {
    if ('error' in result) setError(result.error);
    else {
      setError(null);
      setStudio(result.bindings);
    }
  };

  // While a row waits, the next key press (in the capture phase, before the dialog's own Escape) is its
  // new combination.
  useEffect(() => {
    if (waiting === null) return;
    const onKey = (e: KeyboardEvent) => {
      const captured = captureKey(e);
      e.preventDefault();
      e.stopPropagation();
      if (captured.kind === 'ignore') return;
      setWaiting(null);
      if (captured.kind === 'cancel') return;
      if (captured.kind === 'windows') {
        setError({ text: WINDOWS_KEY_TEXT });
        return;
      }
      const l = latest.current;
      apply(assignCombo(l.studio, waiting, captured.combo, l.mixer));
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [waiting]);

  const saveAll = () => {
    const problem = validateAll(studio, mixer);
    if (problem) {
      setError(problem);
      return;
    }
    props.onSave(studio, mixer);
  };
  const rows = filterRows(studio, search, t);

  return (
    <StudioDialog
      id="studio-shortcuts"
      className="studio-shortcuts-dialog"
      title={t('Горячие клавиши')}
      subtitle={t('Клавиши работают по физическому положению, раскладка не важна.')}
      icon={<Keyboard size={20} />}
      closable={waiting === null && !mixerListening}
      onClose={props.onClose}
      actions={
        <>
          <button
            type="button"
            className="secondary shortcuts-reset-all"
            onClick={() => {
              const d = resetAllKeys();
              setStudio(d.studio);
              setMixer(d.mixer);
              setWaiting(null);
              setError(null);
            }}
          >
            <RotateCcw size={14} />
            {t('Сбросить все клавиши')}
          </button>
          <span className="dialog-action-spacer" />
          <button type="button" className="secondary" onClick={props.onClose}>
            {t('Отмена')}
          </button>
          <button type="button" className="primary" disabled={waiting !== null || mixerListening} onClick={saveAll}>
            {t('Сохранить всё')}
          </button>
        </>
      }
    >
      <div className="studio-shortcuts-editor" data-shortcuts-editor>
        <div className="studio-shortcuts-tabs" role="tablist">
          {TABS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={tab === value}
              onClick={() => {
                setWaiting(null);
                setError(null);
                setTab(value);
              }}
            >
              {t(label)}
            </button>
          ))}
        </div>
        {error && (
          <div role="alert" className="shortcuts-error">
            {t(error.text, translatedValues(error.values, t))}
          </div>
        )}
        {tab === 'studio' && (
          <div className="shortcuts-studio-tab">
            <input
              type="search"
              autoFocus
              className="shortcuts-search"
              placeholder={t('Найти действие или комбинацию')}
              aria-label={t('Найти действие или комбинацию')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <ul className="shortcuts-list">
              {rows.map(({ row, binding }) => (
                <li key={row.id} className={`shortcut-row${binding.enabled ? '' : ' off'}`} data-shortcut={row.id}>
                  <input
                    type="checkbox"
                    checked={binding.enabled}
                    aria-label={t('Включить: {0}', { 0: t(row.title) })}
                    onChange={(e) => apply(setEnabled(studio, row.id, e.target.checked, mixer))}
                  />
                  <div className="shortcut-text">
                    <strong>{t(row.title)}</strong>
                    <small>
                      {t(row.group)}
                      {row.description && ` · ${t(row.description)}`}
                    </small>
                  </div>
                  <button
                    type="button"
                    className={`studio-shortcut-entry${waiting === row.id ? ' listening' : ''}`}
                    aria-pressed={waiting === row.id}
                    aria-label={t('Изменить клавишу: {0}', { 0: t(row.title) })}
                    onClick={() => {
                      setError(null);
                      setWaiting(waiting === row.id ? null : row.id);
                    }}
                  >
                    {waiting === row.id
                      ? t('Нажмите клавиши…')
                      : binding.code
                        ? keyLabel(binding, t)
                        : t('Не назначено')}
                  </button>
                  <button
                    type="button"
                    className="icon-button shortcut-reset"
                    title={t('Стандарт: {0}', { 0: keyLabel(defaultOf(row.id), t) })}
                    aria-label={t('Стандарт: {0}', { 0: keyLabel(defaultOf(row.id), t) })}
                    onClick={() => apply(resetRow(studio, row.id, mixer))}
                  >
                    <RotateCcw size={14} />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
        {tab === 'mixer' && (
          <MixerBindingsEditor
            bindings={mixer}
            onChange={(next) => {
              setError(null);
              setMixer(next);
            }}
            studio={studio}
            callers={props.callers}
            channelName={props.channelName}
            onListening={setMixerListening}
          />
        )}
        {tab === 'controls' && (
          <table className="shortcuts-fixed">
            <tbody>
              {FIXED_LOCAL_KEYS.map(([where, keys, what]) => (
                <tr key={where + keys}>
                  <th>{t(where)}</th>
                  <td>
                    <kbd>{t(keys)}</kbd>
                  </td>
                  <td>{t(what)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </StudioDialog>
  );
}

// The values of a message are row titles: shown in the interface language too.
function translatedValues(values: Record<string, string> | undefined, t: (text: string) => string) {
  return values && Object.fromEntries(Object.entries(values).map(([k, v]) => [k, t(v)]));
}

function defaultOf(id: string) {
  const row = SHORTCUT_ROWS.find((r) => r.id === id);
  return row ? row.defaults : { code: '', ctrl: false, alt: false, shift: false };
}
