// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ inShell: false, label: 'main' }));
vi.mock('../platform/shell', () => ({
  isInShell: () => shell.inShell,
  getCurrentWindow: () => ({ label: shell.label }),
}));

import { startPage, type PageModules } from './pageStart';

function modules(log: string[], overrides: Partial<PageModules> = {}): PageModules {
  return {
    boot: async () => {
      log.push('boot');
      return {
        bootUi: async (container: HTMLElement) => {
          log.push(container.querySelector('.studio-frame') ? 'booted over the frame' : 'booted');
        },
      };
    },
    studio: async () => void log.push('studio'),
    databaseClient: async () => void log.push('database client'),
    ...overrides,
  };
}

let container: HTMLElement;
beforeEach(() => {
  shell.inShell = false;
  shell.label = 'main';
  container = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('start of a page', () => {
  it('draws the studio frame at once and asks for the interface and the studio only after the load', async () => {
    localStorage.setItem('velvicast-studio-theme', 'warm');
    localStorage.setItem('vlvc-text-size', 'large');
    const state = vi.spyOn(document, 'readyState', 'get').mockReturnValue('interactive');
    const log: string[] = [];
    const started = startPage(container, modules(log));
    const frame = container.querySelector('.studio-frame')!;
    expect(frame.getAttribute('data-theme')).toBe('light');
    expect(frame.getAttribute('data-palette')).toBe('warm');
    expect(frame.getAttribute('data-text-size')).toBe('large');
    expect(frame.getAttribute('aria-busy')).toBe('true');
    expect(container.textContent).toBe('Velvicast Zodudu');
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(log).toEqual([]);
    state.mockReturnValue('complete');
    window.dispatchEvent(new Event('load'));
    await started;
    expect(log).toEqual(['studio', 'boot', 'booted over the frame']);
  });

  it('guards the browser keys from the first moment', () => {
    vi.spyOn(document, 'readyState', 'get').mockReturnValue('interactive');
    void startPage(container, modules([]));
    const reload = new KeyboardEvent('keydown', { code: 'F5', cancelable: true });
    window.dispatchEvent(reload);
    expect(reload.defaultPrevented).toBe(true);
  });

  it.each([
    ['mixer', ['boot', 'booted']],
    ['database', ['database client', 'boot', 'booted']],
    ['playlist', ['boot', 'booted']],
  ])('window %s asks for the interface at once, without a frame', async (label, steps) => {
    shell.inShell = true;
    shell.label = label;
    vi.spyOn(document, 'readyState', 'get').mockReturnValue('interactive');
    const log: string[] = [];
    await startPage(container, modules(log));
    expect(log).toEqual(steps);
  });

  it.each([
    ['en', 'Could not safely open Zodudu', 'Restart'],
    ['ru', 'Не удалось безопасно открыть студию', 'Повторить запуск'],
  ])('shows the error screen in %s when the interface does not load', async (language, title, button) => {
    localStorage.setItem('vlvc-ui-language', language);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await startPage(
      container,
      modules([], { boot: () => Promise.reject(new TypeError('Failed to fetch dynamically imported module')) }),
    );
    expect(container.querySelector('.studio-frame')).toBeNull();
    expect(container.querySelector('h1')!.textContent).toBe(title);
    expect(container.querySelector('p')!.textContent).toBe('TypeError: Failed to fetch dynamically imported module');
    expect(container.querySelector('button')!.textContent).toBe(button);
  });

  it('leaves a secondary window empty when the interface does not load', async () => {
    shell.inShell = true;
    shell.label = 'database';
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await startPage(container, modules([], { boot: () => Promise.reject(new Error('gone')) }));
    expect(container.innerHTML).toBe('');
  });
});
