import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AudioAnalysis } from './commands';
import { ANSWER_LIFETIME_MS, LOOKUP_BATCH, MediaIndexBatch, STORE_DELAY_MS } from './mediaIndexBatch';

const analysis = (path: string) => ({ path, analysisVersion: 5, durationMs: 1000 }) as AudioAnalysis;

// An index that holds `held` and records every command.
function fakeIndex(held: string[] = []) {
  const calls = { lookup: [] as string[][], store: [] as string[][] };
  let failLookup = false;
  let release: (() => void) | null = null;
  const commands = {
    mediaIndexLookup: async (paths: string[]) => {
      calls.lookup.push(paths);
      if (failLookup) throw 'Сбой чтения индекса медиатеки: disk';
      return paths.filter((p) => held.includes(p)).map(analysis);
    },
    mediaIndexStore: (analyses: AudioAnalysis[]) => {
      calls.store.push(analyses.map((a) => a.path));
      return new Promise<null>((resolve) => (release = () => resolve(null)));
    },
  };
  return {
    commands,
    calls,
    failNext: () => (failLookup = true),
    answerStore: () => release?.(),
  };
}

afterEach(() => vi.useRealTimers());

describe('lookups in batches', () => {
  it('asks for the files that come next with the first, and answers them from what it kept', async () => {
    const index = fakeIndex(['/m/a.mp3', '/m/c.mp3']);
    const batch = new MediaIndexBatch(index.commands);
    const ahead = ['/m/b.mp3', '/m/c.mp3', '/m/a.mp3', '/m/D.mp3'];
    expect((await batch.lookup('/m/a.mp3', () => ahead)).map((a) => a.path)).toEqual(['/m/a.mp3']);
    expect(index.calls.lookup).toEqual([['/m/a.mp3', '/m/b.mp3', '/m/c.mp3', '/m/D.mp3']]);
    // Each of the others takes its own answer once, without a second command.
    expect(await batch.lookup('/m/b.mp3')).toEqual([]);
    expect((await batch.lookup('/m/c.mp3')).map((a) => a.path)).toEqual(['/m/c.mp3']);
    expect(await batch.lookup('/m/D.mp3')).toEqual([]);
    expect(index.calls.lookup).toHaveLength(1);
    // A file asked again after its answer was taken goes to the index again.
    await batch.lookup('/m/c.mp3');
    expect(index.calls.lookup).toHaveLength(2);
  });

  it('asks at most a batch at a time, and a file whose lookup is under way waits for that one', async () => {
    const index = fakeIndex();
    const batch = new MediaIndexBatch(index.commands);
    const ahead = Array.from({ length: 500 }, (_, i) => `/m/${i}.mp3`);
    const first = batch.lookup('/m/x.mp3', () => ahead);
    const second = batch.lookup('/m/7.mp3', () => ahead);
    await Promise.all([first, second]);
    expect(index.calls.lookup).toHaveLength(1);
    expect(index.calls.lookup[0]).toHaveLength(LOOKUP_BATCH);
  });

  it('asks again for an answer kept longer than its lifetime, and a failure reaches the caller only', async () => {
    let now = 0;
    const index = fakeIndex(['/m/b.mp3']);
    const batch = new MediaIndexBatch(index.commands, () => now);
    await batch.lookup('/m/a.mp3', () => ['/m/b.mp3']);
    now = ANSWER_LIFETIME_MS + 1;
    expect(await batch.lookup('/m/b.mp3')).toHaveLength(1);
    expect(index.calls.lookup).toEqual([['/m/a.mp3', '/m/b.mp3'], ['/m/b.mp3']]);

    index.failNext();
    const failing = batch.lookup('/m/c.mp3', () => ['/m/d.mp3']);
    const waiting = batch.lookup('/m/d.mp3');
    await expect(failing).rejects.toBe('Сбой чтения индекса медиатеки: disk');
    // The file that waited on the failed command is simply not in the index: it is analysed.
    expect(await waiting).toEqual([]);
  });
});

describe('stores in batches', () => {
  it('writes the analyses of one delay together, and those made during a store in the next', async () => {
    vi.useFakeTimers();
    const index = fakeIndex();
    const batch = new MediaIndexBatch(index.commands);
    batch.store(analysis('/m/a.mp3'));
    await vi.advanceTimersByTimeAsync(STORE_DELAY_MS / 2);
    batch.store(analysis('/m/b.mp3'));
    expect(index.calls.store).toEqual([]);
    await vi.advanceTimersByTimeAsync(STORE_DELAY_MS / 2);
    expect(index.calls.store).toEqual([['/m/a.mp3', '/m/b.mp3']]);
    batch.store(analysis('/m/c.mp3'));
    batch.store(analysis('/m/d.mp3'));
    await vi.advanceTimersByTimeAsync(STORE_DELAY_MS * 3);
    // One store at a time: the next waits for the answer.
    expect(index.calls.store).toHaveLength(1);
    index.answerStore();
    await vi.advanceTimersByTimeAsync(STORE_DELAY_MS);
    expect(index.calls.store).toEqual([
      ['/m/a.mp3', '/m/b.mp3'],
      ['/m/c.mp3', '/m/d.mp3'],
    ]);
    index.answerStore();
    // A flush writes at once, and a stored file's kept lookup answer is dropped.
    batch.store(analysis('/m/e.mp3'));
    const flushed = batch.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(index.calls.store.at(-1)).toEqual(['/m/e.mp3']);
    index.answerStore();
    await flushed;
  });
});
