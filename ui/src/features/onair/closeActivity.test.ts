import { describe, expect, it } from 'vitest';
import { readCloseActivity, type CloseActivitySources } from './closeActivity';

const caller = (index: number, extra: Record<string, unknown> = {}) => ({
  index,
  config: { settings: {}, onAir: false, localMonitor: false },
  source: null,
  capture: null,
  returnDevice: null,
  returnActive: false,
  returnError: null,
  leftLevel: 0,
  rightLevel: 0,
  droppedFrames: 0,
  mixedFrames: 0,
  ...extra,
});

function sources(answers: Record<string, unknown>, over: Partial<CloseActivitySources> = {}): CloseActivitySources {
  return {
    broadcastState: 'idle',
    recording: false,
    microphoneOpen: false,
    invoke: async (name) => {
      const a = answers[name];
      if (a instanceof Error) throw a;
      return a;
    },
    ...over,
  };
}

describe('close warning activity', () => {
  it('is all off for an idle studio', async () => {
    expect(
      await readCloseActivity(
        sources({ microphone_test_status: { active: false }, mixer_status: { channels: [caller(0)] } }),
      ),
    ).toEqual({ broadcastActive: false, recording: false, microphone: false, microphoneTest: false, callers: false });
  });

  it.each([
    ['a running local microphone test', { microphone_test_status: { active: true } }, { microphoneTest: true }],
    [
      'a caller capturing',
      { mixer_status: { channels: [caller(0), caller(3, { capture: { state: 'running' } })] } },
      { callers: true },
    ],
    [
      'a caller starting',
      { mixer_status: { channels: [caller(5, { capture: { state: 'starting' } })] } },
      { callers: true },
    ],
    ['a return feed open', { mixer_status: { channels: [caller(15, { returnActive: true })] } }, { callers: true }],
    [
      'a caller stopped with an error',
      { mixer_status: { channels: [caller(2, { capture: { state: 'error' } })] } },
      { callers: false },
    ],
  ])('names %s', async (_name, answers, expected) => {
    expect(await readCloseActivity(sources(answers))).toMatchObject(expected);
  });

  it('counts a status that fails to answer as not running', async () => {
    const a = await readCloseActivity(
      sources({ microphone_test_status: new Error('MIC_TEST_BUSY'), mixer_status: new Error('busy') }),
    );
    expect(a).toMatchObject({ microphoneTest: false, callers: false });
  });

  it.each([
    ['connecting', true],
    ['live', true],
    ['reconnecting', true],
    ['failed', false],
    ['idle', false],
  ])('takes LIVE in state %s as active: %s', async (state, active) => {
    expect((await readCloseActivity(sources({}, { broadcastState: state }))).broadcastActive).toBe(active);
  });
});
