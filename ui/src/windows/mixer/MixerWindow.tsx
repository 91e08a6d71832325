// Root of the window labelled "mixer": the detached console. It runs its own call mixer controller and
// sends the mixer commands itself; the main window's state (preferences, monitor volume, microphone, held
// keys, dialogs) travels over the mixer window events, each action acknowledged.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { Undo2 } from 'lucide-react';
import '../../features/mixer/mixer.css';
import { useUiLanguage } from '../../i18n/language';
import { emitTo, getCurrentWindow, invoke, isInShell, listen } from '../../platform/shell';
import { MixerConsole } from '../../features/mixer/MixerConsole';
import { isEditableTarget, keyOf, useCallMixer } from '../../features/mixer/mixerHooks';
import { GEOMETRY_KEY, MixerPageLink, type MixerAction } from '../../features/mixer/mixerProtocol';
import type { StudioShortcutKey } from '../../features/mixer/bindings';
import { ForwardedKeys } from '../../features/mixer/forwardedKeys';
import { defaultPreferences, type MixerPreferences } from '../../features/mixer/mixerRecords';
import { errorText } from '../../features/mixer/engineDeps';
import type { ChannelId } from '../../features/mixer/channels';
import { isThemeName, readStored, startTheme, systemPrefersDark, THEME_KEY } from '../../theme/theme';
import { PinToggle, SecondaryWindowFrame } from '../secondaryWindow';

const GEOMETRY = { key: GEOMETRY_KEY, delayMs: 250, checkMs: 500, position: 'logical' } as const;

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

  const snapshot = state.snapshot;
  const preferences: MixerPreferences = snapshot?.preferences ?? defaultPreferences();
  const studio: StudioShortcutKey[] = snapshot?.studioBindings ?? [];
  const disabled = !state.connected || snapshot?.disabled === true;
  const latest = useRef({ preferences, studio, disabled });
  latest.current = { preferences, studio, disabled };

  const keys = useMemo(() => new ForwardedKeys((action) => link.sendKey(action)), [link]);
  const releaseKeys = () => keys.release();
  const closeWindow = async () => {
    releaseKeys();
    try {
      await invoke('mixer_window_close');
    } catch (e) {
      link.setError(errorText(e));
    }
  };

  // The window is mapped only when its page asks: after this first frame (the waiting toolbar) is laid
  // out, so the presenter never sees an empty window.
  useEffect(() => {
    if (!isInShell()) return;
    getCurrentWindow()
      .show()
      .catch(() => {
        // The shell shows the window by itself a little later.
      });
  }, []);

  useEffect(() => {
    void link.start();
    const timer = setInterval(() => {
      keys.check(link.refresh(), link.current.snapshot?.disabled === true);
    }, 500);
    const down = (e: KeyboardEvent) => {
      const l = latest.current;
      if (l.disabled || isEditableTarget(e.target, e.key)) return;
      if (keys.down(keyOf(e), { disabled: l.disabled, studio: l.studio, bindings: l.preferences.bindings })) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const up = (e: KeyboardEvent) => {
      if (!keys.up(keyOf(e))) return;
      e.preventDefault();
      e.stopPropagation();
    };
    const lose = () => releaseKeys();
    const hidden = () => document.visibilityState === 'hidden' && releaseKeys();
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', lose);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      clearInterval(timer);
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', lose);
      document.removeEventListener('visibilitychange', hidden);
      releaseKeys();
      link.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [link]);

  const send = (action: MixerAction) => link.send(action);
  // Before the first snapshot the frame takes the studio's stored theme (the windows share their storage).
  const theme =
    snapshot && isThemeName(snapshot.theme) ? snapshot.theme : startTheme(readStored(THEME_KEY), systemPrefersDark());

  const back = (
    <button type="button" title={t('Вернуть микшер в нижнюю панель студии')} onClick={() => void closeWindow()}>
      <Undo2 size={14} />
      {t('В студию')}
    </button>
  );
  const pin = (
    <PinToggle
      topmost={(enabled) => invoke('mixer_window_topmost', enabled === undefined ? {} : { enabled })}
      pinnedHint="Открепить: обычное окно"
      unpinnedHint="Закрепить микшер поверх других окон"
      onError={(e) => link.setError(errorText(e))}
    />
  );
  return (
    <SecondaryWindowFrame
      documentClass="mixer-window-document"
      className="mixer-window-shell"
      theme={theme}
      geometry={GEOMETRY}
      onCloseRequested={() => void closeWindow()}
    >
      {/* Until the first snapshot the toolbar waits for the main window; then the console's own header
          carries the pin and the way back. */}
      {!snapshot && (
        <header className="mixer-window-toolbar">
          <strong>{t('Микшер')}</strong>
          <span>{t('Ожидание главного окна…')}</span>
          {pin}
          {back}
        </header>
      )}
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
            <>
              {pin}
              <button type="button" title={t('Вернуть микшер в студию')} onClick={() => void closeWindow()}>
                <Undo2 size={14} />
                {t('В студию')}
              </button>
            </>
          }
        />
      )}
    </SecondaryWindowFrame>
  );
}
