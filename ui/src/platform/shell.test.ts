import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitTextTo, invoke } from './shell';

type Answer = string | { ok: unknown } | { err: unknown };

function installShell(answer: Answer): void {
  const g = globalThis as Record<string, unknown>;
  g.__VLVC_SHELL__ = { label: 'main' };
  g.webkit = { messageHandlers: { vlvc: { postMessage: () => Promise.resolve(answer) } } };
}

type Posted = { url: string; body: string };

// The page's origin as the shell serves it: each POST to the byte channel is kept and answered as given.
function installByteChannel(answer: (p: Posted) => string): Posted[] {
  installShell('{"err":"script message used"}');
  const posted: Posted[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { method: string; body: string }) => {
      expect(init.method).toBe('POST');
      const p = { url, body: init.body };
      posted.push(p);
      return new Response(answer(p), { status: 200 });
    }),
  );
  return posted;
}

afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.__VLVC_SHELL__;
  delete g.webkit;
  vi.unstubAllGlobals();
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

describe('whole files over the byte channel', () => {
  const project = '{\n  "title": "Эфир \\"утро\\" 🎙",\n  "x": "\u0000"\n}\n';

  it('sends a saved text as the body behind the other arguments; a read stays a script message', async () => {
    const posted = installByteChannel(() => '{"ok":null}');
    await expect(invoke('write_project_file', { path: 'C:/Эфир/утро.vlvcstudio', contents: project })).resolves.toBe(
      null,
    );
    expect(posted).toEqual([
      { url: '/.vlvc-invoke/write_project_file?text=contents', body: '{"path":"C:/Эфир/утро.vlvcstudio"}\n' + project },
    ]);
    await expect(invoke('read_project_file', { path: 'C:/Эфир/утро.vlvcstudio' })).rejects.toBe('script message used');
    expect(posted).toHaveLength(1);
  });

  it.each([
    ['a refusal', '{"err":"Файл проекта слишком большой"}', 'Файл проекта слишком большой'],
    ['a malformed answer', '{"neither":1}', 'malformed reply from the shell'],
  ])('throws for %s', async (_name, body, text) => {
    installByteChannel(() => body);
    await expect(invoke('write_project_file', { path: '/x', contents: 'x' })).rejects.toBe(text);
  });

  it('leaves an argument that is not a text among the others, for the command to refuse', async () => {
    const posted = installByteChannel(() => '{"err":"invalid args"}');
    const wrong = { path: '/x', contents: 5 } as unknown as { path: string; contents: string };
    await expect(invoke('write_project_file', wrong)).rejects.toBe('invalid args');
    expect(posted).toEqual([{ url: '/.vlvc-invoke/write_project_file', body: '{"path":"/x","contents":5}\n' }]);
  });

  it('is not used outside the shell', async () => {
    const fetched = vi.fn();
    vi.stubGlobal('fetch', fetched);
    await expect(invoke('write_project_file', { path: '/x', contents: 'x' })).rejects.toBe('outside the shell');
    expect(fetched).not.toHaveBeenCalled();
  });
});

describe('events with their payload as JSON text', () => {
  it('sends a large payload as the body behind its target and name; a small one as a script message', async () => {
    const posted = installByteChannel(() => '{"ok":null}');
    const big = JSON.stringify({ rows: Array.from({ length: 20000 }, (_, i) => `Трек ${i}`) });
    await expect(emitTextTo('database', 'studio-database-owner', big)).resolves.toBeUndefined();
    expect(posted).toEqual([
      {
        url: '/.vlvc-invoke/plugin:event|emit_to?text=payloadJson',
        body: '{"target":"database","event":"studio-database-owner"}\n' + big,
      },
    ]);
    await expect(emitTextTo('database', 'studio-database-owner', '{"session":"s"}')).rejects.toBe(
      'script message used',
    );
    expect(posted).toHaveLength(1);
  });

  it('throws the refusal of a large payload', async () => {
    installByteChannel(() => '{"err":"event payload is not JSON"}');
    await expect(emitTextTo('database', 'e', `[${'1,'.repeat(70000)}`)).rejects.toBe('event payload is not JSON');
  });
});
