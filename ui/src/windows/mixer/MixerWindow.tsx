// Root of the window labelled "mixer": the detached console. It runs its own call mixer controller and
// sends the mixer commands itself; the main window's state (preferences, monitor volume, microphone, held
// keys, dialogs) travels over the mixer window events, each action acknowledged.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Pin, Undo2 } from 'lucide-react';
import '../../features/mixer/mixer.css';
import { useUiLanguage } from '../../i18n/language';
import { emitTo, getCurrentWindow, invoke, listen } from '../../platform/shell';
import { MixerConsole } from '../../features/mixer/MixerConsole';
import { isEditableTarget, keyOf, useCallMixer } from '../../features/mixer/mixerHooks';
import { GEOMETRY_KEY, MixerPageLink, type MixerAction } from '../../features/mixer/mixerProtocol';
import { bindingMatches, effectiveBindings, type StudioShortcutKey } from '../../features/mixer/bindings';
import { defaultPreferences, type MixerPreferences } from '../../features/mixer/mixerRecords';
import { errorText } from '../../features/mixer/engineDeps';
import type { ChannelId } from '../../features/mixer/channels';
import { themeAttributes, isThemeName } from '../../theme/theme';

const GEOMETRY_DELAY_MS = 250;
const MOVE_CHECK_MS = 500;

// Stores the window's outer position and inner size in logical units a moment after it moved or was resized.
function useGeometryMemory(): void {
  useEffect(() => {
    const win = getCurrentWindow();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = '';
    let stopped = false;
    const store = async () => {
      try {
        const [pos, size, scale] = await Promise.all([win.outerPosition(), win.innerSize(), win.scaleFactor()]);
        const s = scale > 0 ? scale : 1;
        last = `${pos.x},${pos.y},${size.width},${size.height}`;
        window.localStorage.setItem(
          GEOMETRY_KEY,
          JSON.stringify({ x: pos.x / s, y: pos.y / s, width: size.width / s, height: size.height / s }),
        );
      } catch {
        // the next open uses the last stored geometry or the defaults
      }
    };
    const schedule = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void store(), GEOMETRY_DELAY_MS);
    };
    // The shell reports moves to the native side only, so the page looks for a changed position itself.
    const check = async () => {
      try {
        const [pos, size] = await Promise.all([win.outerPosition(), win.innerSize()]);
        if (!stopped && `${pos.x},${pos.y},${size.width},${size.height}` !== last) schedule();
      } catch {
        // ignored like a failed store
      }
    };
    schedule();
    window.addEventListener('resize', schedule);
    const poll = setInterval(() => void check(), MOVE_CHECK_MS);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      clearInterval(poll);
      window.removeEventListener('resize', schedule);
    };
  }, []);
}

