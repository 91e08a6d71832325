// What the mixer bindings editor does with its copy of the bindings: adding a duck key or a scene on
// the first free combination, a new key for one row with its checks, changing a row's action or channel
// (talk stays on the host and callers), the channel lists a row offers, and the reset to the defaults.
// Contract: ACTION_LABELS, MODE_LABELS, addBinding, assignKey, changeAction, changeChannel, patchBinding,
// channelChoices, backgroundChoices, resetToDefaults, WINDOWS_COMBO_TEXT.
import {
  DEFAULT_BINDINGS,
  MAX_BINDINGS,
  NO_FREE_COMBINATION_TEXT,
  freeCombination,
  validateMixerBinding,
  type BindingAction,
  type MixerBinding,
  type SceneMode,
  type StudioShortcutKey,
} from './bindings';
import { callerChannel, type ChannelId } from './channels';

export const WINDOWS_COMBO_TEXT = 'Комбинации с клавишей Windows не используются.';

export const ACTION_LABELS: readonly [BindingAction, string][] = [
  ['scene', 'Канал / связка — плавно'],
  ['talk', 'Разговор — удерживать'],
  ['duck', 'Приглушить — удерживать'],
  ['mute', 'MUTE — переключить'],
  ['gainUp', 'Громкость +5%'],
  ['gainDown', 'Громкость −5%'],
];

export const MODE_LABELS: readonly [SceneMode, string][] = [
  ['toggle', 'Нажатие: включить / выключить'],
  ['hold', 'Работает, пока держу'],
  ['on', 'Только включить'],
  ['off', 'Только выключить'],
];

type Change = { bindings: MixerBinding[] } | { error: string };

// A duck binding on the music, or the scene "Эфир + MIC" (host over ducked music), on the first free key.
export function addBinding(
  kind: 'duck' | 'scene',
  all: readonly MixerBinding[],
  studio: readonly StudioShortcutKey[],
  id: string,
): Change {
  if (all.length >= MAX_BINDINGS) return { bindings: [...all] };
  const combo = freeCombination(kind === 'scene', all, studio);
  if (!combo) return { error: NO_FREE_COMBINATION_TEXT };
  const base = { id, level: 0.25, attackMs: 350, releaseMs: 650, ...combo };
  const binding: MixerBinding =
    kind === 'scene'
      ? { ...base, action: 'scene', channel: 'host', mode: 'toggle', background: 'music', voiceLevel: 1 }
      : { ...base, action: 'duck', channel: 'music' };
  return { bindings: [...all, binding] };
}

// A captured key for the row at `index`; an error keeps the old one.
export function assignKey(
  all: readonly MixerBinding[],
  index: number,
  combo: Pick<MixerBinding, 'code' | 'ctrl' | 'alt' | 'shift'>,
  studio: readonly StudioShortcutKey[],
): Change {
  const current = all[index];
  if (!current) return { bindings: [...all] };
  const next = { ...current, ...combo };
  const error = validateMixerBinding(next, all, studio);
  return error ? { error } : { bindings: all.map((b, i) => (i === index ? next : b)) };
}

// Scene fields exist on scene rows only; switching to talk on the music or the master moves it to the host.
export function changeAction(binding: MixerBinding, action: BindingAction): MixerBinding {
  const { mode, background, voiceLevel, ...rest } = binding;
  const next: MixerBinding = { ...rest, action };
  if (action === 'talk' && (next.channel === 'music' || next.channel === 'master')) next.channel = 'host';
  if (action === 'scene') {
    next.mode = mode ?? 'toggle';
    next.voiceLevel = voiceLevel ?? 1;
    if (background !== undefined && background !== next.channel) next.background = background;
  }
  return next;
}

export function changeChannel(binding: MixerBinding, channel: ChannelId): MixerBinding {
  const next = { ...binding, channel };
  if (next.background === channel) delete next.background;
  return next;
}

export function patchBinding(binding: MixerBinding, patch: Partial<MixerBinding>): MixerBinding {
  const next = { ...binding, ...patch };
  if (patch.background === undefined && 'background' in patch) delete next.background;
  return next;
}

// The channels a row can drive: music, host, master and the shown callers; talk only the host and callers.
export function channelChoices(action: BindingAction, callers: readonly number[], current: ChannelId): ChannelId[] {
  const list: ChannelId[] = action === 'talk' ? ['host'] : ['music', 'host', 'master'];
  for (const c of callers) list.push(callerChannel(c));
  if (!list.includes(current)) list.push(current);
  return list;
}

// A scene's background: any channel but its own and the master.
export function backgroundChoices(channel: ChannelId, callers: readonly number[]): ChannelId[] {
  return channelChoices('scene', callers, channel).filter((c) => c !== channel && c !== 'master');
}

// The two default bindings, when neither collides with an enabled studio shortcut.
export function resetToDefaults(studio: readonly StudioShortcutKey[]): Change {
  const defaults = DEFAULT_BINDINGS.map((b) => ({ ...b }));
  for (const d of defaults) {
    const error = validateMixerBinding(d, defaults, studio);
    if (error) return { error };
  }
  return { bindings: defaults };
}
