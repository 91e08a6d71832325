// The main window's side of the call mixer: the dock panel with the console, the key bindings, the
// processing store, and the controller that detaches the console into the mixer window and keeps that
// window supplied with snapshots.
// Contract: MixerDock, MixerDockProps, MixerDocking, UNDOCKABLE.
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ExternalLink, X } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { emitTo, invoke, isInShell, listen } from '../../platform/shell';
import { MixerConsole, channelDisplayName } from './MixerConsole';
import { useCallMixer, useMixerBindings, useMixerPreferences, useMixerProcessingStore } from './mixerHooks';
import { MixerWindowController, type MixerAction, type MixerSnapshot } from './mixerProtocol';
import { renormalizePreferences } from './mixerRecords';
import type { StudioShortcutKey } from './bindings';
import { studioShortcuts, useShortcutStore } from '../shortcuts/shortcutStore';
import { subscribeManualOverrides } from './manualOverrides';
import { publishHeldLevels } from './heldLevels';
import { mixerBusy, publishMixerActivity } from './mixerActivity';
import { ShortcutsDialog } from '../shortcuts/ShortcutsDialog';
import type { MicrophoneControl } from '../microphone/microphoneControl';
import type { MicrophoneSwitch } from './mixerHooks';

export interface MixerDockProps {
  theme: string;
  visible: boolean;
  onVisible(visible: boolean): void;
  // The studio's shortcuts (their keys are left to the studio); the main window's live ones by default.
  studioShortcuts?: readonly StudioShortcutKey[];
  // True while the studio shuts down or restores a backup.
  maintenance: boolean;
  // True while the backup dialog is open: the mixer's keys wait.
  backupDialogOpen: boolean;
  // The studio's microphone control: the host's MIC, the talk keys and the mixer window's microphone.
  microphone: MicrophoneControl;
  // The studio's monitor volume (stored and sent to the engine by the studio).
  monitorVolume: number;
  onMonitorVolume(volume: number): void;
  // Opens the studio's sound dialog.
  onSoundSettings(): void;
  // Whether the console is in its own window (the header's monitor button docks it back).
  onDetached(detached: boolean): void;
  // A failure of the mixer's key bindings, for the studio's status line as well as the dock's alert.
  onBindingError(text: string): void;
  // The main window's hold on a detached console (see `MixerDocking`).
  docking: { current: MixerDocking };
}

// What the main window asks of the console's window: bring a detached or detaching console back to the
// dock, answering whether there was one. Without a mounted dock there is none.
export interface MixerDocking {
  dockDetached(): Promise<boolean>;
}

export const UNDOCKABLE: MixerDocking = { dockDetached: () => Promise.resolve(false) };

// The dock's height: at least 210 px, at most the window's height less 250 px (never below 210).
export function clampDockHeight(value: number, innerHeight = window.innerHeight): number {
  return Math.max(210, Math.min(Math.max(210, Math.floor(innerHeight - 250)), value));
}