export function MixerWindow() {
  const { t } = useUiLanguage();
  const link = useMemo(
    () =>
      new MixerPageLink({
        emitTo: (label, event, payload) => emitTo(label, event, payload),
        listen: (event, handler) => listen(event, (e) => handler(e.payload)),
      }),
    [],
  );
  const state = useSyncExternalStore(
    (l) => link.subscribe(l),
    () => link.current,
  );
  const { controller: mixer, view } = useCallMixer();
  const [pinned, setPinned] = useState(false);
  const pinBusy = useRef(false);
  const held = useRef(new Set<string>());
  useGeometryMemory();

  const snapshot = state.snapshot;
  const preferences: MixerPreferences = snapshot?.preferences ?? defaultPreferences();
  const studio: StudioShortcutKey[] = snapshot?.studioBindings ?? [];
  const disabled = !state.connected || snapshot?.disabled === true;
  const latest = useRef({ preferences, studio, disabled });
  latest.current = { preferences, studio, disabled };

  const releaseKeys = () => {
    if (held.current.size === 0) return;
    held.current.clear();
    link.sendKey({ type: 'releaseKeys' });
  };
  const closeWindow = async () => {
    releaseKeys();
    try {
      await invoke('mixer_window_close');
    } catch (e) {
      link.setError(errorText(e));
    }
  };

  useEffect(() => {
    document.documentElement.classList.add('mixer-window-document');
    void link.start();
    void invoke('mixer_window_topmost', {})
      .then(setPinned)
      .catch(() => undefined);
    const timer = setInterval(() => {
      const fresh = link.refresh();
      if (!fresh || link.current.snapshot?.disabled) releaseKeys();
    }, 500);
    let unlistenClose: (() => void) | null = null;
    void getCurrentWindow()
      .onCloseRequested(() => void closeWindow())
      .then((u) => (unlistenClose = u));
    const down = (e: KeyboardEvent) => {
      const l = latest.current;
      if (l.disabled || isEditableTarget(e.target, e.key)) return;
      const key = keyOf(e);
      const studioKey = l.studio.some(
        (s) =>
          s.enabled &&
          !key.meta &&
          s.code === key.code &&
          s.ctrl === key.ctrl &&
          s.alt === key.alt &&
          s.shift === key.shift,
      );
      const mixerKey = effectiveBindings(l.preferences.bindings, l.studio).some((b) => bindingMatches(b, key));
      if (!studioKey && !mixerKey) return;
      e.preventDefault();
      e.stopPropagation();
      if (key.repeat || held.current.has(key.code)) return;
      held.current.add(key.code);
      link.sendKey({ type: 'keyDown', key });
    };
    const up = (e: KeyboardEvent) => {
      if (!held.current.delete(e.code)) return;
      e.preventDefault();
      e.stopPropagation();
      link.sendKey({ type: 'keyUp', key: keyOf(e) });
    };
    const lose = () => releaseKeys();
    const hidden = () => document.visibilityState === 'hidden' && releaseKeys();
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', lose);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      document.documentElement.classList.remove('mixer-window-document');
      clearInterval(timer);
      unlistenClose?.();
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', lose);
      document.removeEventListener('visibilitychange', hidden);
      releaseKeys();
      link.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [link]);

  const togglePin = async () => {
    if (pinBusy.current) return;
    pinBusy.current = true;
    try {
      setPinned(await invoke('mixer_window_topmost', { enabled: !pinned }));
    } catch (e) {
      link.setError(errorText(e));
    } finally {
      pinBusy.current = false;
    }
  };
  const send = (action: MixerAction) => link.send(action);
  const theme = snapshot && isThemeName(snapshot.theme) ? snapshot.theme : 'dark';

  const back = (
    <button type="button" title={t('Вернуть микшер в нижнюю панель студии')} onClick={() => void closeWindow()}>
      <Undo2 size={14} />
      {t('В студию')}
    </button>
  );
  return (
    <div className="studio-shell mixer-window-shell" {...themeAttributes(theme)}>
      <header className="mixer-window-toolbar">
        <strong>{t('Микшер')}</strong>
        {!snapshot && <span>{t('Ожидание главного окна…')}</span>}
        <button
          type="button"
          aria-pressed={pinned}
          title={t(pinned ? 'Открепить: обычное окно' : 'Закрепить микшер поверх других окон')}
          onClick={() => void togglePin()}
        >
          <Pin size={14} />
          {t('Поверх окон')}
        </button>
        {back}
      </header>
      {snapshot && !state.connected && (
        <div role="status" className="mixer-window-notice">
          {t(
            'Пока главное окно не отвечает, управление заблокировано. Открытые аудиоканалы самостоятельно не включаются и не выключаются.',
          )}
        </div>
      )}
      {state.error && (
        <div role="alert" className="mixer-console-error">
          {t(state.error)}
        </div>
      )}
      {snapshot && (
        <MixerConsole
          mixer={mixer}
          view={view}
          preferences={preferences}
          onPreferences={(value) => send({ type: 'preferences', value: value as unknown as Record<string, unknown> })}
          microphone={{ active: snapshot.microphone.active === true, busy: snapshot.microphone.busy === true }}
          onMicrophone={(active) => send({ type: 'microphone', active })}
          onManualOverride={(channel: ChannelId) => link.acknowledged({ type: 'manualOverride', channel })}
          onSoundSettings={() => send({ type: 'soundSettings' })}
          onShortcutSettings={() => send({ type: 'shortcutSettings' })}
          disabled={disabled}
          monitorVolume={snapshot.monitorVolume}
          onMonitorVolume={(value) => send({ type: 'monitorVolume', value })}
          headerExtra={
            <button type="button" title={t('Вернуть микшер в студию')} onClick={() => void closeWindow()}>
              {t('В студию')}
            </button>
          }
        />
      )}
    </div>
  );
}
