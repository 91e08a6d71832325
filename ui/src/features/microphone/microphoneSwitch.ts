// Opening and closing the on-air microphone: one switch runs at a time and follows the latest desired
// state, so pressing MIC twice while the first start is pending ends closed after one start and one
// stop. The ducking of the music follows every opening and leads every closing.
// Contract: MicrophoneSwitchDeps, createMicrophoneSwitch, DEFAULT_MICROPHONE_STATUS, testErrorText,
// soundErrorText, NO_SOUND_SERVER_TEXT, testSettings.
import type { MicrophoneStatus, TestSettings } from '../../platform/commands.generated';
import { normalizeDucking, type MicrophoneDuckingPreferences } from './ducking';

export const DEFAULT_MICROPHONE_STATUS: MicrophoneStatus = {
  active: false,
  inputDevice: null,
  leftLevel: null,
  rightLevel: null,
  error: null,
  volume: null,
  routedToMaster: false,
  droppedFrames: 0,
  sampleRateHz: 0,
  channels: 0,
};

export interface MicrophoneSwitchDeps {
  desktop: () => boolean;
  maintenance: () => boolean;
  inputDevice: () => string;
  ducking: () => MicrophoneDuckingPreferences;
  status: () => Promise<MicrophoneStatus>;
  start: (deviceName: string | null) => Promise<MicrophoneStatus>;
  stop: () => Promise<MicrophoneStatus>;
  configureDucking: (args: { active: boolean } & MicrophoneDuckingPreferences) => Promise<unknown>;
  onStatus: (status: MicrophoneStatus) => void;
  onSwitching: (on: boolean) => void;
  showError: (text: string) => void;
  clearError: () => void;
}

export function createMicrophoneSwitch(deps: MicrophoneSwitchDeps) {
  let desired = false;
  let override: MicrophoneDuckingPreferences | null = null;
  let running: Promise<void> | null = null;

  const duckingValues = () => normalizeDucking(override ?? deps.ducking());

  async function run(): Promise<void> {
    deps.onSwitching(true);
    try {
      let status = await deps.status();
      while (status.active !== desired) {
        if (desired) {
          status = await deps.start(deps.inputDevice() || null);
          deps.onStatus(status);
          await deps.configureDucking({ active: status.active, ...duckingValues() });
        } else {
          // The music's release is asked for just before the voice goes, so that the programme has no hole
          // between the voice going and the music coming back; the stop does not wait for its answer, so
          // that a busy studio closes the microphone no later than before.
          const released = deps.configureDucking({ active: false, ...duckingValues() });
          released.catch(() => undefined); // answered below
          status = await deps.stop();
          deps.onStatus(status);
          await released;
        }
      }
      deps.onStatus(status);
      deps.clearError();
    } catch (error) {
      desired = false;
      await deps.stop().catch(() => undefined);
      await deps.configureDucking({ active: false, ...normalizeDucking(deps.ducking()) }).catch(() => undefined);
      deps.onStatus(DEFAULT_MICROPHONE_STATUS);
      deps.showError(`Микрофон: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      running = null;
      deps.onSwitching(false);
    }
  }

  function switchMicrophone(on: boolean, duckingOverride?: MicrophoneDuckingPreferences): Promise<void> {
    if (!deps.desktop() || (on && deps.maintenance())) return Promise.resolve();
    desired = on;
    override = on ? (duckingOverride ?? null) : null;
    if (!running) running = run();
    return running;
  }

  // A press while a switch runs asks for the opposite of what is wanted, else of what is.
  function toggle(currentlyActive: boolean): Promise<void> {
    return switchMicrophone(running ? !desired : !currentlyActive);
  }

  return {
    switchMicrophone,
    toggle,
    isRunning: () => running !== null,
    desired: () => desired,
    // The ducking a talk binding passed with the switch that opened the microphone (none otherwise).
    override: () => override,
  };
}

export function testErrorText(error: unknown): string {
  const text = String(error instanceof Error ? error.message : error);
  if (text.includes('MIC_TEST_HOST_ACTIVE'))
    return 'Сначала выключите эфирный микрофон. Локальная проверка не изменяет эфир.';
  if (text.includes('MIC_TEST_SELECT_HEADPHONES')) return 'Выберите конкретный выход наушников для локальной проверки.';
  if (text.includes('MIC_TEST_INVALID_SETTINGS')) return 'Проверьте уровень микрофона и параметры приглушения.';
  if (text.includes('MIC_TEST_MAIN_WINDOW_ONLY')) return 'Проверка микрофона доступна в главном окне студии.';
  if (text.includes('MIC_TEST_BUSY')) return 'Микрофон занят. Остановите проверку и попробуйте снова.';
  return 'Не удалось проверить микрофон. Проверьте выбранные устройства, доступ к микрофону в Windows и аудиофайл.';
}

export const NO_SOUND_SERVER_TEXT =
  'Нет связи со звуковым сервером компьютера: устройства звука недоступны. Проверьте, что звук в системе работает, и откройте это окно снова.';

// A failure of the sound commands as the sound dialog shows it (a dictionary key, or the answer itself):
// the system's own words for a sound server that does not answer become the studio's text; any other
// answer already names what failed.
export function soundErrorText(error: unknown): string {
  const text = String(error instanceof Error ? error.message : error);
  if (/cannot connect to the sound server/i.test(text)) return NO_SOUND_SERVER_TEXT;
  return text;
}

export function testSettings(
  gain: number,
  monitorVolume: number,
  voiceActive: boolean,
  ducking: MicrophoneDuckingPreferences,
): TestSettings {
  const d = normalizeDucking(ducking);
  return {
    gain: Number.isFinite(gain) ? Math.min(2, Math.max(0, gain)) : 0,
    monitorVolume: Number.isFinite(monitorVolume) ? Math.min(1, Math.max(0, monitorVolume)) : 0,
    voiceActive,
    musicPercent: d.musicPercent,
    attackMs: d.attackMs,
    releaseMs: d.releaseMs,
  };
}
