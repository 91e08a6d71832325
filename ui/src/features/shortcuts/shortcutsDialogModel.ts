// What the shortcuts dialog does with its copies of the studio bindings and the mixer bindings: the key
// captured while a row waits, assigning and enabling a row with its checks, the search over the rows,
// the reset of everything, and the check of both lists against each other before they are saved.
// Contract: CapturedKey, captureKey, ShownText, assignCombo, setEnabled, resetRow, filterRows,
// resetAllKeys, validateAll, FIXED_LOCAL_KEYS, WINDOWS_KEY_TEXT.
import {
  SHORTCUT_ROWS,
  keyLabel,
  physicalCode,
  resetBinding,
  validateBinding,
  defaultBindings,
  type KeyCombo,
  type ShortcutBinding,
  type ShortcutRow,
} from './shortcuts';
import { DEFAULT_BINDINGS, validateMixerBinding, type MixerBinding } from '../mixer/bindings';

export const WINDOWS_KEY_TEXT = 'Клавиша Windows зарезервирована системой.';

// A text with its values, as the translator takes it.
export interface ShownText {
  text: string;
  values?: Record<string, string>;
}

export type CapturedKey =
  { kind: 'cancel' } | { kind: 'ignore' } | { kind: 'windows' } | { kind: 'combo'; combo: KeyCombo };

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'CapsLock', 'NumLock', 'ScrollLock', 'Fn']);
const MODIFIER_CODES = /^(Shift|Control|Alt)(Left|Right)$|^(CapsLock|NumLock|ScrollLock|Fn)$/;
const WINDOWS_KEYS = new Set(['Meta', 'OS', 'Super', 'Hyper']);
const WINDOWS_CODES = /^(Meta|OS|Super|Hyper)(Left|Right)?$/;

export interface CaptureEvent {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// One key press while a row waits for its new combination.
export function captureKey(e: CaptureEvent): CapturedKey {
  if (e.key === 'Escape' || e.code === 'Escape') return { kind: 'cancel' };
  if (e.metaKey || WINDOWS_KEYS.has(e.key) || WINDOWS_CODES.test(e.code)) return { kind: 'windows' };
  if (MODIFIER_KEYS.has(e.key) || MODIFIER_CODES.test(e.code)) return { kind: 'ignore' };
  return { kind: 'combo', combo: { code: physicalCode(e), ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey } };
}

type Change = { bindings: ShortcutBinding[] } | { error: ShownText };

const replace = (bindings: readonly ShortcutBinding[], next: ShortcutBinding) =>
  bindings.map((b) => (b.id === next.id ? next : b));

// A captured combination for one row; an error keeps the old one.
export function assignCombo(
  bindings: readonly ShortcutBinding[],
  id: string,
  combo: KeyCombo,
  mixer: readonly MixerBinding[],
): Change {
  const current = bindings.find((b) => b.id === id);
  if (!current) return { error: { text: 'Неизвестное действие студии.' } };
  const next = { ...current, ...combo };
  const error = validateBinding(next, bindings, mixer);
  return error ? { error } : { bindings: replace(bindings, next) };
}

// Switching a row on is checked; switching it off always succeeds.
export function setEnabled(
  bindings: readonly ShortcutBinding[],
  id: string,
  enabled: boolean,
  mixer: readonly MixerBinding[],
): Change {
  const current = bindings.find((b) => b.id === id);
  if (!current) return { error: { text: 'Неизвестное действие студии.' } };
  const next = { ...current, enabled };
  const error = validateBinding(next, bindings, mixer);
  return error ? { error } : { bindings: replace(bindings, next) };
}

export function resetRow(bindings: readonly ShortcutBinding[], id: string, mixer: readonly MixerBinding[]): Change {
  const result = resetBinding(id, bindings, mixer);
  return 'error' in result ? { error: result.error } : { bindings: replace(bindings, result.binding) };
}

// The rows whose translated title, group or key label holds the search text (any case).
export function filterRows(
  bindings: readonly ShortcutBinding[],
  search: string,
  tr: (text: string) => string,
): { row: ShortcutRow; binding: ShortcutBinding }[] {
  const needle = search.trim().toLocaleLowerCase('ru');
  return SHORTCUT_ROWS.flatMap((row) => {
    const binding = bindings.find((b) => b.id === row.id);
    if (!binding) return [];
    if (!needle) return [{ row, binding }];
    const hay = [tr(row.title), tr(row.group), keyLabel(binding, tr)].join('\n').toLocaleLowerCase('ru');
    return hay.includes(needle) ? [{ row, binding }] : [];
  });
}

export function resetAllKeys(): { studio: ShortcutBinding[]; mixer: MixerBinding[] } {
  return { studio: defaultBindings(), mixer: DEFAULT_BINDINGS.map((b) => ({ ...b })) };
}

// Every studio binding against the others and the mixer's, then every mixer binding against the others
// and the studio's: the first error, or null when both lists may be saved.
export function validateAll(studio: readonly ShortcutBinding[], mixer: readonly MixerBinding[]): ShownText | null {
  for (const b of studio) {
    const error = validateBinding(b, studio, mixer);
    if (error) return error;
  }
  for (const m of mixer) {
    const error = validateMixerBinding(m, mixer, studio);
    if (error) return { text: error };
  }
  return null;
}

// The keys that belong to controls (the dialog's third tab): where, which keys, what they do.
export const FIXED_LOCAL_KEYS: readonly [string, string, string][] = [
  ['Редактор перехода', 'Пробел', 'Прослушать переход / остановить (не эфирное воспроизведение)'],
  ['Кнопка в фокусе', 'Пробел / Enter', 'Нажать кнопку'],
  ['Предпрослушивание', 'Esc', 'Закрыть панель'],
  ['Строка медиатеки', 'Enter', 'Добавить в эфирный плейлист'],
  ['Ползунки и разделители', '← → ↑ ↓', 'Изменить значение или размер'],
  ['Все элементы', 'Tab / Shift+Tab', 'Перейти к следующему / предыдущему элементу'],
  ['Ожидание новой комбинации', 'Esc', 'Отменить назначение'],
];
