// The mixer window's keys for the main window: a key-down that matches an enabled studio shortcut or a
// mixer binding in force is swallowed and forwarded once (not on repeats, not while its code is held);
// its key-up follows; losing focus, hiding, a stale main window or closing release every held code with
// one message.
// Contract: ForwardedKeys, ForwardContext.
import {
  bindingMatches,
  effectiveBindings,
  type KeyPress,
  type MixerBinding,
  type StudioShortcutKey,
} from './bindings';
import type { MixerAction } from './mixerProtocol';

export interface ForwardContext {
  disabled: boolean;
  studio: readonly StudioShortcutKey[];
  bindings: readonly MixerBinding[];
}

export class ForwardedKeys {
  private readonly held = new Set<string>();

  constructor(private readonly send: (action: MixerAction) => void) {}

  get heldCount(): number {
    return this.held.size;
  }

  // True when the key is the main window's (the page swallows it).
  down(key: KeyPress, ctx: ForwardContext): boolean {
    if (ctx.disabled) return false;
    const studioKey = ctx.studio.some(
      (s) =>
        s.enabled &&
        !key.meta &&
        s.code === key.code &&
        s.ctrl === key.ctrl &&
        s.alt === key.alt &&
        s.shift === key.shift,
    );
    const mixerKey = effectiveBindings(ctx.bindings, ctx.studio).some((b) => bindingMatches(b, key));
    if (!studioKey && !mixerKey) return false;
    if (key.repeat || this.held.has(key.code)) return true;
    this.held.add(key.code);
    this.send({ type: 'keyDown', key });
    return true;
  }

  up(key: KeyPress): boolean {
    if (!this.held.delete(key.code)) return false;
    this.send({ type: 'keyUp', key });
    return true;
  }

  // The page's periodic check: a stale main window or a disabled snapshot releases the held keys.
  check(fresh: boolean, disabled: boolean): void {
    if (!fresh || disabled) this.release();
  }

  release(): void {
    if (this.held.size === 0) return;
    this.held.clear();
    this.send({ type: 'releaseKeys' });
  }
}
