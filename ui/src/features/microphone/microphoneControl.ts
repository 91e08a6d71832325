// The studio's one microphone control, held by the main window: the switch that opens and closes the
// on-air microphone on the chosen input (the MIC button, the studio shortcut, the mixer's MIC and its
// talk keys and scenes, the detached mixer's microphone action all ask it), the music's ducking kept in
// step with the microphone, the monitor volume and the stored microphone gain sent to the engine, and
// whether the sound dialog is open.
// Contract: MicrophoneControl, MicrophoneControlHost, useMicrophoneControl.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../platform/shell';
import type { AudioStatus, MicrophoneStatus } from '../../platform/commands.generated';
import { reportManualOverride } from '../mixer/manualOverrides';
import { normalizeDucking, readDucking, writeDucking, type MicrophoneDuckingPreferences } from './ducking';
import { createMicrophoneSwitch, soundErrorText } from './microphoneSwitch';

export interface MicrophoneControlHost {
  desktop: boolean;
  maintenance: boolean;
  // The stored input ("" for the system default).
  inputDevice: string;
  // The studio's latest microphone status (the status poll's).
  microphone: MicrophoneStatus;
  onStatus(status: MicrophoneStatus): void;
  // The engine's answer to a change of the ducking.
  onAudioStatus(status: AudioStatus): void;
  monitorVolume: number;
  // The stored microphone gain (the sound dialog sends each change itself; the control sends it at start
  // and whenever the engine shows another).
  microphoneVolume: number;
  showError(text: string): void;
  clearError(): void;
}

export interface MicrophoneControl {
  status: MicrophoneStatus;
  // True while a switch runs: the MIC controls wait.
  switching: boolean;
  // Opens or closes the on-air microphone on the stored input; a talk binding may pass its own ducking.
  switchMicrophone(on: boolean, duckingOverride?: MicrophoneDuckingPreferences): Promise<void>;
  // The presenter's own switch (MIC button, shortcut): the talk keys leave the microphone as set here.
  toggleMicrophone(): Promise<void>;
  // Reads whether the microphone is open now.
  readActive(): Promise<boolean>;
  ducking: MicrophoneDuckingPreferences;
  setDucking(ducking: MicrophoneDuckingPreferences): void;
  // Why the engine refused the latest ducking (shown in the sound dialog), or null.
  duckingError: string | null;
  soundDialogOpen: boolean;
  openSoundSettings(): void;
  closeSoundSettings(): void;
}

export function useMicrophoneControl(host: MicrophoneControlHost): MicrophoneControl {
  const [switching, setSwitching] = useState(false);
  const [ducking, setDuckingState] = useState<MicrophoneDuckingPreferences>(() => readDucking(window.localStorage));
  const [soundDialogOpen, setSoundDialogOpen] = useState(false);
  const [duckingError, setDuckingError] = useState<string | null>(null);
  const latest = useRef({ host, ducking });
  latest.current = { host, ducking };

  const sw = useMemo(
    () =>
      createMicrophoneSwitch({
        desktop: () => latest.current.host.desktop,
        maintenance: () => latest.current.host.maintenance,
        inputDevice: () => latest.current.host.inputDevice,
        ducking: () => latest.current.ducking,
        status: () => invoke('microphone_status'),
        start: (deviceName) => invoke('microphone_start', { deviceName }),
        stop: () => invoke('microphone_stop'),
        configureDucking: (args) => invoke('audio_configure_microphone_ducking', args),
        onStatus: (status) => latest.current.host.onStatus(status),
        onSwitching: setSwitching,
        showError: (text) => latest.current.host.showError(text),
        clearError: () => latest.current.host.clearError(),
      }),
    [],
  );

  const toggleMicrophone = useCallback(() => {
    reportManualOverride('host');
    return sw.toggle(latest.current.host.microphone.active);
  }, [sw]);

  // The ducking follows the microphone and the preferences; a talk binding's own ducking stays while the
  // microphone it opened is open.
  const active = host.microphone.active;
  useEffect(() => {
    if (!host.desktop) return;
    writeDucking(window.localStorage, ducking);
    const values = active ? (sw.override() ?? ducking) : ducking;
    let current = true;
    invoke('audio_configure_microphone_ducking', { active, ...normalizeDucking(values) }).then(
      (status) => {
        if (!current) return;
        setDuckingError(null);
        latest.current.host.onAudioStatus(status);
      },
      (e) => {
        if (current) setDuckingError(soundErrorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [host.desktop, active, ducking, sw]);
  const micError = host.microphone.error;
  useEffect(() => {
    if (micError) latest.current.host.showError(`Микрофон: ${micError}`);
  }, [micError]);

  // The monitor volume as the studio stores it, sent at start and on every change.
  const monitorVolume = host.monitorVolume;
  useEffect(() => {
    if (!host.desktop) return;
    invoke('audio_set_monitor_volume', { volume: monitorVolume }).catch((e) =>
      latest.current.host.showError(e instanceof Error ? e.message : String(e)),
    );
  }, [host.desktop, monitorVolume]);

  // The engine starts at its own gain, so the stored one is sent as the studio starts (after a crash too,
  // where a new engine has come up); its answer replaces the microphone status.
  // An engine that was not ready for that, or one that came up again at its own gain, shows a gain other
  // than the stored one in the status poll: the stored one is sent again then.
  const sendingGain = useRef(false);
  const sendStoredGain = useCallback(() => {
    sendingGain.current = true;
    invoke('microphone_set_volume', { volume: latest.current.host.microphoneVolume })
      .then(
        (status) => latest.current.host.onStatus(status),
        (e) => latest.current.host.showError(`Микрофон: ${e instanceof Error ? e.message : String(e)}`),
      )
      .finally(() => {
        sendingGain.current = false;
      });
  }, []);
  useEffect(() => {
    if (host.desktop) sendStoredGain();
  }, [host.desktop, sendStoredGain]);
  const engineGain = host.microphone.volume;
  useEffect(() => {
    if (!host.desktop || sendingGain.current || typeof engineGain !== 'number') return;
    // The engine keeps the gain in single precision.
    if (Math.abs(engineGain - latest.current.host.microphoneVolume) > 1e-4) sendStoredGain();
  }, [host.desktop, engineGain, sendStoredGain]);

  const readActive = useCallback(async () => {
    if (!latest.current.host.desktop) return false;
    const status = await invoke('microphone_status');
    return status.active === true;
  }, []);

  const setDucking = useCallback((d: MicrophoneDuckingPreferences) => setDuckingState(normalizeDucking(d)), []);
  const openSoundSettings = useCallback(() => setSoundDialogOpen(true), []);
  const closeSoundSettings = useCallback(() => setSoundDialogOpen(false), []);
  // One record while nothing in it changes: the mixer dock and the panels are memoised on it.
  const status = host.microphone;
  const switchMicrophone = sw.switchMicrophone;
  return useMemo(
    () => ({
      status,
      switching,
      switchMicrophone,
      toggleMicrophone,
      readActive,
      ducking,
      duckingError,
      setDucking,
      soundDialogOpen,
      openSoundSettings,
      closeSoundSettings,
    }),
    [
      status,
      switching,
      switchMicrophone,
      toggleMicrophone,
      readActive,
      ducking,
      duckingError,
      setDucking,
      soundDialogOpen,
      openSoundSettings,
      closeSoundSettings,
    ],
  );
}
