// Held keys of the mixer bindings: talk (the host microphone or a caller on air while the music ducks),
// duck, mute and gain steps, and scenes (handed to the scene engine). Keys come from the window itself
// ("local") or from the mixer window ("remote"); each origin can be released as a whole.
// Contract: HotkeyEngine, KeyOrigin, TALK_BUSY_TEXT, TALK_CAPTURE_TEXT.
import { callerIndexOf, captureRunning, type ChannelId } from './channels';
import { MAX_BINDINGS, bindingMatches, type KeyPress, type MixerBinding } from './bindings';
import { SerialQueue } from './serialQueue';
import { SceneEngine } from './sceneEngine';
import { errorText, type EngineDeps } from './engineDeps';

export type KeyOrigin = 'local' | 'remote';

export const TALK_BUSY_TEXT =
  'Этот канал уже управляется другой клавишей разговора. Сначала отпустите её или завершите связку.';
export const TALK_CAPTURE_TEXT =
  'Для разговора сначала подключите выбранный источник. Горячая клавиша не запускает захват.';

interface Hold {
  id: string;
  origin: KeyOrigin;
  token: number;
  binding: MixerBinding;
  active: boolean;
  started: boolean;
}

interface TalkLease {
  owned: boolean;
  revision: number;
  holders: Set<string>;
}

export class HotkeyEngine {
  private readonly deps: EngineDeps;
  readonly scenes: SceneEngine;
  private readonly queue = new SerialQueue();
  private readonly holds = new Map<string, Hold>();
  private readonly leases = new Map<ChannelId, TalkLease>();
  private readonly closing = new Set<ChannelId>();
  private readonly overrides = new Map<ChannelId, number>();

  constructor(deps: EngineDeps) {
    this.deps = deps;
    this.scenes = new SceneEngine(deps);
  }

  get heldCount(): number {
    return this.holds.size;
  }

  // True while a key of that code and origin is held down by a binding.
  holdsCode(code: string, origin: KeyOrigin): boolean {
    return this.holds.has(`${origin}:${code}`);
  }

  activeChannels(): ChannelId[] {
    return this.scenes.activeChannels();
  }

  private overrideCount(channel: ChannelId): number {
    return this.overrides.get(channel) ?? 0;
  }

  private talkHeldOn(channel: ChannelId): boolean {
    for (const h of this.holds.values()) if (h.binding.action === 'talk' && h.binding.channel === channel) return true;
    return false;
  }

  keyDown(key: KeyPress, effective: readonly MixerBinding[], origin: KeyOrigin): boolean {
    const position = effective.findIndex((b) => bindingMatches(b, key));
    if (position < 0 || position >= MAX_BINDINGS) return false;
    const binding = effective[position];
    const id = `${origin}:${key.code}`;
    if (key.repeat || this.holds.has(id)) return true;
    const channel = binding.channel;
    if (
      (binding.action === 'talk' && this.scenes.hasSession(channel)) ||
      (binding.action === 'scene' &&
        (this.closing.has(channel) || this.leases.has(channel) || this.talkHeldOn(channel)))
    ) {
      this.deps.onError(TALK_BUSY_TEXT);
      return true;
    }
    const hold: Hold = { id, origin, token: position, binding: { ...binding }, active: true, started: false };
    this.holds.set(id, hold);
    if (binding.action === 'scene') {
      this.scenes.press(hold.binding, id);
      return true;
    }
    void this.queue.run(() => this.pressStep(hold)).catch((e) => this.deps.onError(errorText(e)));
    return true;
  }

  keyUp(key: Pick<KeyPress, 'code'>, origin: KeyOrigin): boolean {
    const id = `${origin}:${key.code}`;
    const hold = this.holds.get(id);
    if (!hold) return false;
    this.releaseHold(hold);
    return true;
  }

  private releaseHold(hold: Hold): void {
    hold.active = false;
    this.holds.delete(hold.id);
    if (hold.binding.action === 'scene') {
      this.scenes.release(hold.id);
      return;
    }
    void this.queue.run(() => this.releaseStep(hold)).catch((e) => this.deps.onError(errorText(e)));
  }

