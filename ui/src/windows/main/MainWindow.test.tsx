// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';

vi.mock('../../platform/shell', () => ({
  isInShell: () => false,
  invoke: () => Promise.reject('outside the shell'),
  saveDialog: async () => null,
  emitTo: async () => undefined,
  emitTextTo: async () => undefined,
  listen: async () => () => undefined,
}));

// The cart controller the window builds, kept to look at what the window gave it.
const built = vi.hoisted(() => ({ cartDeps: [] as unknown[] }));
vi.mock('../../features/onair/cartController', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../features/onair/cartController')>();
  class CartController extends real.CartController {
    constructor(deps: ConstructorParameters<typeof real.CartController>[0]) {
      super(deps);
      built.cartDeps.push(deps);
    }
  }
  return { ...real, CartController };
});

import App from './MainWindow';
import type { CartDeps } from '../../features/onair/cartController';
import { subscribePanelRequests, type PanelRequest } from '../../features/prelisten/panelRequests';
import { SHORTCUT_ROWS } from '../../features/shortcuts/shortcuts';
import { hasStudioAction, runStudioAction } from '../../features/shortcuts/studioActions';
import { initializeProjectPersistence } from '../../features/project/projectPersistence';

async function start() {
  await initializeProjectPersistence(localStorage);
  render(<App />);
  await act(() => Promise.resolve());
}

beforeEach(() => {
  localStorage.clear();
  setLanguage('ru');
  window.matchMedia = ((query: string) => ({
    matches: query === '(prefers-color-scheme: dark)',
    media: query,
  })) as typeof window.matchMedia;
});
afterEach(() => cleanup());

describe('main-window host', () => {
  it('shows the welcome on a first start and stores the marker when it is closed', async () => {
    await start();
    expect(screen.getByRole('dialog', { name: 'Velvicast Zodudu' })).toBeTruthy();
    expect(localStorage.getItem('vlvc-onboarding-v1')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Пока просто посмотреть студию' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('vlvc-onboarding-v1')).toBe('complete');
  });

  it('keeps a menu shut after its item is chosen until its own button is pressed again', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    const top = screen.getByRole('button', { name: 'Вид' });
    const menu = top.closest<HTMLElement>('.main-menu-item')!;
    fireEvent.click(screen.getByRole('button', { name: 'Вписать столбцы в окно' }));
    expect(menu.dataset.dismissed).toBe('true');
    fireEvent.click(top);
    expect(menu.dataset.dismissed).toBeUndefined();
  });

  it('marks an earlier user as done without showing the welcome', async () => {
    localStorage.setItem('vlvc-catalog-roots-v1', '[{"path":"/music"}]');
    await start();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('vlvc-onboarding-v1')).toBe('complete');
  });

  it('starts from the system scheme, stores it and cycles the theme from the header', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    localStorage.setItem('velvicast-studio-theme', 'Dark');
    await start();
    const root = document.querySelector('.studio-shell')!;
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('velvicast-studio-theme')).toBe('dark');
    expect(document.title).toBe('Velvicast Zodudu 1.0 Beta');
    fireEvent.click(screen.getByRole('button', { name: 'Сменить тему' }));
    expect([root.getAttribute('data-theme'), root.getAttribute('data-palette')]).toEqual(['light', 'light']);
    fireEvent.click(screen.getByRole('button', { name: 'Сменить тему' }));
    expect([root.getAttribute('data-theme'), root.getAttribute('data-palette')]).toEqual(['light', 'warm']);
    expect(localStorage.getItem('velvicast-studio-theme')).toBe('warm');
    expect(screen.getByText('✓ Тёплая тема')).toBeTruthy();
  });

  it('leads from the about dialog to the update dialog', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    fireEvent.click(screen.getByTitle('1.0 Beta'));
    fireEvent.click(screen.getByRole('button', { name: 'Проверить обновления' }));
    expect(screen.queryByRole('dialog', { name: 'Velvicast Zodudu' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Обновления Zodudu' })).toBeTruthy();
  });

  it('opens and closes the route probe from the header', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Проверить качество связи' }));
    expect(screen.getByRole('dialog', { name: 'Диагностика маршрута до сервера' })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Закрыть' })[0]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  // React keeps a rendered element's props on the node; a button without a click handler does nothing.
  const clickHandler = (el: Element) => {
    const key = Object.keys(el).find((k) => k.startsWith('__reactProps$'));
    return key ? (el as unknown as Record<string, { onClick?: unknown }>)[key].onClick : undefined;
  };

  it('has an action for every default shortcut, menu entry and rail button', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    expect(SHORTCUT_ROWS.filter((r) => !hasStudioAction(r.action)).map((r) => r.action)).toEqual([]);
    const menuItems = [
      ...document.querySelectorAll('.main-menu-popover button, .main-menu > .main-menu-item > button'),
    ].filter((b) => !b.parentElement?.querySelector('.main-menu-popover'));
    expect(menuItems.length).toBeGreaterThan(20);
    expect(menuItems.filter((b) => typeof clickHandler(b) !== 'function').map((b) => b.textContent)).toEqual([]);
    const rail = [...document.querySelectorAll('.tool-rail button')];
    expect(rail.map((b) => b.textContent)).toEqual(['Эфир', 'База', 'Плейлисты', 'Распис.', 'Микшер', 'Звук', 'Стат.']);
    expect(rail.filter((b) => typeof clickHandler(b) !== 'function').map((b) => b.textContent)).toEqual([]);
  });

  it('runs the LIVE settings, recording and mixer actions by their names', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    await act(() => runStudioAction('openLiveSettings'));
    expect(screen.getByRole('dialog', { name: 'Настройки эфира' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.queryByRole('dialog', { name: 'Настройки эфира' })).toBeNull();
    await act(() => runStudioAction('toggleRecording'));
    expect(screen.getByRole('alert').textContent).toContain('Запись мастер-шины доступна в Windows EXE.');
    const shell = document.querySelector('.studio-shell')!;
    expect(shell.getAttribute('data-mixer')).toBe('hidden');
    await act(() => runStudioAction('toggleMixer'));
    expect(shell.getAttribute('data-mixer')).toBe('visible');
    await act(() => runStudioAction('toggleMixer'));
    expect(shell.getAttribute('data-mixer')).toBe('hidden');
  });

  it('opens the LIVE settings from the welcome when the presenter has a station', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Начало работы…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Да, подключить мою станцию' }));
    expect(localStorage.getItem('vlvc-onboarding-v1')).toBe('complete');
    expect(screen.getByRole('dialog', { name: 'Настройки эфира' })).toBeTruthy();
  });

  it("gives the cart wall the close of a pad's own pre-listen", async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    const deps = built.cartDeps.at(-1) as CartDeps;
    const seen: PanelRequest[] = [];
    const stop = subscribePanelRequests((r) => seen.push(r));
    deps.closePrelistenFor?.('cart-f2');
    stop();
    expect(seen.map((r) => [r.kind, 'cartId' in r ? r.cartId : undefined])).toEqual([['closePrelisten', 'cart-f2']]);
  });

  it('opens the sound dialog from the rail', async () => {
    localStorage.setItem('vlvc-onboarding-v1', 'complete');
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Звук' }));
    expect(screen.getByRole('dialog', { name: 'Звук и монитор' })).toBeTruthy();
  });
});
