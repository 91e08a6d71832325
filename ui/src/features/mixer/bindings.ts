// The mixer's keyboard bindings: the record, the key-code rule shared with the studio's shortcuts, the
// checks, the bindings in force beside the studio's shortcuts, tokens, reset and free combinations.
// Contract: MixerBinding, BindingAction, SceneMode, KeyPress, StudioShortcutKey, DEFAULT_BINDINGS,
// MAX_BINDINGS, keyCodeError, combinationLabel, validateMixerBinding, effectiveBindings, bindingMatches,
// sceneToken, resetBinding, freeCombination, isKeyPress.
import { isChannelId, type ChannelId } from './channels';

export type BindingAction = 'talk' | 'duck' | 'mute' | 'gainUp' | 'gainDown' | 'scene';
export type SceneMode = 'hold' | 'toggle' | 'on' | 'off';

export interface MixerBinding {
  id: string;
  channel: ChannelId;
  action: BindingAction;
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  level: number;
  attackMs: number;
  releaseMs: number;
  mode?: SceneMode;
  background?: ChannelId;
  voiceLevel?: number;
}

export interface KeyPress {
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  repeat: boolean;
}

// What the mixer needs of a studio shortcut (the studio's shortcut records carry more).
export interface StudioShortcutKey {
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  enabled: boolean;
}

export const MAX_BINDINGS = 8;
export const BINDING_ACTIONS: readonly BindingAction[] = ['talk', 'duck', 'mute', 'gainUp', 'gainDown', 'scene'];

export const DEFAULT_BINDINGS: readonly MixerBinding[] = Object.freeze([
  {
    id: 'host-talk',
    channel: 'host',
    action: 'talk',
    code: 'KeyM',
    ctrl: true,
    alt: false,
    shift: true,
    level: 0.25,
    attackMs: 350,
    releaseMs: 650,
  },
  {
    id: 'music-duck',
    channel: 'music',
    action: 'duck',
    code: 'KeyD',
    ctrl: true,
    alt: false,
    shift: true,
    level: 0.25,
    attackMs: 350,
    releaseMs: 650,
  },
] satisfies MixerBinding[]);

export const KEY_CODE_TEXT =
  'Выберите букву, цифру, F1–F24, пробел, стрелку или клавишу навигации. Enter, Tab и Esc оставлены элементам управления.';
export const RESERVED_TEXT = 'Эта комбинация зарезервирована Windows.';
export const STUDIO_COLLISION_TEXT =
  'Эта комбинация уже используется студией. Измените её во вкладке «Студия» или выберите другую.';
export const TALK_CHANNEL_TEXT = 'Режим разговора доступен ведущему и звонящим.';
export const SAME_BACKGROUND_TEXT = 'Основной и фоновый каналы должны отличаться.';
export const MASTER_BACKGROUND_TEXT = 'Мастер приглушает весь микс, включая голос. Выберите отдельный фоновый канал.';
export const DUPLICATE_TEXT = 'Эта комбинация назначена другому действию.';
export const NO_FREE_COMBINATION_TEXT = 'Свободная комбинация не найдена. Сначала освободите одну из клавиш.';

