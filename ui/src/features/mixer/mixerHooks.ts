// React bindings of the mixer's models: one call mixer controller per window, the stored preferences, the
// microphone switch, the key bindings of the main window and the processing store.
// Contract: useCallMixer, useMixerPreferences, useMixerBindings, useMixerProcessingStore,
// shellInvoke, isEditableTarget, keyOf, SAVE_FAILED_TEXT, RESTORE_PAUSED_TEXT, mixerRestorePauseMs.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invoke, isInShell } from '../../platform/shell';
import { CallMixerController, type CallMixerInvoke, type CallMixerView } from './callMixerController';
import { HotkeyEngine, type KeyOrigin } from './hotkeyEngine';
import { effectiveBindings, type KeyPress, type StudioShortcutKey } from './bindings';
import {
  PREFERENCES_KEY,
  PROCESSING_KEY,
  processingFromStatus,
  readPreferences,
  readProcessing,
  restoreProcessing,
  type MixerPreferences,
} from './mixerRecords';
import { errorText, type MicrophoneDucking } from './engineDeps';
import type { MixerAction } from './mixerProtocol';
import type { ChannelId } from './channels';
import { physicalCode } from '../shortcuts/shortcuts';

// The shell's invoke without the command list's types: the mixer's commands are listed, their answers are
// read by readStatus.
export const shellInvoke: CallMixerInvoke = (name, args) =>
  (invoke as unknown as (n: string, a: Record<string, unknown>) => Promise<unknown>)(name, args);

export function useCallMixer(): { controller: CallMixerController; view: CallMixerView } {
  const controller = useMemo(() => new CallMixerController(isInShell() ? shellInvoke : null), []);
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const view = useSyncExternalStore(
    (l) => controller.subscribe(l),
    () => controller.current,
  );
  return { controller, view };
}

// The console's preferences, written to storage on every change except while the studio shuts down or
// restores a backup (`suspended`), when the change stays in this window only.
export function useMixerPreferences(suspended = false): [MixerPreferences, (p: MixerPreferences) => void] {
  const hold = useRef(suspended);
  hold.current = suspended;
  const [prefs, setPrefs] = useState(() => {
    try {
      return readPreferences(window.localStorage.getItem(PREFERENCES_KEY));
    } catch {
      return readPreferences(null);
    }
  });
  const set = useCallback((next: MixerPreferences) => {
    setPrefs(next);
    if (hold.current) return;
    try {
      window.localStorage.setItem(PREFERENCES_KEY, JSON.stringify(next));
    } catch {
      // kept for this window's lifetime
    }
  }, []);
  return [prefs, set];
}

export interface MicrophoneSwitch {
  active: boolean;
  busy: boolean;
  status: Record<string, unknown> | null;
  read(): Promise<boolean>;
  set(on: boolean, ducking?: MicrophoneDucking): Promise<void>;
}

const EDITABLE =
  'input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="slider"], [role="separator"], [role="dialog"], [data-shortcuts-editor], [data-prelisten-panel]';

// True for text entry and similar controls, where keys belong to the control.
export function isEditableTarget(target: EventTarget | null, key: string): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.closest(EDITABLE)) return true;
  return (key === ' ' || key === 'Enter') && el.closest('button') !== null;
}

export function keyOf(e: KeyboardEvent): KeyPress {
  return {
    code: physicalCode(e),
    ctrl: e.ctrlKey,
    alt: e.altKey,
    shift: e.shiftKey,
    meta: e.metaKey,
    repeat: e.repeat,
  };
}

export interface MixerBindingsView {
  error: string | null;
  heldCount: number;
  activeChannels: ChannelId[];
  handleRemote(action: MixerAction): void;
  releaseAll(): Promise<void>;
  manualOverride(channel: ChannelId): void;
}

// The main window's binding engines: local keys, remote keys from the mixer window, releases.
export function useMixerBindings(opts: {
  preferences: MixerPreferences;
  studio: readonly StudioShortcutKey[];
  mixer: CallMixerController;
  microphone: MicrophoneSwitch;
  disabled: boolean;
}): MixerBindingsView {
  const [error, setError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const latest = useRef(opts);
  latest.current = opts;
  const engine = useMemo(
    () =>
      new HotkeyEngine({
        command: (name, args) => latest.current.mixer.commandStrict(name, args),
        status: () => latest.current.mixer.current.status,
        microphoneActive: () => latest.current.microphone.read(),
        switchMicrophone: (on, ducking) => latest.current.microphone.set(on, ducking),
        onError: (text) => setError(text),
      }),
    [],
  );
  const effective = useMemo(
    () => effectiveBindings(opts.preferences.bindings, opts.studio),
    [opts.preferences.bindings, opts.studio],
  );
  const effectiveRef = useRef(effective);
  effectiveRef.current = effective;
  const lastRemote = useRef(0);

  useEffect(() => {
    void engine.releaseAll();
  }, [engine, effective]);
  useEffect(() => {
    if (opts.disabled) void engine.releaseAll();
  }, [engine, opts.disabled]);

  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      const key = keyOf(e);
      // A held binding keeps its key until the key goes up. Once a modifier is let go first, the key's
      // auto-repeat comes as a fresh press of another combination (Shift up under Ctrl+Shift+M repeats as
      // Ctrl+M, the studio's microphone switch), which must reach no other control.
      if (engine.holdsCode(key.code, 'local')) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      if (isEditableTarget(e.target, e.key) || document.querySelector('[role="dialog"][aria-modal="true"]')) return;
      if (
        !effectiveRef.current.some(
          (b) => !key.meta && b.code === key.code && b.ctrl === key.ctrl && b.alt === key.alt && b.shift === key.shift,
        )
      )
        return;
      e.preventDefault();
      e.stopPropagation();
      if (!latest.current.disabled) engine.keyDown(key, effectiveRef.current, 'local');
      setTick((n) => n + 1);
    };
    const up = (e: KeyboardEvent) => {
      if (engine.keyUp({ code: physicalCode(e) }, 'local')) {
        e.preventDefault();
        e.stopPropagation();
        setTick((n) => n + 1);
      }
    };
    const lose = () => void engine.releaseOrigin('local');
    const hidden = () => document.visibilityState === 'hidden' && lose();
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', lose);
    document.addEventListener('visibilitychange', hidden);
    const timer = setInterval(() => {
      if (lastRemote.current > 0 && Date.now() - lastRemote.current > 2_500) {
        lastRemote.current = 0;
        void engine.releaseOrigin('remote');
      }
    }, 500);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', lose);
      document.removeEventListener('visibilitychange', hidden);
      clearInterval(timer);
      void engine.releaseAll();
    };
  }, [engine]);

  const handleRemote = useCallback(
    (action: MixerAction) => {
      if (action.type === 'keysHeartbeat') lastRemote.current = Date.now();
      else if (action.type === 'releaseKeys') void engine.releaseOrigin('remote');
      else if (action.type === 'keyUp') {
        lastRemote.current = Date.now();
        engine.keyUp(action.key, 'remote');
      } else if (action.type === 'keyDown') {
        lastRemote.current = Date.now();
        if (!latest.current.disabled) engine.keyDown(action.key, effectiveRef.current, 'remote');
      }
      setTick((n) => n + 1);
    },
    [engine],
  );
  void tick;
  return {
    error,
    heldCount: engine.heldCount,
    activeChannels: engine.activeChannels(),
    handleRemote,
    releaseAll: () => engine.releaseAll(),
    manualOverride: (channel) => engine.manualOverride(channel),
  };
}

