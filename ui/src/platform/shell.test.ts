import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from './shell';

type Answer = string | { ok: unknown } | { err: unknown };

function installShell(answer: Answer): void {
  const g = globalThis as Record<string, unknown>;
  g.__VLVC_SHELL__ = { label: 'main' };
  g.webkit = { messageHandlers: { vlvc: { postMessage: () => Promise.resolve(answer) } } };
}

afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.__VLVC_SHELL__;
  delete g.webkit;
});

describe('invoke', () => {
  it('reads the JSON text of the answer and keeps the order of its keys', async () => {
    installShell('{"ok":{"productName":"P","version":"1","platform":"x","audioEngineConnected":true}}');
    const value = await invoke('desktop_runtime_info');
    expect(Object.keys(value as object)).toEqual(['productName', 'version', 'platform', 'audioEngineConnected']);
  });

  it('throws the error text of an answer given as text or as an object', async () => {
    installShell('{"err":"Файл проекта слишком большой"}');
    await expect(invoke('read_project_file', { path: '/x' })).rejects.toBe('Файл проекта слишком большой');
    installShell({ err: 'plain' });
    await expect(invoke('desktop_runtime_info')).rejects.toBe('plain');
  });
});
