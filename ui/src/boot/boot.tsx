// Boot of every window: settles the language, installs the key guard and renders the window's view by
// its label. The main window draws the studio's frame at once, then, once the page has loaded, brings
// the saved project data into a consistent state while its module loads; any failure on that path shows
// the error screen instead of the studio.
// Contract: bootUi(); bootWith(loaders, container) for tests; ErrorScreen; describeFailure.
import { StrictMode, type ComponentType } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { getCurrentWindow, isInShell } from '../platform/shell';
import { initLanguage, useUiLanguage } from '../i18n/language';
import { installInputGuard } from './inputGuard';
import { StudioFrame } from './StudioFrame';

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

// "Kind: message" for an error object, the value itself as text otherwise.
export function describeFailure(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const named = failure as { name?: unknown; message: unknown };
    return `${String(named.name ?? 'Error')}: ${String(named.message)}`;
  }
  return String(failure);
}

export function ErrorScreen({ failure }: { failure: string }) {
  const { t } = useUiLanguage();
  return (
    <main style={{ padding: 24, maxWidth: 780, marginLeft: 'auto', marginRight: 'auto' }}>
      <h1>{t('Не удалось безопасно открыть студию')}</h1>
      <p>{failure}</p>
      <p>
        {t('Данные не сбрасывались. Повторите запуск; при повторной ошибке сохраните это сообщение для поддержки.')}
      </p>
      <button type="button" onClick={() => window.location.reload()}>
        {t('Повторить запуск')}
      </button>
    </main>
  );
}

function windowLabel(): string | null {
  return isInShell() ? getCurrentWindow().label : null;
}

// Resolves once the page's load event has passed (at once when it has).
function pageLoaded(): Promise<void> {
  if (document.readyState === 'complete') return Promise.resolve();
  return new Promise((resolve) => window.addEventListener('load', () => resolve(), { once: true }));
}

// Resolves after the next frame has been painted, or after a tenth of a second in a page that paints no
// frames (a hidden window).
function framePainted(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => resolve();
    const fallback = setTimeout(done, 100);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        done();
      }, 0),
    );
  });
}

export async function bootWith(loaders: BootLoaders, container: HTMLElement): Promise<void> {
  initLanguage();
  installInputGuard(window);
  const root = createRoot(container);
  const label = windowLabel();
  const secondary = label === 'mixer' || label === 'database' || label === 'playlist' ? label : null;
  if (secondary) {
    try {
      const ViewComponent = await loaders[secondary]();
      root.render(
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
  // The frame is in the page before its first paint. The studio's module and the modules of the saved
  // data are asked for once the page has loaded and the frame has been painted: asked for earlier, the
  // page's load would wait for them and their styles, and their scripts would run before the paint. The
  // module then loads while the saved data is brought in order.
  flushSync(() => root.render(<StudioFrame />));
  await pageLoaded();
  await framePainted();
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
    root.render(<ErrorScreen failure={describeFailure(error)} />);
    return;
  }
  root.render(
    <StrictMode>
      <Studio />
    </StrictMode>,
  );
}

export function bootUi(): void {
  const container = document.getElementById('root');
  if (!container) return;
  void bootWith(defaultLoaders, container);
}
