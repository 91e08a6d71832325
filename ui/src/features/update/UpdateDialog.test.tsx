// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { setLanguage } from '../../i18n/language';

const shell = vi.hoisted(() => ({
  inShell: true,
  handlers: new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>(),
  calls: [] as string[],
  answer: true,
  questions: [] as string[],
}));

vi.mock('../../platform/shell', () => ({
  isInShell: () => shell.inShell,
  confirmDialog: async (text: string) => {
    shell.questions.push(text);
    return shell.answer;
  },
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    shell.calls.push(cmd);
    const handler = shell.handlers.get(cmd);
    return handler ? handler(args) : Promise.reject(`no fake for ${cmd}`);
  },
}));

import { UpdateDialog } from './UpdateDialog';

const status = (extra: Record<string, unknown> = {}) => ({
  currentVersion: '1.0.0',
  version: null,
  notes: '',
  knownIssues: '',
  installed: false,
  downloaded: 0,
  total: null,
  ready: false,
  ...extra,
});

function Host({
  busy = false,
  beforeInstall = async () => () => undefined,
}: {
  busy?: boolean;
  beforeInstall?: () => Promise<() => void>;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open-from-menu
      </button>
      <UpdateDialog
        open={open}
        onOpen={() => setOpen(true)}
        onClose={() => setOpen(false)}
        busy={busy}
        beforeInstall={beforeInstall}
      />
    </>
  );
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const count = (cmd: string) => shell.calls.filter((c) => c === cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('ru');
  shell.inShell = true;
  shell.handlers.clear();
  shell.answer = true;
  shell.questions = [];
  shell.calls = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('update dialog', () => {
  it('opens by itself when the start-up check finds a version, without a second check', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0', notes: 'Новое' }));
    render(<Host />);
    await flush();
    expect(screen.getByRole('dialog', { name: 'Обновления Zodudu' })).toBeTruthy();
    expect(screen.getByText('Доступна версия 1.1.0')).toBeTruthy();
    expect(screen.getByText('Новое')).toBeTruthy();
    expect(count('studio_update_check')).toBe(1);
  });

  it('stays closed when nothing is offered and an automatic failure leaves no trace', async () => {
    shell.handlers.set('studio_update_check', () => Promise.reject('[UPD-CHECK-TIMEOUT] Сервер не ответил'));
    render(<Host />);
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    shell.handlers.set('studio_update_check', async () => status());
    fireEvent.click(screen.getByText('open-from-menu'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Новых версий нет.')).toBeTruthy();
    expect(count('studio_update_check')).toBe(2);
  });

  it('shows a manual failure with its code, text and support details', async () => {
    shell.handlers.set('studio_update_check', async () => status());
    render(<Host />);
    await flush();
    shell.handlers.set('studio_update_check', () => Promise.reject('[UPD-CHECK-HTTP] x\n\nHTTP: 503'));
    fireEvent.click(screen.getByText('open-from-menu'));
    await flush();
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('strong')!.textContent).toBe('Код ошибки: UPD-CHECK-HTTP');
    expect(alert.textContent).toContain('Сервер не предоставил сведения об обновлении.');
    expect(alert.querySelector('pre')!.textContent).toBe(
      'Код ошибки: UPD-CHECK-HTTP\nТекущая версия: 1.0.0\nHTTP: 503',
    );
    expect(screen.queryByText('Новых версий нет.')).toBeNull();
  });

  it('does not start a second check when opened during the start-up check', async () => {
    let answer!: (value: unknown) => void;
    shell.handlers.set('studio_update_check', () => new Promise((resolve) => (answer = resolve)));
    render(<Host />);
    fireEvent.click(screen.getByText('open-from-menu'));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Проверка…');
    expect((screen.getByRole('button', { name: 'Закрыть обновления' }) as HTMLButtonElement).disabled).toBe(true);
    expect(count('studio_update_check')).toBe(1);
    answer(status());
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('snoozes on Later: the next automatic check is an hour later and does not reopen', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    render(<Host />);
    await flush();
    fireEvent.click(screen.getByText('Позже'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(3_600_000 - 1));
    expect(count('studio_update_check')).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count('studio_update_check')).toBe(2);
  });

  it('closes on Escape only while nothing runs', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    render(<Host />);
    await flush();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('refuses to install while busy and shows the notice', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    render(<Host busy />);
    await flush();
    expect((screen.getByText('Обновить') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Сейчас студия занята. Остановите эфир и звук перед установкой.')).toBeTruthy();
  });

  it('does nothing but reschedule when the confirmation is declined', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    const beforeInstall = vi.fn(async () => () => undefined);
    shell.answer = false;
    render(<Host beforeInstall={beforeInstall} />);
    await flush();
    fireEvent.click(screen.getByText('Обновить'));
    await flush();
    expect(shell.questions).toContain(
      'Обновить Zodudu 1.1.0? Программа закроется после загрузки и проверки обновления. База и настройки сохранятся.',
    );
    expect(beforeInstall).not.toHaveBeenCalled();
    expect(count('studio_update_download')).toBe(0);
  });

  it('backs up, downloads with progress polling and hands over, releasing on failure', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    shell.answer = true;
    const released = vi.fn();
    let finishDownload!: (value: unknown) => void;
    shell.handlers.set('studio_update_download', () => new Promise((resolve) => (finishDownload = resolve)));
    shell.handlers.set('studio_update_status', async () =>
      status({ version: '1.1.0', downloaded: 1_572_864, total: 10_485_760 }),
    );
    shell.handlers.set('studio_update_install', () => Promise.reject('mysterious'));
    render(<Host beforeInstall={async () => released} />);
    await flush();
    fireEvent.click(screen.getByText('Обновить'));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Скачивание и проверка… 0,0 МБ');
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(count('studio_update_status')).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count('studio_update_status')).toBe(1);
    expect(screen.getByRole('status').textContent).toBe('Скачивание и проверка… 1,5 / 10,0 МБ');
    finishDownload(status({ version: '1.1.0', downloaded: 10_485_760, total: 10_485_760, ready: true }));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(count('studio_update_status')).toBe(1);
    expect(shell.calls).toContain('studio_update_install');
    expect(released).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').querySelector('strong')!.textContent).toBe('Код ошибки: UPD-HELPER-READY');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows a backup refusal as UPD-BACKUP and never downloads', async () => {
    shell.handlers.set('studio_update_check', async () => status({ version: '1.1.0' }));
    shell.answer = true;
    render(
      <Host
        beforeInstall={() => Promise.reject(new Error('Дождитесь загрузки базы и завершения текущей операции.'))}
      />,
    );
    await flush();
    fireEvent.click(screen.getByText('Обновить'));
    await flush();
    expect(screen.getByRole('alert').querySelector('strong')!.textContent).toBe('Код ошибки: UPD-BACKUP');
    expect(count('studio_update_download')).toBe(0);
  });

  it('outside the shell checks nothing and explains why', async () => {
    shell.inShell = false;
    render(<Host />);
    fireEvent.click(screen.getByText('open-from-menu'));
    await flush();
    expect(shell.calls).toEqual([]);
    expect(screen.getByText('Текущая версия: 1.0')).toBeTruthy();
    expect(screen.getByText('Проверка и установка доступны в Windows-приложении.')).toBeTruthy();
    expect((screen.getByText('Проверить ещё раз') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Обновить') as HTMLButtonElement).disabled).toBe(true);
  });
});
