// Scenes: one session per main channel that fades it in (routing it on first when it was closed) with an
// optional background channel ducked beside it, and fades, routes off and clears it again. The presenter's
// manual changes win: a session made before a manual override only clears its level actions.
// Contract: SceneEngine, SCENE_CALLER_TEXT, SCENE_MIC_ON_TEXT, SCENE_MIC_OFF_TEXT.
import { callerIndexOf, captureRunning, type ChannelId } from './channels';
import { sceneToken, type MixerBinding } from './bindings';
import { SerialQueue } from './serialQueue';
import { cancellableWait, errorText, type EngineDeps } from './engineDeps';

export const SCENE_CALLER_TEXT =
  'Сначала подключите источник звонящего. Горячая клавиша не запускает захват приложения.';
export const SCENE_MIC_ON_TEXT = 'Микрофон не удалось включить. Связка отменена.';
export const SCENE_MIC_OFF_TEXT = 'Не удалось выключить микрофон. Проверьте MIC.';

interface Session {
  binding: MixerBinding;
  token: number;
  requested: boolean;
  owned: boolean;
  revision: number;
  holders: Set<string>;
  held: boolean;
  forceClose: boolean;
  failed: boolean;
  wait: { cancel(): void } | null;
}

export class SceneEngine {
  private readonly deps: EngineDeps;
  private readonly queue = new SerialQueue();
  private readonly sessions = new Map<ChannelId, Session>();
  private readonly overrides = new Map<ChannelId, number>();

  constructor(deps: EngineDeps) {
    this.deps = deps;
  }

  private overrideCount(channel: ChannelId): number {
    return this.overrides.get(channel) ?? 0;
  }

  press(binding: MixerBinding, holder: string): void {
    const channel = binding.channel;
    const mode = binding.mode ?? 'toggle';
    const session = this.sessions.get(channel);
    const on = mode === 'off' ? false : mode === 'toggle' ? !session?.requested : true;
    if (on) {
      if (session?.requested) {
        if (mode === 'hold') session.holders.add(holder);
        else if (mode === 'on') {
          session.held = false;
          session.forceClose = true;
        }
        return;
      }
      const held = mode === 'hold';
      if (session) {
        session.wait?.cancel();
        session.wait = null;
        session.binding = { ...binding };
        session.requested = true;
        session.held = held;
        session.forceClose = !held;
        session.holders.add(holder);
        void this.queue.run(() => this.open(session));
        return;
      }
      const fresh: Session = {
        binding: { ...binding },
        token: sceneToken(channel),
        requested: true,
        owned: false,
        revision: this.overrideCount(channel),
        holders: new Set([holder]),
        held,
        forceClose: !held,
        failed: false,
        wait: null,
      };
      this.sessions.set(channel, fresh);
      void this.queue.run(() => this.open(fresh));
      return;
    }
    let target = session;
    if (!target) {
      target = {
        binding: { ...binding },
        token: sceneToken(channel),
        requested: false,
        owned: true,
        revision: this.overrideCount(channel),
        holders: new Set(),
        held: false,
        forceClose: true,
        failed: false,
        wait: null,
      };
      this.sessions.set(channel, target);
    }
    target.requested = false;
    target.forceClose = true;
    target.wait?.cancel();
    target.wait = null;
    const closing = target;
    void this.queue.run(() => this.close(closing));
  }

  release(holder: string): void {
    this.releaseWhere((h) => h === holder);
  }

  releaseOrigin(origin: string): void {
    this.releaseWhere((h) => h.startsWith(`${origin}:`));
  }

  private releaseWhere(match: (holder: string) => boolean): void {
    for (const session of this.sessions.values()) {
      let lost = false;
      for (const h of [...session.holders])
        if (match(h)) {
          session.holders.delete(h);
          lost = true;
        }
      if (lost && session.held && session.holders.size === 0 && session.requested) {
        session.requested = false;
        void this.queue.run(() => this.close(session));
      }
    }
  }

  manualOverride(channel: ChannelId): void {
    this.overrides.set(channel, this.overrideCount(channel) + 1);
    const session = this.sessions.get(channel);
    if (!session) return;
    session.requested = false;
    session.owned = false;
    session.forceClose = false;
    session.failed = false;
    session.wait?.cancel();
    session.wait = null;
    void this.queue.run(() => this.close(session));
  }

  async releaseAll(): Promise<void> {
    for (const session of this.sessions.values()) {
      session.requested = false;
      session.forceClose = false;
      session.failed = false;
      session.holders.clear();
      session.wait?.cancel();
      session.wait = null;
      void this.queue.run(() => this.close(session));
    }
    await this.queue.idle();
  }

  idle(): Promise<void> {
    return this.queue.idle();
  }

