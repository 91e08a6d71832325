// The studio's keyboard shortcuts: the table of actions with their default keys, the stored bindings
// with their reader, validation against each other and the mixer's talk keys, labels, and the match of
// a key event by its physical code (so the keyboard layout does not matter).
// Contract: KeyCombo, ShortcutBinding, ShortcutRow, StudioAction, CartAction, CART_ACTIONS, SHORTCUT_ROWS, SHORTCUTS_KEY,
// ALLOWED_CODES, isAllowedCode, keyLabel, comboKey, validateCombo, validateBinding, defaultBindings,
// readShortcutBindings, serializeShortcutBindings, resetBinding, mixerBindingsWithoutConflicts,
// shortcutLabel, matchBinding, KeyEventLike, isShortcutIgnoredTarget, physicalCode.

export interface KeyCombo {
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
}

// The pads' keys F1 to F24: a closed set, so that every action of the table is a known name.
type CartNumber =
  1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 20 | 21 | 22 | 23 | 24;
export type CartAction = `cart:F${CartNumber}`;
export const CART_ACTIONS: readonly CartAction[] = Array.from({ length: 24 }, (_, i) => `cart:F${i + 1}` as CartAction);

export type StudioAction =
  | 'togglePlayback'
  | 'toggleMicrophone'
  | 'openLiveSettings'
  | 'toggleRecording'
  | 'nextTrack'
  | 'removeSelected'
  | 'moveUp'
  | 'moveDown'
  | 'saveProject'
  | 'undo'
  | 'redo'
  | 'toggleMixer'
  | CartAction;

export interface ShortcutBinding extends KeyCombo {
  id: string;
  action: StudioAction;
  enabled: boolean;
}

export interface ShortcutRow {
  id: string;
  action: StudioAction;
  title: string;
  group: string;
  description: string;
  defaults: KeyCombo;
  enabledByDefault: boolean;
}

export const SHORTCUTS_KEY = 'vlvc-studio-shortcuts-v022';

const combo = (code: string, ctrl = false, shift = false, alt = false): KeyCombo => ({ code, ctrl, alt, shift });

const CART_DESCRIPTION =
  'Запустить или остановить назначенный пад. Для дополнительных падов 13–24 включите удобную комбинацию; перестановка не меняет назначение.';

const row = (
  id: string,
  action: StudioAction,
  title: string,
  group: string,
  defaults: KeyCombo,
  description = '',
  enabledByDefault = true,
): ShortcutRow => ({ id, action, title, group, description, defaults, enabledByDefault });

export const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  row(
    'playback',
    'togglePlayback',
    'Воспроизведение / пауза',
    'Эфир',
    combo('Space'),
    'Управление эфирным плейлистом; не включает подключение LIVE.',
  ),
  row(
    'microphone',
    'toggleMicrophone',
    'Открыть / закрыть микрофон',
    'Эфир',
    combo('KeyM', true),
    'Переключатель; для разговора с удержанием используйте вкладку «Микшер».',
  ),
  row(
    'live-settings',
    'openLiveSettings',
    'Настройки эфира',
    'Эфир',
    combo('KeyL', true),
    'Только открывает окно; сам по себе эфир не запускает.',
  ),
  row('recording', 'toggleRecording', 'Начать / остановить запись', 'Эфир', combo('KeyR', true, true)),
  row('next-track', 'nextTrack', 'Следующая строка плейлиста', 'Плейлист', combo('ArrowRight', true)),
  row(
    'remove-track',
    'removeSelected',
    'Удалить выбранную строку',
    'Плейлист',
    combo('Delete'),
    'Удаляет строку плейлиста, не аудиофайл с диска.',
  ),
  row('move-up', 'moveUp', 'Переместить строку выше', 'Плейлист', combo('ArrowUp', true)),
  row('move-down', 'moveDown', 'Переместить строку ниже', 'Плейлист', combo('ArrowDown', true)),
  row('save-project', 'saveProject', 'Сохранить проект', 'Проект', combo('KeyS', true)),
  row('undo', 'undo', 'Отменить изменение', 'Проект', combo('KeyZ', true)),
  row('redo', 'redo', 'Повторить изменение', 'Проект', combo('KeyY', true)),
  row('redo-alternative', 'redo', 'Повторить изменение — дополнительная клавиша', 'Проект', combo('KeyZ', true, true)),
  row(
    'mixer-panel',
    'toggleMixer',
    'Показать / скрыть микшер',
    'Эфир',
    combo('KeyX', true, true),
    'Не выключает каналы и не останавливает звук.',
  ),
  ...Array.from({ length: 24 }, (_, i) =>
    row(`cart-${i + 1}`, CART_ACTIONS[i], `Джингл ${i + 1}`, 'Джинглы', combo(`F${i + 1}`), CART_DESCRIPTION, i < 12),
  ),
];

