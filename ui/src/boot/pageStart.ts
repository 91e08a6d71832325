// First step of every window's page, and all that the page's load waits for besides the base styles. The
// main window draws the studio's frame at once; once the page has loaded and the frame has been painted
// it asks for the interface (its library, texts and boot) and, beside it, for the studio's module. A
// secondary window asks for the interface at once. The key guard holds from the first moment.
// Contract: SecondaryWindow, secondaryWindow, PageModules, startPage(container, modules).
import { getCurrentWindow, isInShell } from '../platform/shell';
import { startLanguage } from '../i18n/languageChoice';
import { BOOT_TEXTS } from './bootTexts';
import { describeFailure, drawErrorScreen } from './errorScreen';
import { installInputGuard } from './inputGuard';
import { drawStudioFrame } from './studioFrame';

export type SecondaryWindow = 'mixer' | 'database' | 'playlist';

// The secondary window this page belongs to; null for the main window (any other label, or a page
// outside the shell).
export function secondaryWindow(): SecondaryWindow | null {
  const label = isInShell() ? getCurrentWindow().label : null;
  return label === 'mixer' || label === 'database' || label === 'playlist' ? label : null;
}

export interface PageModules {
  boot(): Promise<{ bootUi(container: HTMLElement): Promise<void> }>;
  // The main window's studio, asked for beside the boot, which asks for it again and gets the same module.
  studio(): Promise<unknown>;
  // The database window's exchange with the main window, started before the boot; its view takes it over.
  databaseClient(): Promise<unknown>;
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

// The boot screen's own texts in the page's language, for a failure before the dictionary has loaded.
function bootText(text: string): string {
  if (startLanguage() !== 'en') return text;
  return BOOT_TEXTS.find(([russian]) => russian === text)?.[1] ?? text;
}

export async function startPage(container: HTMLElement, modules: PageModules): Promise<void> {
  installInputGuard(window);
  const secondary = secondaryWindow();
  const main = secondary === null;
  // A failure here leaves the window without its library; the main window's wait for its ready closes it.
  if (secondary === 'database') modules.databaseClient().catch((error: unknown) => console.error(error));
  if (main) {
    // Asked for before the load, the modules would hold the load back and their scripts would run before
    // the frame's first paint.
    drawStudioFrame(container);
    await pageLoaded();
    await framePainted();
    modules.studio().catch(() => undefined); // the boot's own request for it shows a failure
  }
  let boot: Awaited<ReturnType<PageModules['boot']>>;
  try {
    boot = await modules.boot();
  } catch (error) {
    console.error(error);
    // A secondary window stays empty: the main window's wait for its ready message closes it.
    if (main) drawErrorScreen(container, describeFailure(error), bootText);
    return;
  }
  await boot.bootUi(container);
}
