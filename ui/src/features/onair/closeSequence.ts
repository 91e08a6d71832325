// The close sequence of the main window: asked on `studio-close-requested` and by the menu's Exit. It
// confirms, saves an autosave copy of unsaved changes, stops every subsystem in a fixed order through
// ordinary commands (going on after each failure), asks again when anything failed, marks the session
// closed and only then destroys the window.
import { errorText } from './studioState';
import type { CloseActivity } from './closeActivity';

export const CLOSE_ACTIVITY_WARNING = 'LIVE, микрофон, захват звонков, обратные каналы и запись будут остановлены.';
export const CLOSE_DIRTY_WARNING = 'Есть несохранённые изменения. Автокопия останется на компьютере.';
export const CLOSE_QUESTION =
  'Вы уверены, что хотите закрыть Velvicast Zodudu? Воспроизведение и эфир будут остановлены.';
export const CLOSE_BROWSER_NOTE = 'Вкладку браузера можно закрыть обычной кнопкой. Выход из приложения доступен в EXE.';

export interface CloseDeps {
  desktop: boolean;
  t(text: string, values?: Record<string, unknown>): string;
  maintenance(): boolean;
  backupWorking(): boolean;
  setMaintenance(on: boolean): void;
  // What runs now, for the warning (read from the native side when asked).
  activity(): CloseActivity | Promise<CloseActivity>;
  dirty(): boolean;
  confirm(text: string, title: string, okLabel: string, cancelLabel: string): Promise<boolean>;
  // Cancels a running LIVE check and waits for a pending LIVE start (which it then stops).
  settleLiveStart(): Promise<void>;
  stopPlaylistCommand(): void;
  saveAutosave(): Promise<void>;
  stopCallMixer(): Promise<void>;
  stopMicrophoneTest(): Promise<void>;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // pfl_stop goes through the pre-listen queue.
  prelistenStop(): Promise<void>;
  showError(text: string): void;
  finishSession(): Promise<void>;
  beginSession(): Promise<void>;
  destroyWindow(): Promise<void>;
}

export function createCloseSequence(deps: CloseDeps): () => Promise<void> {
  let running = false;
  return async () => {
    if (deps.maintenance() || deps.backupWorking()) return;
    if (!deps.desktop) {
      deps.showError(CLOSE_BROWSER_NOTE);
      return;
    }
    if (running) return;
    running = true;
    let maintenanceSet = false;
    try {
      await deps.settleLiveStart();
      const a = await deps.activity();
      const dirty = deps.dirty();
      const lines: string[] = [];
      if (a.broadcastActive || a.recording || a.microphone || a.microphoneTest || a.callers)
        lines.push(deps.t(CLOSE_ACTIVITY_WARNING));
      if (dirty) lines.push(deps.t(CLOSE_DIRTY_WARNING));
      const warning = lines.join('\n');
      const question = (warning ? `${warning}\n\n` : '') + deps.t(CLOSE_QUESTION);
      const yes = await deps.confirm(
        question,
        deps.t('Закрытие Velvicast Zodudu'),
        deps.t('Закрыть программу'),
        deps.t('Остаться в студии'),
      );
      if (!yes) return;
      deps.setMaintenance(true);
      maintenanceSet = true;
      deps.stopPlaylistCommand();
      const failures: string[] = [];
      let autosaveFailed = false;
      const step = async (work: () => Promise<unknown>, prefix = '') => {
        try {
          await work();
        } catch (error) {
          failures.push(prefix + errorText(error));
          return false;
        }
        return true;
      };
      if (dirty) autosaveFailed = !(await step(() => deps.saveAutosave(), deps.t('Автокопия: ')));
      await step(() => deps.stopCallMixer());
      await step(() => deps.stopMicrophoneTest());
      await step(() => deps.invoke('network_probe_stop'));
      await step(() => deps.invoke('audio_stop_recording'));
      await step(() => deps.invoke('microphone_stop'));
      await step(() => deps.invoke('broadcast_stop'));
      await step(() => deps.prelistenStop());
      await step(() => deps.invoke('audio_stop_preview'));
      await step(() => deps.invoke('audio_stop'));
      if (failures.length > 0) {
        const text = deps.t('Во время завершения: ') + failures.join('; ');
        deps.showError(text);
        const anyway = await deps.confirm(
          `${text}\n\n${deps.t('Всё равно закрыть приложение?')}`,
          deps.t('Ошибка при завершении'),
          deps.t('Всё равно закрыть'),
          deps.t('Остаться в студии'),
        );
        if (!anyway) return;
      }
      if (!autosaveFailed) await deps.finishSession();
      await deps.destroyWindow();
    } catch (error) {
      await deps.beginSession().catch(() => undefined);
      deps.showError(deps.t('Не удалось безопасно закрыть приложение: ') + errorText(error));
    } finally {
      if (maintenanceSet) deps.setMaintenance(false);
      running = false;
    }
  };
}