const ROW_BY_ID = new Map(SHORTCUT_ROWS.map((r) => [r.id, r]));

export const ALLOWED_CODES: ReadonlySet<string> = new Set([
  ...Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
  ...Array.from({ length: 10 }, (_, i) => `Digit${i}`),
  ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
  ...Array.from({ length: 24 }, (_, i) => `F${i + 1}`),
  'Space',
  'Delete',
  'Insert',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
]);

export function isAllowedCode(code: unknown): boolean {
  return typeof code === 'string' && ALLOWED_CODES.has(code);
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  Space: 'Пробел',
  Delete: 'Delete',
  Insert: 'Insert',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
};

// The label of a combination; `translateText` turns the key's own name ("Пробел") into the interface
// language.
export function keyLabel(c: KeyCombo, translateText: (text: string) => string = (s) => s): string {
  const key =
    c.code in KEY_NAMES
      ? c.code === 'Space'
        ? translateText(KEY_NAMES.Space)
        : KEY_NAMES[c.code]
      : c.code.replace(/^(Key|Digit)/, '').replace(/^Numpad/, 'Num ');
  return [c.ctrl && 'Ctrl', c.alt && 'Alt', c.shift && 'Shift', key].filter(Boolean).join('+');
}

export function comboKey(c: KeyCombo): string {
  return `${c.ctrl ? 'C' : ''}${c.alt ? 'A' : ''}${c.shift ? 'S' : ''}:${c.code}`;
}

export const INVALID_KEY =
  'Выберите букву, цифру, F1–F24, пробел, стрелку или клавишу навигации. Enter, Tab и Esc оставлены элементам управления.';
export const RESERVED_KEY = 'Эта комбинация зарезервирована Windows.';

export function validateCombo(c: unknown): string | null {
  const v = (typeof c === 'object' && c !== null ? c : {}) as Record<string, unknown>;
  if (!isAllowedCode(v.code) || ![v.ctrl, v.alt, v.shift].every((f) => typeof f === 'boolean')) return INVALID_KEY;
  const k = v as unknown as KeyCombo;
  if (k.alt && !k.ctrl && (k.code === 'F4' || k.code === 'Space')) return RESERVED_KEY;
  if (k.ctrl && k.alt && k.code === 'Delete') return RESERVED_KEY;
  return null;
}

export interface MixerKey extends KeyCombo {
  id?: string;
}

export function validateBinding(
  binding: ShortcutBinding,
  bindings: readonly ShortcutBinding[],
  mixerBindings: readonly MixerKey[],
): { text: string; values?: Record<string, string> } | null {
  const tableRow = ROW_BY_ID.get(binding.id);
  if (!tableRow || tableRow.action !== binding.action) return { text: 'Неизвестное действие студии.' };
  const comboError = validateCombo(binding);
  if (comboError) return { text: comboError };
  if (!binding.enabled) return null;
  const key = comboKey(binding);
  const other = bindings.find((b) => b.id !== binding.id && b.enabled && comboKey(b) === key);
  if (other) return { text: 'Эта комбинация уже назначена: {0}.', values: { 0: ROW_BY_ID.get(other.id)?.title ?? '' } };
  if (mixerBindings.some((m) => comboKey(m) === key))
    return { text: 'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.' };
  return null;
}

const fromRow = (r: ShortcutRow): ShortcutBinding => ({
  id: r.id,
  action: r.action,
  enabled: r.enabledByDefault,
  ...r.defaults,
});

export function defaultBindings(): ShortcutBinding[] {
  return SHORTCUT_ROWS.map(fromRow);
}

