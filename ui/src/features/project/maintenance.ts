// Maintenance: the studio made quiet before a backup is written or restored (and before the update's
// backup). Sound, LIVE, capture and analysis must be idle, the secondary windows docked, every store
// flushed, and the studio suspended so that nothing writes while the backup reads or replaces the data.
// The answer is a release function that undoes the suspension.
// Contract: prepareMaintenance, MaintenanceDeps, NativeStatuses, statusesActive, mixerBusy, studioBusy,
// StudioActivity, MAINTENANCE_TEXTS.
import type { AudioStatus, BroadcastStatus, MicrophoneStatus, MixerStatus } from '../../platform/commands.generated';
import { mixerBusy } from '../mixer/mixerActivity';

export const MAINTENANCE_TEXTS = {
  soundSettings: 'Остановите локальную проверку и закройте настройки звука.',
  busy: 'Остановите воспроизведение, LIVE, запись, микрофон, предпрослушку и захват.',
  mixerWindow: 'Закройте отдельное окно микшера и повторите.',
  databaseWindow: 'Закройте отдельное окно базы и повторите.',
  playlistWindow: 'Закройте отдельное окно плейлистов и повторите.',
  raced: 'Звук или захват включился во время подготовки. Остановите его и повторите.',
  analysis: 'Дождитесь окончания текущего анализа и повторите создание копии.',
} as const;

export interface NativeStatuses {
  mixer: MixerStatus;
  audio: AudioStatus;
  microphone: MicrophoneStatus;
  broadcast: BroadcastStatus;
}

export interface SecondaryWindow {
  // Docks or closes the window; afterwards `exists` must answer false.
  dock(): Promise<void>;
  exists(): Promise<boolean>;
  refusal: string;
}

export interface MaintenanceDeps {
  soundSettingsOpen(): boolean;
  // Anything that plays, records, captures, scans or runs an audio command right now.
  busy(): boolean;
  // Pauses the analysis queue for this run; the answer resumes it unless it was paused before.
  holdAnalysis(): () => void;
  analysisRunning(): boolean;
  setSuspended(on: boolean): void;
  cancelLiveStart(): Promise<void>;
  stopMicrophoneTest(): Promise<void>;
  releaseScenes(): Promise<void>;
  windows: readonly SecondaryWindow[];
  statuses(): Promise<NativeStatuses>;
  storeMixerSettings(): void;
  nextFrame(): Promise<void>;
  saveCatalog(): Promise<unknown>;
  storeDraft(): void;
  saveAutosave(): Promise<void>;
  sleep?(ms: number): Promise<void>;
  now?(): number;
}

const ANALYSIS_WAIT_MS = 30_000;
const ANALYSIS_STEP_MS = 50;

export { mixerBusy };

// Activity seen in the native statuses: the call mixer, the microphone, recording, overlays, playout
// and LIVE.
export function statusesActive({ mixer, audio, microphone, broadcast }: NativeStatuses): boolean {
  return (
    mixerBusy(mixer) ||
    microphone.active ||
    audio.recording ||
    audio.overlaying ||
    audio.activeOverlayIds.length > 0 ||
    ['playing', 'paused', 'stopping'].includes(audio.state) ||
    ['connecting', 'live', 'reconnecting'].includes(broadcast.state)
  );
}

// What the main window knows of its own activity when a maintenance is asked for.
export interface StudioActivity {
  audio: AudioStatus;
  // The audio engine answered the latest status read (before the first answer it is not ready).
  engineReady: boolean;
  // A playlist command (pause, stop, loop, overlay, time marker) runs.
  commandRunning: boolean;
  broadcastState: string;
  liveStartPending: boolean;
  microphoneActive: boolean;
  // Talk or duck keys hold levels, or a scene is on.
  scenesHeld: boolean;
  // The call mixer runs a command, captures a caller or feeds a return.
  callMixerActive: boolean;
  catalogBusy: boolean;
  prelistening: boolean;
}

// Anything that plays, records, captures, scans or runs right now, or an engine that cannot be trusted
// to stay quiet (not ready, or reporting an error).
export function studioBusy(a: StudioActivity): boolean {
  const s = a.audio;
  return (
    !a.engineReady ||
    !!s.error ||
    ['playing', 'paused', 'stopping'].includes(s.state) ||
    s.recording ||
    s.overlaying ||
    s.activeOverlayIds.length > 0 ||
    s.previewing ||
    a.commandRunning ||
    !['idle', 'failed'].includes(a.broadcastState) ||
    a.liveStartPending ||
    a.microphoneActive ||
    a.scenesHeld ||
    a.callMixerActive ||
    a.catalogBusy ||
    a.prelistening
  );
}

export async function prepareMaintenance(deps: MaintenanceDeps): Promise<() => void> {
  if (deps.soundSettingsOpen()) throw new Error(MAINTENANCE_TEXTS.soundSettings);
  if (deps.busy()) throw new Error(MAINTENANCE_TEXTS.busy);
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const now = deps.now ?? (() => Date.now());

  const resumeAnalysis = deps.holdAnalysis();
  deps.setSuspended(true);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    deps.setSuspended(false);
    resumeAnalysis();
  };
  try {
    await deps.cancelLiveStart();
    await deps.stopMicrophoneTest();
    await deps.releaseScenes();
    for (const w of deps.windows) {
      await w.dock().catch(() => undefined);
      if (await w.exists()) throw new Error(w.refusal);
    }
    if (statusesActive(await deps.statuses())) throw new Error(MAINTENANCE_TEXTS.raced);
    deps.storeMixerSettings();
    const until = now() + ANALYSIS_WAIT_MS;
    while (deps.analysisRunning()) {
      if (now() >= until) throw new Error(MAINTENANCE_TEXTS.analysis);
      await sleep(ANALYSIS_STEP_MS);
    }
    await deps.nextFrame();
    await deps.saveCatalog();
    deps.storeDraft();
    await deps.saveAutosave();
  } catch (failure) {
    release();
    throw failure;
  }
  return release;
}