// A forwarded key-down for the studio's dispatcher.
function studioKey(action: KeyboardEvent | MixerAction): boolean {
  if (action instanceof Event || action.type !== 'keyDown') return false;
  const k = action.key;
  return studioShortcuts.dispatch({
    code: k.code,
    ctrlKey: k.ctrl,
    altKey: k.alt,
    shiftKey: k.shift,
    metaKey: k.meta,
    repeat: k.repeat,
  });
}
// Drawn again when its props or its own stores change, not on every render of the main window.
export const MixerDock = memo(function MixerDock(props: MixerDockProps) {
  const { t } = useUiLanguage();
  const { controller: mixer, view } = useCallMixer();
  const [preferences, setPreferences] = useMixerPreferences(props.maintenance);
  const control = props.microphone;
  const microphone: MicrophoneSwitch = {
    active: control.status.active,
    busy: control.switching,
    status: control.status as unknown as Record<string, unknown>,
    read: control.readActive,
    set: control.switchMicrophone,
  };
  const maintenance = props.maintenance;
  // A backup operation runs while the studio is in maintenance or the backup dialog is open.
  const processing = useMixerProcessingStore(mixer, view, maintenance || props.backupDialogOpen);
  const disabled = maintenance || !processing.ready;
  const shortcuts = useShortcutStore();
  const studio = props.studioShortcuts ?? shortcuts.bindings;
  const bindings = useMixerBindings({
    preferences,
    studio,
    mixer,
    microphone,
    disabled: disabled || props.backupDialogOpen,
  });
  const monitorVolume = props.monitorVolume;
  const [height, setHeight] = useState(210);
  // The shortcuts dialog is the main window's own, hosted here beside the mixer's keys.
  const openShortcuts = () => studioShortcuts.openDialog('mixer');

  // The studio's keys wait, like the console, until the stored processing is back in the native mixer.
  useEffect(() => {
    studioShortcuts.setMixerNotReady(!processing.ready);
  }, [processing.ready]);

  const setMonitorVolume = (v: number) => props.onMonitorVolume(v);
  const switchMicrophone = (on: boolean) => {
    bindings.manualOverride('host');
    void microphone.set(on).catch(() => undefined);
  };

  const latest = useRef({ preferences, microphone, monitorVolume, disabled, theme: props.theme, studio, bindings });
  latest.current = { preferences, microphone, monitorVolume, disabled, theme: props.theme, studio, bindings };
  const propsRef = useRef(props);
  propsRef.current = props;

  const windowController = useMemo(
    () =>
      new MixerWindowController({
        desktop: isInShell(),
        open: (bounds) => invoke('mixer_window_open', { bounds }),
        exists: () => invoke('mixer_window_exists'),
        close: () => invoke('mixer_window_close'),
        emitTo: (label, event, payload) => emitTo(label, event, payload),
        listen: (event, handler) => listen(event, (e) => handler(e.payload)),
        storage: window.localStorage,
        maintenance: () => propsRef.current.maintenance === true,
        onDocked: () => propsRef.current.onVisible(true),
        snapshot: (): MixerSnapshot => {
          const l = latest.current;
          return {
            preferences: l.preferences,
            studioBindings: [...l.studio],
            microphone: { ...(l.microphone.status ?? {}), active: l.microphone.active, busy: l.microphone.busy },
            theme: l.theme,
            monitorVolume: l.monitorVolume,
            disabled: l.disabled,
          };
        },
        perform: async (action) => {
          const l = latest.current;
          switch (action.type) {
            case 'preferences':
              setPreferences(renormalizePreferences(renormalizePreferences(action.value)));
              return;
            case 'monitorVolume':
              setMonitorVolume(action.value);
              return;
            case 'microphone':
              l.bindings.manualOverride('host');
              await l.microphone.set(action.active);
              return;
            case 'soundSettings':
            case 'shortcutSettings':
              await windowController.dock();
              propsRef.current.onVisible(true);
              if (action.type === 'soundSettings') propsRef.current.onSoundSettings();
              else studioShortcuts.openDialog('mixer');
              return;
            case 'manualOverride':
              l.bindings.manualOverride(action.channel);
              return;
            case 'keyDown':
              if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
              if (studioKey(action)) return;
              l.bindings.handleRemote(action);
              return;
            default:
              l.bindings.handleRemote(action);
          }
        },
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => {
    void windowController.start();
    return () => windowController.dispose();
  }, [windowController]);
  const detachState = useSyncExternalStore(
    (l) => windowController.subscribe(l),
    () => windowController.current,
  );

  useEffect(() => {
    const clamp = () => setHeight((h) => clampDockHeight(h));
    clamp();
    window.addEventListener('resize', clamp);
    return () => window.removeEventListener('resize', clamp);
  }, []);

  useEffect(() => subscribeManualOverrides((channel) => latest.current.bindings.manualOverride(channel)), []);
  const mixerWorking = view.busy || mixerBusy(view.status);
  useEffect(() => {
    publishMixerActivity(mixerWorking);
    return () => publishMixerActivity(false);
  }, [mixerWorking]);
  const holding = bindings.activeChannels.length > 0 || bindings.heldCount > 0;
  useEffect(() => publishHeldLevels(holding, () => latest.current.bindings.releaseAll()), [holding]);

  // How the main window brings a detached (or detaching) console back: the studio shortcut docks it
  // before it shows or hides the dock.
  useEffect(() => {
    const docking = props.docking;
    const own: MixerDocking = {
      dockDetached: async () => {
        const c = windowController.current;
        if (!c.detached && !c.pending) return false;
        await windowController.dock();
        return true;
      },
    };
    docking.current = own;
    return () => {
      if (docking.current === own) docking.current = UNDOCKABLE;
    };
  }, [windowController, props.docking]);

  const detached = detachState.detached;
  useEffect(() => propsRef.current.onDetached(detached), [detached]);
  useEffect(() => {
    if (bindings.error) propsRef.current.onBindingError(bindings.error);
  }, [bindings.error]);
  const shown = props.visible && !detached;
  const alert = detachState.error ?? processing.error ?? bindings.error ?? null;
  const dialog = shortcuts.dialog && (
    <ShortcutsDialog
      tab={shortcuts.dialog.tab}
      studio={shortcuts.bindings}
      mixer={preferences.bindings}
      callers={preferences.callers}
      channelName={(c) => channelDisplayName(preferences, c)}
      onSave={(nextStudio, nextMixer) => {
        studioShortcuts.setBindings(nextStudio, maintenance);
        setPreferences({ ...preferences, bindings: nextMixer });
        studioShortcuts.closeDialog();
      }}
      onClose={() => studioShortcuts.closeDialog()}
    />
  );
  if (!shown && !alert) return dialog || null;
  return (
    <>
      {dialog}
      <section className="mixer-dock" data-mixer-dock style={{ height: shown ? height : undefined }}>
        {shown && (
          <>
            <div
              className="mixer-dock-separator"
              role="separator"
              tabIndex={0}
              aria-orientation="horizontal"
              aria-label={t('Высота микшера')}
              onKeyDown={(e) => {
                if (e.key === 'ArrowUp') setHeight((h) => clampDockHeight(h + 20));
                else if (e.key === 'ArrowDown') setHeight((h) => clampDockHeight(h - 20));
              }}
              onPointerDown={(e) => {
                const startY = e.clientY;
                const start = height;
                const move = (m: PointerEvent) => setHeight(clampDockHeight(start + startY - m.clientY));
                const up = () => {
                  window.removeEventListener('pointermove', move);
                  window.removeEventListener('pointerup', up);
                };
                window.addEventListener('pointermove', move);
                window.addEventListener('pointerup', up);
              }}
            />
            <MixerConsole
              mixer={mixer}
              view={view}
              preferences={preferences}
              onPreferences={setPreferences}
              microphone={{ active: microphone.active, busy: microphone.busy }}
              onMicrophone={switchMicrophone}
              onManualOverride={(channel) => bindings.manualOverride(channel)}
              onSoundSettings={props.onSoundSettings}
              onShortcutSettings={openShortcuts}
              disabled={disabled}
              monitorVolume={monitorVolume}
              onMonitorVolume={setMonitorVolume}
              headerExtra={
                <>
                  <button
                    type="button"
                    className="mixer-detach"
                    title={t('Отдельное окно можно перенести на второй монитор')}
                    disabled={!isInShell() || detachState.pending || maintenance}
                    onClick={() => void windowController.detach()}
                  >
                    <ExternalLink size={14} />
                    {t('В отдельное окно')}
                  </button>
                  <button type="button" aria-label={t('Скрыть микшер')} onClick={() => props.onVisible(false)}>
                    <X size={14} />
                  </button>
                </>
              }
            />
          </>
        )}
        {alert && (
          <div role="alert" className="mixer-dock-alert">
            <span>{t(alert)}</span>
            {alert === processing.error && (
              <button type="button" onClick={processing.retry}>
                {t('Повторить загрузку настроек')}
              </button>
            )}
            {alert === detachState.error && (
              <button type="button" aria-label={t('Скрыть сообщение')} onClick={() => windowController.clearError()}>
                ×
              </button>
            )}
          </div>
        )}
      </section>
    </>
  );
});