export function readShortcutBindings(text: string | null): ShortcutBinding[] {
  let parsed: unknown = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    return defaultBindings();
  }
  const p = parsed as { version?: unknown; bindings?: unknown } | null;
  if (!p || typeof p !== 'object' || p.version !== 1 || !Array.isArray(p.bindings)) return defaultBindings();
  const stored = new Map<string, Record<string, unknown>>();
  for (const item of p.bindings.slice(0, 64)) {
    if (typeof item !== 'object' || item === null || typeof (item as { id?: unknown }).id !== 'string') continue;
    const id = (item as { id: string }).id;
    if (!stored.has(id)) stored.set(id, item as Record<string, unknown>);
  }
  const out = SHORTCUT_ROWS.map((r): ShortcutBinding => {
    const s = stored.get(r.id);
    if (!s) return fromRow(r);
    if (validateCombo(s) !== null) return { ...fromRow(r), enabled: false };
    const c = s as unknown as KeyCombo;
    return {
      id: r.id,
      action: r.action,
      enabled: s.enabled === true,
      code: c.code,
      ctrl: c.ctrl,
      alt: c.alt,
      shift: c.shift,
    };
  });
  const taken = new Set<string>();
  return out.map((b) => {
    if (!b.enabled) return b;
    const key = comboKey(b);
    if (taken.has(key)) return { ...b, enabled: false };
    taken.add(key);
    return b;
  });
}

export function serializeShortcutBindings(bindings: readonly ShortcutBinding[]): string {
  return JSON.stringify({
    version: 1,
    bindings: bindings.map(({ id, action, enabled, code, ctrl, alt, shift }) => ({
      id,
      action,
      enabled,
      code,
      ctrl,
      alt,
      shift,
    })),
  });
}

export function resetBinding(
  id: string,
  bindings: readonly ShortcutBinding[],
  mixerBindings: readonly MixerKey[],
): { binding: ShortcutBinding } | { error: { text: string; values?: Record<string, string> } } {
  const r = ROW_BY_ID.get(id);
  if (!r) return { error: { text: 'Неизвестное действие.' } };
  const current = bindings.find((b) => b.id === id);
  const binding: ShortcutBinding = { ...fromRow(r), enabled: current?.enabled ?? r.enabledByDefault };
  const error = validateBinding(binding, bindings, mixerBindings);
  return error ? { error } : { binding };
}

export function mixerBindingsWithoutConflicts<T extends KeyCombo>(
  mixerBindings: readonly T[],
  studioBindings: readonly ShortcutBinding[],
): T[] {
  const used = new Set(studioBindings.filter((b) => b.enabled).map(comboKey));
  return mixerBindings.filter((m) => !used.has(comboKey(m)));
}

export function shortcutLabel(
  action: StudioAction,
  bindings: readonly ShortcutBinding[],
  translateText: (text: string) => string = (s) => s,
): string {
  const b = bindings.find((x) => x.action === action && x.enabled);
  return b ? keyLabel(b, translateText) : translateText('Не назначено');
}

export interface KeyEventLike {
  code: string;
  key?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The physical code of a key event. Under X11 the web view reports F13 to F20 with the code "Unidentified"
// and the key "F13"…"F20" (F21 to F24 arrive with both unidentified and cannot be told apart), so the key
// name stands in for the code there.
export function physicalCode(event: { code: string; key?: string }): string {
  if (event.code === 'Unidentified' && typeof event.key === 'string' && /^F(1[3-9]|2[0-4])$/.test(event.key))
    return event.key;
  return event.code;
}

export function matchBinding(event: KeyEventLike, bindings: readonly ShortcutBinding[]): ShortcutBinding | null {
  if (event.metaKey) return null;
  const code = physicalCode(event);
  return (
    bindings.find(
      (b) =>
        b.enabled &&
        b.code === code &&
        b.ctrl === event.ctrlKey &&
        b.alt === event.altKey &&
        b.shift === event.shiftKey,
    ) ?? null
  );
}

// Targets where a key belongs to the control itself: text fields, lists, editable content, sliders,
// splitters, the pre-listen panel and the shortcuts editor; Space and Enter on a button press it.
export function isShortcutIgnoredTarget(target: EventTarget | null, code: string): boolean {
  if (!(target instanceof Element)) return false;
  if (
    target.closest(
      'input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="slider"], [role="separator"], [data-prelisten-panel], [data-shortcuts-editor]',
    )
  )
    return true;
  return (code === 'Space' || code === 'Enter' || code === 'NumpadEnter') && target.closest('button') !== null;
}