  hasSession(channel: ChannelId): boolean {
    return this.sessions.has(channel);
  }

  activeChannels(): ChannelId[] {
    return [...this.sessions.entries()].filter(([, s]) => s.requested || s.failed).map(([c]) => c);
  }

  private action(channel: ChannelId, token: number, active: boolean, level: number, fadeMs: number) {
    return this.deps.command('mixer_set_action', { channel, token, active, level, fadeMs });
  }

  private async isOpen(channel: ChannelId): Promise<boolean> {
    if (channel === 'host') return this.deps.microphoneActive();
    const index = callerIndexOf(channel);
    const status = this.deps.status();
    if (index !== null) return status.channels[index]?.config.onAir === true;
    return !status[channel as 'music' | 'master'].muted;
  }

  private async routeOn(s: Session): Promise<void> {
    const channel = s.binding.channel;
    const index = callerIndexOf(channel);
    if (channel === 'host') {
      await this.deps.switchMicrophone(true, {
        musicPercent: 100,
        attackMs: s.binding.attackMs,
        releaseMs: s.binding.releaseMs,
      });
      if (!(await this.deps.microphoneActive())) throw SCENE_MIC_ON_TEXT;
    } else if (index !== null) {
      await this.deps.command('mixer_set_caller_on_air', { index, active: true });
    } else {
      await this.deps.command('mixer_update_channel', { channel, patch: { muted: false } });
    }
  }

  private async routeOff(s: Session): Promise<void> {
    const channel = s.binding.channel;
    const index = callerIndexOf(channel);
    if (channel === 'host') {
      await this.deps.switchMicrophone(false);
      if (await this.deps.microphoneActive()) throw SCENE_MIC_OFF_TEXT;
    } else if (index !== null) {
      await this.deps.command('mixer_set_caller_on_air', { index, active: false });
    } else {
      await this.deps.command('mixer_update_channel', { channel, patch: { muted: true } });
    }
  }

  private wait(s: Session, ms: number): Promise<boolean> {
    const w = (this.deps.wait ?? cancellableWait)(ms);
    s.wait = w;
    return w.done.finally(() => {
      if (s.wait === w) s.wait = null;
    });
  }

  private async clear(s: Session): Promise<void> {
    const b = s.binding;
    if (b.background) await this.action(b.background, s.token, false, 1, b.releaseMs);
    if (s.failed) await this.action(b.channel, s.token, true, 0, 0);
    else await this.action(b.channel, s.token, false, 1, b.releaseMs);
  }

  private finish(s: Session): void {
    if (!s.failed && this.sessions.get(s.binding.channel) === s) this.sessions.delete(s.binding.channel);
  }

  private async open(s: Session): Promise<void> {
    if (!s.requested) return;
    const b = s.binding;
    try {
      const index = callerIndexOf(b.channel);
      if (index !== null && !captureRunning(this.deps.status().channels[index])) throw SCENE_CALLER_TEXT;
      const open = await this.isOpen(b.channel);
      if (!s.requested) return;
      s.owned = s.owned || !open;
      if (!open) {
        await this.action(b.channel, s.token, true, 0, 0);
        if (!s.requested) return;
        await this.routeOn(s);
        if (!s.requested) return;
        await this.wait(s, 35);
        if (!s.requested) return;
      }
      if (b.background) {
        await this.action(b.background, s.token, true, b.level, b.attackMs);
        if (!s.requested) return;
      }
      await this.action(b.channel, s.token, true, b.voiceLevel ?? 1, b.attackMs);
      s.failed = false;
    } catch (e) {
      s.requested = false;
      if (s.owned) {
        try {
          await this.routeOff(s);
        } catch (offError) {
          s.failed = true;
          this.deps.onError(errorText(offError));
        }
      }
      try {
        await this.clear(s);
      } catch (clearError) {
        this.deps.onError(errorText(clearError));
      }
      this.finish(s);
      this.deps.onError(errorText(e));
    }
  }

  private async close(s: Session): Promise<void> {
    if (s.requested) return;
    const b = s.binding;
    const channel = b.channel;
    if (s.revision === this.overrideCount(channel) && (s.owned || s.forceClose)) {
      try {
        await this.action(channel, s.token, true, 0, b.releaseMs);
        if (b.background) await this.action(b.background, s.token, false, 1, b.releaseMs);
        const elapsed = await this.wait(s, b.releaseMs);
        if (!elapsed || s.requested) return;
        if (s.revision === this.overrideCount(channel)) await this.routeOff(s);
      } catch (e) {
        s.failed = true;
        this.deps.onError(errorText(e));
      }
    }
    if (s.requested) return;
    try {
      await this.clear(s);
    } catch (e) {
      this.deps.onError(errorText(e));
    }
    this.finish(s);
  }
}
