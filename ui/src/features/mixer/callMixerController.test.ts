import { describe, expect, it } from 'vitest';
import { stopActiveCallers } from './callMixerController';

const caller = (index: number, state: string | null, returnActive = false) => ({
  index,
  config: { settings: {}, onAir: true, localMonitor: true },
  source: state ? { kind: 'device', name: 'Line in' } : null,
  capture: state ? { state, error: null, discontinuities: 0 } : null,
  returnDevice: returnActive ? 'Phones' : null,
  returnActive,
  returnError: null,
});

function mixer(channels: unknown[], failing: Record<number, string> = {}) {
  const sent: string[] = [];
  const invoke = async (name: string, args: Record<string, unknown>) => {
    if (name === 'mixer_status') return { channels };
    sent.push(`${name} ${args.index}`);
    const failure = failing[args.index as number];
    if (failure) throw failure;
    return { channels };
  };
  return { sent, invoke };
}

describe('stopActiveCallers', () => {
  it('stops only the callers whose capture is active or whose return is open', async () => {
    const m = mixer([
      caller(0, null),
      caller(1, 'starting'),
      caller(2, 'running', true),
      caller(3, 'stopping'),
      caller(4, 'stopped'),
      caller(5, 'error'),
      caller(6, 'stopped', true),
      caller(7, null, true),
      caller(15, 'running'),
    ]);
    await stopActiveCallers(m.invoke);
    // A capture's stop closes its return too; a return alone gets its own stop; idle callers keep their
    // on-air and monitor settings.
    expect(m.sent).toEqual([
      'mixer_stop_caller 1',
      'mixer_stop_caller 2',
      'mixer_stop_caller 3',
      'mixer_stop_return 6',
      'mixer_stop_return 7',
      'mixer_stop_caller 15',
    ]);
  });

  it('sends nothing when every caller is idle', async () => {
    const m = mixer([caller(0, null), caller(1, 'stopped'), caller(2, 'error')]);
    await stopActiveCallers(m.invoke);
    expect(m.sent).toEqual([]);
  });

  it('goes on after a failure and then rejects with every failure', async () => {
    const m = mixer([caller(1, 'running'), caller(2, null, true), caller(3, 'running')], {
      1: 'Микшер недоступен',
      3: 'Не удалось остановить захват',
    });
    await expect(stopActiveCallers(m.invoke)).rejects.toThrow('Микшер недоступен; Не удалось остановить захват');
    expect(m.sent).toEqual(['mixer_stop_caller 1', 'mixer_stop_return 2', 'mixer_stop_caller 3']);
  });

  it('rejects when the status cannot be read, stopping nothing', async () => {
    const sent: string[] = [];
    const invoke = async (name: string) => {
      sent.push(name);
      if (name === 'mixer_status') throw 'Микшер недоступен';
      return null;
    };
    await expect(stopActiveCallers(invoke)).rejects.toBe('Микшер недоступен');
    expect(sent).toEqual(['mixer_status']);
  });
});
