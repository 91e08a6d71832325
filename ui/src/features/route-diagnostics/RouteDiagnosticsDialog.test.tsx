// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import { session } from './routeReport.test';

const shell = vi.hoisted(() => ({
  inShell: true,
  handlers: new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>(),
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
  savePath: null as string | null,
}));

vi.mock('../../platform/shell', () => ({
  isInShell: () => shell.inShell,
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    shell.calls.push({ cmd, args });
    const handler = shell.handlers.get(cmd);
    return handler ? handler(args) : Promise.reject(`no fake for ${cmd}`);
  },
  saveDialog: async () => shell.savePath,
}));

import { RouteDiagnosticsDialog, RouteDiagnosticsFrame } from './RouteDiagnosticsDialog';

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const count = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length;
const none = () => session({ sessionId: 0, phase: 'idle', startedAtMs: null, hops: [] });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('ru');
  shell.inShell = true;
  shell.handlers.clear();
  shell.calls = [];
  shell.savePath = null;
  shell.handlers.set('desktop_runtime_info', async () => ({ version: '1.0.0' }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('route-probe dialog', () => {
  it('before any probe: hint, empty table, export and copy disabled', async () => {
    shell.handlers.set('network_probe_status', async () => none());
    render(<RouteDiagnosticsDialog />);
    await flush();
    expect(screen.getByRole('status').textContent).toContain('Проверка ещё не запускалась');
    expect(screen.getByRole('status').textContent).toContain('Рекомендуется 15 минут во время проблем со связью');
    expect(screen.getByText('Нажмите «Начать», чтобы проверить маршрут. Задержки указаны в мс.')).toBeTruthy();
    expect(button('Экспорт TXT').disabled).toBe(true);
    expect(button('Скопировать отчёт').disabled).toBe(true);
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('polls every second without overlapping and takes the running session into the selects once', async () => {
    const running = session({ server: 'listen7', durationMs: 300_000 });
    let pending = 0;
    shell.handlers.set('network_probe_status', () => {
      pending += 1;
      return Promise.resolve(running);
    });
    render(<RouteDiagnosticsDialog initialServer="live2" />);
    await flush();
    const server = screen.getByLabelText('Сервер диагностики маршрута') as HTMLSelectElement;
    const duration = screen.getByLabelText('Длительность диагностики маршрута') as HTMLSelectElement;
    expect(server.value).toBe('listen7');
    expect(duration.value).toBe('5');
    expect(server.disabled && duration.disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(pending).toBe(4);
    const bar = screen.getByRole('progressbar') as HTMLProgressElement;
    expect(bar.max).toBe(300_000);
    expect(screen.getByText('1:01 / 5:00')).toBeTruthy();
  });

  it('drops a poll answer that was waiting across a start', async () => {
    let late!: (value: unknown) => void;
    shell.handlers.set('network_probe_status', () => new Promise((resolve) => (late = resolve)));
    shell.handlers.set('network_probe_start', async () =>
      session({ sessionId: 9, server: 'live1', host: 'started.example' }),
    );
    render(<RouteDiagnosticsDialog />);
    await flush();
    fireEvent.click(button('Начать'));
    await flush();
    expect(shell.calls.find((c) => c.cmd === 'network_probe_start')!.args).toEqual({
      server: 'live1',
      durationMinutes: 15,
    });
    late(none());
    await flush();
    expect(screen.getByText(/started\.example/)).toBeTruthy();
  });

  it('shows a start failure untranslated and keeps it through later polls', async () => {
    shell.handlers.set('network_probe_status', async () => none());
    shell.handlers.set('network_probe_start', () => Promise.reject('Диагностика недоступна'));
    render(<RouteDiagnosticsDialog />);
    await flush();
    act(() => setLanguage('en'));
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByRole('alert').textContent).toBe('Диагностика недоступна');
  });

  it('falls back to a selected text area when the clipboard is unavailable', async () => {
    shell.handlers.set('network_probe_status', async () => session({ phase: 'completed' }));
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined });
    render(<RouteDiagnosticsDialog />);
    await flush();
    fireEvent.click(button('Скопировать отчёт'));
    await flush();
    const area = screen.getByLabelText('Текст отчёта диагностики') as HTMLTextAreaElement;
    expect(area.value.startsWith('Velvicast Zodudu 1.0.0 — диагностика маршрута IPv4 / ICMP\n')).toBe(true);
    expect(document.activeElement).toBe(area);
    expect(screen.getByRole('alert').textContent).toBe(
      'Буфер обмена недоступен. Текст выделен ниже: нажмите Ctrl+C или сохраните TXT.',
    );
  });

  it('exports the fresh state with a byte order mark to the chosen path, adding .txt', async () => {
    let reads = 0;
    shell.handlers.set('network_probe_status', async () => session({ rounds: ++reads }));
    shell.handlers.set('write_project_file', async () => null);
    shell.savePath = '/home/u/report';
    render(<RouteDiagnosticsDialog />);
    await flush();
    fireEvent.click(button('Экспорт TXT'));
    await flush();
    const write = shell.calls.find((c) => c.cmd === 'write_project_file')!;
    expect(write.args!.path).toBe('/home/u/report.txt');
    const contents = write.args!.contents as string;
    expect(contents.startsWith('\uFEFFVelvicast Zodudu 1.0.0')).toBe(true);
    expect(contents).toContain(`Завершённых обходов маршрута: ${reads}`);
    expect(screen.getByText('TXT сохранён: /home/u/report.txt')).toBeTruthy();
  });

  it('writes nothing and says nothing when the save dialog is cancelled', async () => {
    shell.handlers.set('network_probe_status', async () => session());
    render(<RouteDiagnosticsDialog />);
    await flush();
    fireEvent.click(button('Экспорт TXT'));
    await flush();
    expect(count('write_project_file')).toBe(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('outside the shell polls nothing, cannot start and links to support', async () => {
    shell.inShell = false;
    render(<RouteDiagnosticsDialog />);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(shell.calls).toEqual([]);
    expect(button('Начать').disabled).toBe(true);
    const link = screen.getByRole('link', { name: 'Открыть поддержку' });
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(screen.getByText(/В веб-просмотре сетевые пробы не запускаются/)).toBeTruthy();
  });

  it('reports a support page that cannot be opened with the support address', async () => {
    shell.handlers.set('network_probe_status', async () => none());
    shell.handlers.set('open_support_page', () =>
      Promise.reject('Не удалось открыть страницу поддержки в браузере: x'),
    );
    render(<RouteDiagnosticsDialog />);
    await flush();
    fireEvent.click(button('Открыть поддержку'));
    await flush();
    expect(screen.getByRole('alert').textContent).toMatch(
      /^Не удалось открыть браузер\. Адрес поддержки: https:\/\/.+\. Прикрепите сохранённый TXT вручную\.$/,
    );
  });

  it('as a modal frame takes the focus from the menu that opened it, closes on Escape and gives the focus back', async () => {
    shell.handlers.set('network_probe_status', async () => none());
    document.body.innerHTML = '<nav><div class="main-menu-item"><button id="opener">Проверить</button></div></nav>';
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    const onClose = vi.fn();
    const view = render(<RouteDiagnosticsFrame onClose={onClose} />);
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(opener.closest('.main-menu-item')!.matches(':focus-within')).toBe(false);
    // A Shift+Tab as the desktop shell's view delivers it: no key name, only the code.
    fireEvent.keyDown(document.activeElement!, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape', code: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(document.activeElement).toBe(opener);
  });
});
