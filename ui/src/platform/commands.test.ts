import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './shell';

type Message = { cmd: string; args: Record<string, unknown> };

function installShell(answer: (m: Message) => unknown): Message[] {
  const sent: Message[] = [];
  const g = globalThis as unknown as Record<string, unknown>;
  g.__VLVC_SHELL__ = { label: 'main' };
  g.webkit = {
    messageHandlers: {
      vlvc: {
        postMessage: vi.fn(async (m: Message) => {
          sent.push(m);
          return answer(m);
        }),
      },
    },
  };
  return sent;
}

afterEach(() => {
  const g = globalThis as unknown as Record<string, unknown>;
  delete g.__VLVC_SHELL__;
  delete g.webkit;
});

// Never run: these lines only have to compile (or, where marked, fail to compile) under `npm run build`.
export function typeChecks(): void {
  void invoke('audio_seek', { positionMs: 1000 });
  void invoke('audio_play', { path: '/a.mp3', cueInMs: null });
  void invoke('audio_stop');
  // @ts-expect-error a name that is not in the command list
  void invoke('audio_sek', { positionMs: 1 });
  // @ts-expect-error a required argument left out
  void invoke('audio_seek');
  // @ts-expect-error an argument of the wrong type
  void invoke('audio_seek', { positionMs: '1000' });
  // @ts-expect-error an argument the command does not take
  void invoke('audio_stop', { fadeMs: 3 });
  void invoke('audio_status').then((s) => {
    // @ts-expect-error a key the result does not have
    void s.positon;
  });
}

describe('typed command calls', () => {
  it('send the name and arguments and answer the result', async () => {
    const sent = installShell(() => ({ ok: 'C:/backup.vlvcbackup' }));
    await expect(invoke('studio_update_backup', { contents: '{}' })).resolves.toBe('C:/backup.vlvcbackup');
    expect(sent).toEqual([{ cmd: 'studio_update_backup', args: { contents: '{}' } }]);
  });

  it('send an empty argument object for a command called without arguments', async () => {
    const sent = installShell(() => ({ ok: null }));
    await invoke('open_support_page');
    expect(sent).toEqual([{ cmd: 'open_support_page', args: {} }]);
  });

  it('reject with the error text of a failed command', async () => {
    installShell(() => ({ err: 'Обновление программы ещё не встроено в эту сборку студии' }));
    await expect(invoke('studio_update_check')).rejects.toBe(
      'Обновление программы ещё не встроено в эту сборку студии',
    );
  });
});
