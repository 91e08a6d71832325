// Boot of every window once its page has started (pageStart): settles the language and renders the
// window's view by its label. The main window, whose frame the page has drawn already, brings the saved
// project data into a consistent state while the studio's module loads; any failure on that path shows
// the error screen instead of the studio.
// Contract: BootLoaders, defaultLoaders, bootUi(container); bootWith(loaders, container) for tests.
import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { initLanguage, t } from '../i18n/language';
import { describeFailure, drawErrorScreen } from './errorScreen';
import { secondaryWindow } from './pageStart';

type View = ComponentType<Record<string, never>>;

export interface BootLoaders {
  mixer: () => Promise<View>;
  database: () => Promise<View>;
  playlist: () => Promise<View>;
  persistence: () => Promise<{
    initializeProjectPersistence(storage: Storage): Promise<unknown>;
    readPersistentProjectRecords(): Promise<unknown>;
  }>;
  backup: () => Promise<{ recoverStudioBackupJournal(storage: Storage): Promise<unknown> }>;
  studio: () => Promise<View>;
}

export const defaultLoaders: BootLoaders = {
  mixer: () => import('../windows/mixer/MixerWindow').then((m) => m.MixerWindow),
  database: () => import('../windows/database/DatabaseWindow').then((m) => m.DatabaseWindow),
  playlist: () => import('../windows/playlist/PlaylistWindow').then((m) => m.PlaylistWindow),
  persistence: () => import('../features/project/projectPersistence'),
  backup: () => import('../features/project/studioBackup'),
  studio: () => import('../windows/main/MainWindow').then((m) => m.default),
};

export async function bootWith(loaders: BootLoaders, container: HTMLElement): Promise<void> {
  initLanguage();
  const secondary = secondaryWindow();
  if (secondary) {
    try {
      const ViewComponent = await loaders[secondary]();
      createRoot(container).render(
        <StrictMode>
          <ViewComponent />
        </StrictMode>,
      );
    } catch (error) {
      // The main window's wait for this window's ready message closes it.
      console.error(error);
    }
    return;
  }
  // The studio's module loads while the saved data is brought in order; the frame stays until the studio
  // replaces it.
  const studioModule = loaders.studio();
  studioModule.catch(() => undefined); // awaited below, where a failure shows the error screen
  let Studio: View;
  try {
    const persistence = await loaders.persistence();
    await persistence.initializeProjectPersistence(window.localStorage);
    const backup = await loaders.backup();
    await backup.recoverStudioBackupJournal(window.localStorage);
    await persistence.readPersistentProjectRecords();
    Studio = await studioModule;
  } catch (error) {
    drawErrorScreen(container, describeFailure(error), (text) => t(text));
    return;
  }
  createRoot(container).render(
    <StrictMode>
      <Studio />
    </StrictMode>,
  );
}

export function bootUi(container: HTMLElement): Promise<void> {
  return bootWith(defaultLoaders, container);
}