const NAV_CODES = new Set([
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

export function isAcceptedCode(code: unknown): boolean {
  if (typeof code !== 'string') return false;
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^Numpad[0-9]$/.test(code)) return true;
  const f = /^F([1-9][0-9]?)$/.exec(code);
  if (f) return Number(f[1]) >= 1 && Number(f[1]) <= 24;
  return NAV_CODES.has(code);
}

// The key-code rule: an error text, or null.
export function keyCodeError(key: { code: unknown; ctrl: unknown; alt: unknown; shift: unknown }): string | null {
  if (!isAcceptedCode(key.code) || typeof key.ctrl !== 'boolean' || typeof key.alt !== 'boolean') return KEY_CODE_TEXT;
  if (typeof key.shift !== 'boolean') return KEY_CODE_TEXT;
  if (key.alt && !key.ctrl && (key.code === 'F4' || key.code === 'Space')) return RESERVED_TEXT;
  if (key.ctrl && key.alt && key.code === 'Delete') return RESERVED_TEXT;
  return null;
}

export function combinationLabel(key: { code: string; ctrl: boolean; alt: boolean; shift: boolean }): string {
  const parts: string[] = [];
  if (key.ctrl) parts.push('Ctrl');
  if (key.alt) parts.push('Alt');
  if (key.shift) parts.push('Shift');
  parts.push(key.code.replace(/^(Key|Digit)/, ''));
  return parts.join('+');
}

const sameKey = (a: { code: string; ctrl: boolean; alt: boolean; shift: boolean }, b: typeof a) =>
  a.code === b.code && a.ctrl === b.ctrl && a.alt === b.alt && a.shift === b.shift;

export function validateMixerBinding(
  binding: MixerBinding,
  others: readonly MixerBinding[] = DEFAULT_BINDINGS,
  studio: readonly StudioShortcutKey[] = [],
): string | null {
  const keyError = keyCodeError(binding);
  if (keyError) return keyError;
  if (studio.some((s) => s.enabled && sameKey(s, binding))) return STUDIO_COLLISION_TEXT;
  if (binding.action === 'talk' && binding.channel !== 'host' && !binding.channel.startsWith('caller:'))
    return TALK_CHANNEL_TEXT;
  if (binding.action === 'scene' && binding.background !== undefined) {
    if (binding.background === binding.channel) return SAME_BACKGROUND_TEXT;
    if (binding.background === 'master') return MASTER_BACKGROUND_TEXT;
  }
  const label = combinationLabel(binding);
  if (others.some((o) => o.id !== binding.id && combinationLabel(o) === label)) return DUPLICATE_TEXT;
  return null;
}

// The stored bindings minus those whose key is an enabled studio shortcut's.
export function effectiveBindings(
  bindings: readonly MixerBinding[],
  studio: readonly StudioShortcutKey[],
): MixerBinding[] {
  return bindings.filter((b) => !studio.some((s) => s.enabled && sameKey(s, b)));
}

export const bindingMatches = (b: MixerBinding, k: KeyPress): boolean => !k.meta && sameKey(b, k);

// The slot of a channel among the scene tokens: music 0, host 1, master 2, caller n: n + 3; tokens 8..26.
export function sceneToken(channel: ChannelId): number {
  if (channel === 'music') return 8;
  if (channel === 'host') return 9;
  if (channel === 'master') return 10;
  return 8 + 3 + Number(channel.slice(7));
}

// A default binding comes back as it was; any other keeps its action and channel on F13 + position.
export function resetBinding(
  binding: MixerBinding,
  position: number,
  all: readonly MixerBinding[],
  studio: readonly StudioShortcutKey[],
): { binding: MixerBinding; error: string | null } {
  const preset = DEFAULT_BINDINGS.find((d) => d.id === binding.id);
  const next: MixerBinding = preset
    ? { ...preset }
    : {
        ...binding,
        code: `F${13 + position}`,
        ctrl: false,
        alt: false,
        shift: false,
        level: 0.25,
        attackMs: 350,
        releaseMs: 650,
      };
  const error = validateMixerBinding(
    next,
    all.filter((b) => b.id !== binding.id),
    studio,
  );
  return error ? { binding, error } : { binding: next, error: null };
}

type Combination = Pick<MixerBinding, 'code' | 'ctrl' | 'alt' | 'shift'>;

// The first free combination: Ctrl+Shift+T (scenes only), F13..F24, then Ctrl+Alt+Shift with A..Z.
export function freeCombination(
  forScene: boolean,
  all: readonly MixerBinding[],
  studio: readonly StudioShortcutKey[],
): Combination | null {
  const candidates: Combination[] = [];
  if (forScene) candidates.push({ code: 'KeyT', ctrl: true, alt: false, shift: true });
  for (let f = 13; f <= 24; f += 1) candidates.push({ code: `F${f}`, ctrl: false, alt: false, shift: false });
  for (let c = 65; c <= 90; c += 1)
    candidates.push({ code: `Key${String.fromCharCode(c)}`, ctrl: true, alt: true, shift: true });
  const taken = new Set(all.map(combinationLabel));
  return (
    candidates.find((c) => !taken.has(combinationLabel(c)) && !studio.some((s) => s.enabled && sameKey(s, c))) ?? null
  );
}

export function isKeyPress(v: unknown): v is KeyPress {
  if (typeof v !== 'object' || v === null) return false;
  const k = v as Record<string, unknown>;
  return (
    typeof k.code === 'string' &&
    isAcceptedCode(k.code) &&
    ['ctrl', 'alt', 'shift', 'meta', 'repeat'].every((f) => typeof k[f] === 'boolean')
  );
}

export { isChannelId };