export const SAVE_FAILED_TEXT = 'Не удалось сохранить обработку микшера на этом компьютере.';
export const RESTORE_PAUSED_TEXT = 'Восстановление обработки приостановлено на время работы с резервной копией.';

// Test setting: the restore of the stored processing waits this long before its first command, so that a
// test can open the backup dialog while it runs. Handed to the page in the shell marker; 0 when not set.
export function mixerRestorePauseMs(): number {
  const shell = (globalThis as { __VLVC_SHELL__?: { testMixerRestorePauseMs?: unknown } }).__VLVC_SHELL__;
  const value = Number(shell?.testMixerRestorePauseMs ?? 0);
  return Number.isFinite(value) && value > 0 ? Math.min(value, 600_000) : 0;
}

// Brings the stored processing back into the native mixer once, then saves every change 400 ms later.
// While a backup operation runs nothing is loaded or saved: a restore already under way has each of its
// further commands refused, and the store waits, failed, for the presenter's retry.
export function useMixerProcessingStore(mixer: CallMixerController, view: CallMixerView, backupRunning: boolean) {
  const desktop = isInShell();
  const [expected, setExpected] = useState<string | null>(desktop ? null : '');
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const saved = useRef<string | null>(null);
  const [ready, setReady] = useState(!desktop);
  const backup = useRef(backupRunning);
  backup.current = backupRunning;
  // The attempt whose load has begun, and the latest one: a load answers only for its own attempt.
  const begun = useRef(-1);
  const latestAttempt = useRef(attempt);
  latestAttempt.current = attempt;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!desktop || backupRunning || begun.current === attempt) return;
    begun.current = attempt;
    const mine = attempt;
    const current = () => alive.current && latestAttempt.current === mine;
    void (async () => {
      try {
        const text = window.localStorage.getItem(PROCESSING_KEY);
        let result;
        if (text === null) {
          result = processingFromStatus(await mixer.commandStrict('mixer_status'));
        } else {
          const pause = mixerRestorePauseMs();
          if (pause > 0) await new Promise((resolve) => setTimeout(resolve, pause));
          result = await restoreProcessing(
            readProcessing(text),
            (name, args) =>
              backup.current
                ? Promise.reject(RESTORE_PAUSED_TEXT)
                : mixer.commandStrict(name, args as unknown as Record<string, unknown>),
            () => mixer.commandStrict('mixer_status'),
          );
        }
        if (!current()) return;
        const json = JSON.stringify(result);
        saved.current = text === null ? null : json;
        setExpected(json);
        setError(null);
      } catch (e) {
        if (current()) setError(errorText(e));
      }
    })();
  }, [desktop, mixer, attempt, backupRunning]);

  const current = desktop ? JSON.stringify(processingFromStatus(view.status)) : '';
  useEffect(() => {
    if (!ready && expected !== null && current === expected) setReady(true);
  }, [ready, expected, current]);
  useEffect(() => {
    if (!desktop || !ready || backupRunning || current === saved.current) return;
    const timer = setTimeout(() => {
      try {
        window.localStorage.setItem(PROCESSING_KEY, current);
        saved.current = current;
        setError((e) => (e === SAVE_FAILED_TEXT ? null : e));
      } catch {
        setError(SAVE_FAILED_TEXT);
      }
    }, 400);
    return () => clearTimeout(timer);
  }, [desktop, ready, current, backupRunning]);

  const retry = useCallback(() => {
    if (ready) {
      try {
        window.localStorage.setItem(PROCESSING_KEY, current);
        saved.current = current;
        setError((e) => (e === SAVE_FAILED_TEXT ? null : e));
      } catch {
        setError(SAVE_FAILED_TEXT);
      }
    } else {
      setExpected(null);
      setAttempt((n) => n + 1);
    }
  }, [ready, current]);
  return { ready, error, retry };
}

export type { KeyOrigin };
