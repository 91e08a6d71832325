// A page as the desktop shell starts it, for tests of a whole window: the shell's globals with a web view
// message handler the test answers, Russian as the interface language, no reachable network and no stored
// settings. `installFakeShell` in a beforeEach, `removeFakeShell` in the afterEach.
import { cleanup } from '@testing-library/react';
import { vi } from 'vitest';
import { setLanguage } from '../../src/i18n/language';

export type SentCommand = { cmd: string; args: Record<string, unknown> };

type ShellGlobal = { __VLVC_SHELL__?: { label: string }; webkit?: unknown };

// `postMessage` gets each command the page sends and gives the JSON text of its { ok } or { err } answer.
export function installFakeShell(postMessage: (sent: SentCommand) => Promise<string>, label = 'main'): void {
  // The station's public profile and other addresses are not reachable here.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
  localStorage.clear();
  setLanguage('ru');
  window.matchMedia = ((query: string) => ({ matches: false, media: query })) as typeof window.matchMedia;
  const g = globalThis as unknown as ShellGlobal;
  g.__VLVC_SHELL__ = { label };
  g.webkit = { messageHandlers: { vlvc: { postMessage } } };
}

export function removeFakeShell(): void {
  cleanup();
  vi.unstubAllGlobals();
  const g = globalThis as unknown as ShellGlobal;
  delete g.__VLVC_SHELL__;
  delete g.webkit;
}
