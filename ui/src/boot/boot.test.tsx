// @vitest-environment jsdom
import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n/language';

const shell = vi.hoisted(() => ({ inShell: false, label: 'main' }));
vi.mock('../platform/shell', () => ({
  isInShell: () => shell.inShell,
  getCurrentWindow: () => ({ label: shell.label }),
}));

import { bootWith, type BootLoaders } from './boot';
import { describeFailure } from './errorScreen';
import { drawStudioFrame } from './studioFrame';

function loaders(log: string[], overrides: Partial<BootLoaders> = {}): BootLoaders {
  const view = (name: string) => async () => () => <p>{name}</p>;
  return {
    mixer: view('mixer view'),
    database: view('database view'),
    playlist: view('playlist view'),
    persistence: async () => ({
      initializeProjectPersistence: async (storage: Storage) =>
        void log.push(storage === localStorage ? 'init' : 'init?'),
      readPersistentProjectRecords: async () => void log.push('read'),
    }),
    backup: async () => ({ recoverStudioBackupJournal: async () => void log.push('recover') }),
    studio: async () => {
      log.push('studio');
      return () => <p>studio</p>;
    },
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
  cleanup();
  document.body.innerHTML = '';
});

const boot = (l: BootLoaders) => act(() => bootWith(l, container));

describe('boot by window label', () => {
  it('outside the shell runs the main path in order and renders the studio', async () => {
    const log: string[] = [];
    shell.label = 'mixer';
    await boot(loaders(log));
    expect(log).toEqual(['studio', 'init', 'recover', 'read']);
    expect(container.textContent).toBe('studio');
  });

  it('keeps the frame while the saved data is brought in order and the studio module loads, then replaces it', async () => {
    const log: string[] = [];
    let finishRead = () => {};
    const reading = new Promise<void>((resolve) => (finishRead = resolve));
    const l = loaders(log, {
      persistence: async () => ({
        initializeProjectPersistence: async () => void log.push('init'),
        readPersistentProjectRecords: () => reading.then(() => void log.push('read')),
      }),
    });
    drawStudioFrame(container);
    let booted: Promise<void> = Promise.resolve();
    await act(async () => {
      booted = bootWith(l, container);
    });
    await act(() => vi.waitFor(() => expect(log).toEqual(['studio', 'init', 'recover'])));
    expect(container.querySelector('.studio-frame')).not.toBeNull();
    await act(async () => {
      finishRead();
      await booted;
    });
    expect(container.querySelector('.studio-frame')).toBeNull();
    expect(container.textContent).toBe('studio');
  });

  it.each(['mixer', 'database', 'playlist'])(
    'window %s renders its view without the persistence steps',
    async (label) => {
      const log: string[] = [];
      shell.inShell = true;
      shell.label = label;
      await boot(loaders(log));
      expect(log).toEqual([]);
      expect(container.textContent).toBe(`${label} view`);
    },
  );

  it.each(['main', 'studio', ''])('label %j takes the main path', async (label) => {
    const log: string[] = [];
    shell.inShell = true;
    shell.label = label;
    await boot(loaders(log));
    expect(log).toEqual(['studio', 'init', 'recover', 'read']);
  });

  it('shows the error screen with the failing step text instead of the frame and stops there', async () => {
    const log: string[] = [];
    setLanguage('en');
    drawStudioFrame(container);
    await boot(
      loaders(log, {
        backup: async () => ({
          recoverStudioBackupJournal: () => Promise.reject(new Error('Журнал восстановления повреждён.')),
        }),
      }),
    );
    expect(log).toEqual(['studio', 'init']);
    expect(screen.getByRole('heading').textContent).toBe('Could not safely open Zodudu');
    expect(screen.getByText('Error: Журнал восстановления повреждён.')).toBeTruthy();
    expect(screen.getByRole('button').textContent).toBe('Restart');
    expect(container.querySelector('main')!.style.maxWidth).toBe('780px');
    expect(container.querySelector('.studio-frame')).toBeNull();
    setLanguage('ru');
  });

  it('shows the error screen when the studio module does not load', async () => {
    await boot(
      loaders([], { studio: () => Promise.reject(new TypeError('Failed to fetch dynamically imported module')) }),
    );
    expect(screen.getByText('TypeError: Failed to fetch dynamically imported module')).toBeTruthy();
  });

  it('leaves a secondary window empty when its view does not load', async () => {
    shell.inShell = true;
    shell.label = 'database';
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await boot(loaders([], { database: () => Promise.reject(new Error('gone')) }));
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [new Error('x'), 'Error: x'],
    [new RangeError('y'), 'RangeError: y'],
    ['plain text', 'plain text'],
    [{ name: 'DOMException', message: 'blocked' }, 'DOMException: blocked'],
  ])('describes %o as %s', (failure, text) => {
    expect(describeFailure(failure)).toBe(text);
  });
});
