// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentLanguage, setLanguage } from '../../i18n/language';

const shell = vi.hoisted(() => ({
  inShell: true,
  handler: null as null | (() => Promise<unknown>),
  calls: 0,
}));

vi.mock('../../platform/shell', () => ({
  isInShell: () => shell.inShell,
  invoke: () => {
    shell.calls += 1;
    return shell.handler ? shell.handler() : Promise.reject('no fake');
  },
}));

import { AboutDialog, SIGNUP_FAILURE, WelcomeDialog } from './WelcomeDialog';

const flush = () => act(() => Promise.resolve());

beforeEach(() => {
  setLanguage('ru');
  shell.inShell = true;
  shell.handler = null;
  shell.calls = 0;
  localStorage.clear();
});
afterEach(() => cleanup());

describe('welcome dialog', () => {
  it('sends one sign-up request for two quick clicks and closes like explore on success', async () => {
    let answer!: (value: unknown) => void;
    shell.handler = () => new Promise((resolve) => (answer = resolve));
    const onExplore = vi.fn();
    render(<WelcomeDialog onConnect={() => undefined} onExplore={onExplore} />);
    const signUp = screen.getByRole('button', { name: 'Нет, создать своё радио' });
    fireEvent.click(signUp);
    fireEvent.click(signUp);
    expect(shell.calls).toBe(1);
    expect(signUp.textContent).toBe('Открываем сайт…');
    expect((screen.getByRole('button', { name: 'Да, подключить мою станцию' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    answer(null);
    await flush();
    expect(onExplore).toHaveBeenCalledTimes(1);
  });

  it('fails at once outside the shell and stays open with both choices enabled', async () => {
    shell.inShell = false;
    render(<WelcomeDialog onConnect={() => undefined} onExplore={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Нет, создать своё радио' }));
    await flush();
    expect(shell.calls).toBe(0);
    expect(screen.getByRole('alert').textContent).toBe(SIGNUP_FAILURE);
    expect((screen.getByRole('button', { name: 'Нет, создать своё радио' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('ignores an answer that arrives after the dialog closed', async () => {
    let fail!: (reason: unknown) => void;
    shell.handler = () => new Promise((_resolve, reject) => (fail = reject));
    const onExplore = vi.fn();
    const view = render(<WelcomeDialog onConnect={() => undefined} onExplore={onExplore} />);
    fireEvent.click(screen.getByRole('button', { name: 'Нет, создать своё радио' }));
    view.unmount();
    fail('no browser');
    await flush();
    expect(onExplore).not.toHaveBeenCalled();
  });

  it('closes through explore on Escape and switches the language in place', () => {
    const onExplore = vi.fn();
    render(<WelcomeDialog onConnect={() => undefined} onExplore={onExplore} />);
    act(() => {
      fireEvent.change(screen.getByRole('combobox'), { target: { value: 'en' } });
    });
    expect(currentLanguage()).toBe('en');
    expect(localStorage.getItem('vlvc-ui-language')).toBe('en');
    expect(screen.getByRole('button', { name: 'Explore Zodudu for now' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onExplore).toHaveBeenCalledTimes(1);
  });

  it('wraps Tab from the last control to the language selector and back', () => {
    render(<WelcomeDialog onConnect={() => undefined} onExplore={() => undefined} />);
    const section = screen.getByRole('dialog');
    expect(document.activeElement!.id).toBe('studio-welcome-title');
    const select = screen.getByRole('combobox');
    const last = screen.getByRole('button', { name: 'Пока просто посмотреть студию' });
    last.focus();
    fireEvent.keyDown(section, { key: 'Tab' });
    expect(document.activeElement).toBe(select);
    fireEvent.keyDown(section, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('does not close on a press on its backdrop', () => {
    const onExplore = vi.fn();
    const { container } = render(<WelcomeDialog onConnect={() => undefined} onExplore={onExplore} />);
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    expect(onExplore).not.toHaveBeenCalled();
  });
});

describe('about dialog', () => {
  it('closes on its backdrop but not on a press inside, and leads to the updates', () => {
    const onClose = vi.fn();
    const onCheckUpdates = vi.fn();
    const { container } = render(<AboutDialog onClose={onClose} onCheckUpdates={onCheckUpdates} />);
    expect(screen.getByText('1.0 Beta')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Проверить обновления' }));
    expect(onCheckUpdates).toHaveBeenCalledTimes(1);
  });
});

describe('welcome under the update dialog', () => {
  it('leaves the focus in a modal dialog opened above it and still pulls it back from the page', async () => {
    const { trapDialogFocus } = await import('../../shared/focusTrap');
    render(<WelcomeDialog onConnect={() => undefined} onExplore={() => undefined} />);
    const update = document.body.appendChild(document.createElement('section'));
    update.setAttribute('role', 'dialog');
    update.setAttribute('aria-modal', 'true');
    update.tabIndex = -1;
    const release = trapDialogFocus(update, {
      previousFocus: null,
      canClose: () => true,
      shouldRestore: () => false,
      onEscape: () => undefined,
    });
    expect(document.activeElement).toBe(update);
    release();
    update.remove();
    const outside = document.body.appendChild(document.createElement('button'));
    outside.focus();
    expect(document.activeElement!.id).toBe('studio-welcome-title');
  });
});
