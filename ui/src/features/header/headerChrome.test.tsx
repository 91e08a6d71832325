// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentLanguage, setLanguage } from '../../i18n/language';

const shell = vi.hoisted(() => ({
  inShell: true,
  handlers: new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>(),
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
}));

vi.mock('../../platform/shell', () => ({
  isInShell: () => shell.inShell,
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    shell.calls.push({ cmd, args });
    const handler = shell.handlers.get(cmd);
    return handler ? handler(args) : Promise.reject(`no fake for ${cmd}`);
  },
}));

import { AppearanceControls, FeedbackButton, StudioPinButton } from './headerChrome';
import { studioForumUrl } from '../../shared/serviceConfig';

const flush = () => act(() => Promise.resolve());

beforeEach(() => {
  setLanguage('ru');
  shell.inShell = true;
  shell.handlers.clear();
  shell.calls = [];
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('feedback button', () => {
  it('asks the native side to open the forum and reports a refusal with the address', async () => {
    const onError = vi.fn();
    shell.handlers.set('open_studio_forum', () => Promise.reject('native text'));
    render(<FeedbackButton onError={onError} />);
    const button = screen.getByRole('button', { name: 'Обратная связь' });
    expect(button.className).toBe('studio-support-button');
    fireEvent.click(button);
    await flush();
    expect(onError).toHaveBeenCalledWith(`Не удалось открыть форум. Откройте ${studioForumUrl} в браузере.`);
  });

  it('opens the forum in a new tab outside the shell, in its menu form', () => {
    shell.inShell = false;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<FeedbackButton menu onError={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Обратная связь' }));
    expect(open).toHaveBeenCalledWith(studioForumUrl, '_blank', 'noopener,noreferrer');
    expect(shell.calls).toEqual([]);
    expect(screen.getByRole('button').className).toBe('studio-support-menu');
  });
});

describe('appearance block', () => {
  it.each([
    ['light', 'Тема: светлая', 'lucide-sun'],
    ['warm', 'Тема: тёплая', 'lucide-sun-dim'],
    ['dark', 'Тема: ночная', 'lucide-moon'],
  ] as const)('theme %s shows %s', (theme, title, icon) => {
    render(<AppearanceControls theme={theme} onTheme={() => undefined} onDiagnostics={() => undefined} />);
    const button = screen.getByRole('button', { name: 'Сменить тему' });
    expect(button.getAttribute('title')).toBe(title);
    expect(button.querySelector('svg')!.getAttribute('class')).toContain(icon);
  });

  it('switches the language of the whole page from its select', () => {
    render(<AppearanceControls theme="dark" onTheme={() => undefined} onDiagnostics={() => undefined} />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Язык / Language' }), { target: { value: 'en' } });
    expect(currentLanguage()).toBe('en');
    expect(screen.getByRole('button', { name: 'Check connection quality' })).toBeTruthy();
  });
});

describe('pin button', () => {
  it('shows the native state at mount and the state the native side answers on click', async () => {
    const answers = [true, false];
    shell.handlers.set('studio_window_topmost', async (args) => (args && 'enabled' in args ? answers.shift() : false));
    render(<StudioPinButton onError={() => undefined} />);
    await flush();
    const button = screen.getByRole('button', { name: 'Поверх окон' });
    expect(button.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(button);
    await flush();
    expect(button.getAttribute('aria-pressed')).toBe('true');
    expect(button.className).toContain('active');
    expect(shell.calls.at(-1)!.args).toEqual({ enabled: true });
    fireEvent.click(button);
    await flush();
    expect(button.getAttribute('aria-pressed')).toBe('false');
  });

  it('sends one request for two quick clicks', async () => {
    let answer!: (value: boolean) => void;
    shell.handlers.set('studio_window_topmost', (args) =>
      args && 'enabled' in args ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(false),
    );
    render(<StudioPinButton onError={() => undefined} />);
    await flush();
    const button = screen.getByRole('button', { name: 'Поверх окон' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(shell.calls.filter((c) => c.args && 'enabled' in c.args)).toHaveLength(1);
    answer(true);
    await flush();
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('reports a refused pin with the prefix and keeps its state', async () => {
    const onError = vi.fn();
    shell.handlers.set('studio_window_topmost', (args) =>
      args && 'enabled' in args ? Promise.reject('no window') : Promise.resolve(false),
    );
    render(<StudioPinButton onError={onError} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Поверх окон' }));
    await flush();
    expect(onError).toHaveBeenCalledWith('Не удалось закрепить окно: no window');
    expect(screen.getByRole('button').getAttribute('aria-pressed')).toBe('false');
  });

  it('is disabled and silent outside the shell', () => {
    shell.inShell = false;
    render(<StudioPinButton onError={() => undefined} />);
    const button = screen.getByRole('button', { name: 'Поверх окон' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.querySelector('svg')!.getAttribute('class')).toContain('lucide-pin-off');
    expect(shell.calls).toEqual([]);
  });
});