  async releaseOrigin(origin: KeyOrigin): Promise<void> {
    for (const hold of [...this.holds.values()]) if (hold.origin === origin) this.releaseHold(hold);
    this.scenes.releaseOrigin(origin);
    await Promise.all([this.queue.idle(), this.scenes.idle()]);
  }

  async releaseAll(): Promise<void> {
    for (const hold of [...this.holds.values()]) this.releaseHold(hold);
    await Promise.all([this.queue.idle(), this.scenes.releaseAll()]);
  }

  manualOverride(channel: ChannelId): void {
    this.overrides.set(channel, this.overrideCount(channel) + 1);
    this.scenes.manualOverride(channel);
  }

  idle(): Promise<void> {
    return Promise.all([this.queue.idle(), this.scenes.idle()]).then(() => undefined);
  }

  private action(channel: ChannelId, token: number, active: boolean, level: number, fadeMs: number) {
    return this.deps.command('mixer_set_action', { channel, token, active, level, fadeMs });
  }

  private async pressStep(hold: Hold): Promise<void> {
    if (!hold.active) return;
    const b = hold.binding;
    const channel = b.channel;
    if (b.action === 'mute' || b.action === 'gainUp' || b.action === 'gainDown') {
      const status = this.deps.status();
      const index = callerIndexOf(channel);
      const settings =
        index !== null ? status.channels[index].config.settings : status[channel as 'music' | 'host' | 'master'];
      const patch =
        b.action === 'mute'
          ? { muted: !settings.muted }
          : { gain: Math.min(2, Math.max(0, settings.gain + (b.action === 'gainUp' ? 0.05 : -0.05))) };
      this.manualOverride(channel);
      await this.deps.command('mixer_update_channel', { channel, patch });
      return;
    }
    if (b.action === 'duck') {
      hold.started = true;
      await this.action(channel, hold.token, true, b.level, b.attackMs);
      return;
    }
    // talk
    const index = callerIndexOf(channel);
    if (index !== null && !captureRunning(this.deps.status().channels[index])) {
      this.deps.onError(TALK_CAPTURE_TEXT);
      return;
    }
    let lease = this.leases.get(channel);
    if (!lease) {
      const owned =
        index === null ? !(await this.deps.microphoneActive()) : !this.deps.status().channels[index].config.onAir;
      lease = { owned, revision: this.overrideCount(channel), holders: new Set() };
      this.leases.set(channel, lease);
    }
    lease.holders.add(hold.id);
    hold.started = true;
    await this.action('music', hold.token, true, b.level, b.attackMs);
    if (lease.owned && lease.holders.size === 1) {
      if (index === null) await this.deps.switchMicrophone(true);
      else if (captureRunning(this.deps.status().channels[index]))
        await this.deps.command('mixer_set_caller_on_air', { index, active: true });
    }
  }

  private async releaseStep(hold: Hold): Promise<void> {
    if (!hold.started) return;
    const b = hold.binding;
    const channel = b.channel;
    if (b.action !== 'talk') {
      await this.action(channel, hold.token, false, 1, b.releaseMs);
      return;
    }
    // The music's release is asked for just before the voice goes: closed first, the voice would leave
    // the ducked music alone on the air for as long as the close takes. The close does not wait for the
    // release's answer, so that a busy studio closes the microphone no later than before.
    const released = this.action('music', hold.token, false, 1, b.releaseMs);
    released.catch(() => undefined); // answered below
    try {
      const lease = this.leases.get(channel);
      if (lease) {
        lease.holders.delete(hold.id);
        if (lease.holders.size === 0) {
          this.leases.delete(channel);
          if (lease.owned && lease.revision === this.overrideCount(channel)) {
            this.closing.add(channel);
            try {
              const index = callerIndexOf(channel);
              if (index === null) await this.deps.switchMicrophone(false);
              else await this.deps.command('mixer_set_caller_on_air', { index, active: false });
            } finally {
              this.closing.delete(channel);
            }
          }
        }
      }
    } finally {
      await released;
    }
  }
}
