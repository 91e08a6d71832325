import { describe, expect, it } from 'vitest';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus, MixerStatus } from '../../platform/commands.generated';
import { cancelLiveStart, liveStartPending, registerLiveStart } from '../live/liveStart';
import { levelsHeld, publishHeldLevels, releaseHeldLevels } from '../mixer/heldLevels';
import {
  registerMicrophoneTest,
  reportSoundDialog,
  soundSettingsOpen,
  stopLocalMicrophoneTest,
} from '../microphone/soundSettingsPresence';
import {
  MAINTENANCE_TEXTS,
  prepareMaintenance,
  statusesActive,
  studioBusy,
  type MaintenanceDeps,
  type NativeStatuses,
  type StudioActivity,
} from './maintenance';

const quiet = (): NativeStatuses => ({
  mixer: { channels: [] } as unknown as MixerStatus,
  audio: { state: 'stopped', recording: false, overlaying: false, activeOverlayIds: [] } as unknown as AudioStatus,
  microphone: { active: false } as MicrophoneStatus,
  broadcast: { state: 'idle' } as BroadcastStatus,
});

// A studio whose steps write into one log; `over` replaces single steps.
function studio(over: Partial<MaintenanceDeps> = {}) {
  const log: string[] = [];
  let clock = 0;
  const deps: MaintenanceDeps = {
    soundSettingsOpen: () => false,
    busy: () => false,
    holdAnalysis: () => {
      log.push('hold');
      return () => log.push('resume');
    },
    analysisRunning: () => false,
    setSuspended: (on) => log.push(on ? 'suspend' : 'unsuspend'),
    cancelLiveStart: async () => void log.push('live'),
    stopMicrophoneTest: async () => void log.push('mictest'),
    releaseScenes: async () => void log.push('scenes'),
    windows: ['mixer', 'database', 'playlist'].map((name) => ({
      dock: async () => void log.push(`dock ${name}`),
      exists: async () => false,
      refusal: name,
    })),
    statuses: async () => quiet(),
    storeMixerSettings: () => log.push('mixer settings'),
    nextFrame: async () => void log.push('frame'),
    saveCatalog: async () => void log.push('catalog'),
    storeDraft: () => log.push('draft'),
    saveAutosave: async () => void log.push('autosave'),
    sleep: async (ms) => {
      clock += ms;
    },
    now: () => clock,
    ...over,
  };
  return { deps, log, elapsed: () => clock };
}

describe('prepareMaintenance', () => {
  it('quiets the studio in order, flushes every store, and its release undoes the suspension once', async () => {
    const { deps, log } = studio();
    const release = await prepareMaintenance(deps);
    expect(log).toEqual([
      'hold',
      'suspend',
      'live',
      'mictest',
      'scenes',
      'dock mixer',
      'dock database',
      'dock playlist',
      'mixer settings',
      'frame',
      'catalog',
      'draft',
      'autosave',
    ]);
    release();
    release();
    expect(log.slice(-2)).toEqual(['unsuspend', 'resume']);
    expect(log.filter((l) => l === 'resume')).toHaveLength(1);
  });

  it.each([
    ['the sound settings are open', { soundSettingsOpen: () => true }, MAINTENANCE_TEXTS.soundSettings],
    ['something plays', { busy: () => true }, MAINTENANCE_TEXTS.busy],
  ] as const)('refuses before touching anything when %s', async (_name, over, text) => {
    const { deps, log } = studio(over);
    await expect(prepareMaintenance(deps)).rejects.toThrow(text);
    expect(log).toEqual([]);
  });

  it('refuses with the text of the first window that stays open, and ends the maintenance', async () => {
    const { deps, log } = studio();
    deps.windows = [
      { dock: async () => undefined, exists: async () => false, refusal: MAINTENANCE_TEXTS.mixerWindow },
      {
        dock: () => Promise.reject(new Error('x')),
        exists: async () => true,
        refusal: MAINTENANCE_TEXTS.databaseWindow,
      },
      { dock: async () => undefined, exists: async () => true, refusal: MAINTENANCE_TEXTS.playlistWindow },
    ];
    await expect(prepareMaintenance(deps)).rejects.toThrow(MAINTENANCE_TEXTS.databaseWindow);
    expect(log.slice(-2)).toEqual(['unsuspend', 'resume']);
    expect(log).not.toContain('catalog');
  });

  it.each([
    [
      'a caller capturing',
      (s: NativeStatuses) => ({ ...s, mixer: { channels: [{ returnActive: false, capture: { state: 'running' } }] } }),
    ],
    [
      'a return feed open',
      (s: NativeStatuses) => ({ ...s, mixer: { channels: [{ returnActive: true, capture: null }] } }),
    ],
    ['the microphone', (s: NativeStatuses) => ({ ...s, microphone: { active: true } })],
    ['recording', (s: NativeStatuses) => ({ ...s, audio: { ...s.audio, recording: true } })],
    ['an overlay', (s: NativeStatuses) => ({ ...s, audio: { ...s.audio, activeOverlayIds: ['pad-1'] } })],
    ['playout paused', (s: NativeStatuses) => ({ ...s, audio: { ...s.audio, state: 'paused' } })],
    ['playout stopping', (s: NativeStatuses) => ({ ...s, audio: { ...s.audio, state: 'stopping' } })],
    ['LIVE reconnecting', (s: NativeStatuses) => ({ ...s, broadcast: { state: 'reconnecting' } })],
  ])('sees %s started during the preparation', async (_name, change) => {
    const active = change(quiet()) as unknown as NativeStatuses;
    expect(statusesActive(active)).toBe(true);
    const { deps, log } = studio({ statuses: async () => active });
    await expect(prepareMaintenance(deps)).rejects.toThrow(MAINTENANCE_TEXTS.raced);
    expect(log.slice(-2)).toEqual(['unsuspend', 'resume']);
  });

  it('treats ended playout, a stopped capture and a failed LIVE as quiet', () => {
    const s = quiet();
    const ended = {
      ...s,
      audio: { ...s.audio, state: 'ended' },
      mixer: { channels: [{ returnActive: false, capture: { state: 'stopped' } }] },
      broadcast: { state: 'failed' },
    } as unknown as NativeStatuses;
    expect(statusesActive(ended)).toBe(false);
  });

  it('waits in 50 ms steps for a running analysis, and gives up after 30 s', async () => {
    let left = 3;
    const finishing = studio({ analysisRunning: () => left-- > 0 });
    await prepareMaintenance(finishing.deps);
    expect(finishing.elapsed()).toBe(150);
    expect(finishing.log).toContain('autosave');

    const stuck = studio({ analysisRunning: () => true });
    await expect(prepareMaintenance(stuck.deps)).rejects.toThrow(MAINTENANCE_TEXTS.analysis);
    expect(stuck.elapsed()).toBe(30_000);
    expect(stuck.log).not.toContain('catalog');
    expect(stuck.log.slice(-2)).toEqual(['unsuspend', 'resume']);
  });

  it('ends the maintenance when a store cannot be flushed', async () => {
    const { deps, log } = studio({ saveCatalog: () => Promise.reject(new Error('Каталог не сохранён: диск полон')) });
    await expect(prepareMaintenance(deps)).rejects.toThrow('диск полон');
    expect(log.slice(-2)).toEqual(['unsuspend', 'resume']);
    expect(log).not.toContain('autosave');
  });
});

const calm = (): StudioActivity => ({
  audio: quiet().audio,
  engineReady: true,
  commandRunning: false,
  broadcastState: 'idle',
  liveStartPending: false,
  microphoneActive: false,
  scenesHeld: false,
  callMixerActive: false,
  catalogBusy: false,
  prelistening: false,
});

describe('studioBusy', () => {
  it.each<[string, (a: StudioActivity) => StudioActivity]>([
    ['the engine has not answered yet', (a) => ({ ...a, engineReady: false })],
    ['the engine reports an error', (a) => ({ ...a, audio: { ...a.audio, error: 'Запись остановлена: диск полон' } })],
    ['playout plays', (a) => ({ ...a, audio: { ...a.audio, state: 'playing' } })],
    ['playout is paused', (a) => ({ ...a, audio: { ...a.audio, state: 'paused' } })],
    ['a recording runs', (a) => ({ ...a, audio: { ...a.audio, recording: true } })],
    ['a cart plays', (a) => ({ ...a, audio: { ...a.audio, activeOverlayIds: ['pad-1'] } })],
    ['a transition preview plays', (a) => ({ ...a, audio: { ...a.audio, previewing: true } })],
    ['a playlist command runs', (a) => ({ ...a, commandRunning: true })],
    ['LIVE is connecting', (a) => ({ ...a, broadcastState: 'connecting' })],
    ['a LIVE start is pending', (a) => ({ ...a, liveStartPending: true })],
    ['the microphone is open', (a) => ({ ...a, microphoneActive: true })],
    ['a talk key holds the music', (a) => ({ ...a, scenesHeld: true })],
    ['a caller is captured or a return fed', (a) => ({ ...a, callMixerActive: true })],
    ['the catalog is rescanned', (a) => ({ ...a, catalogBusy: true })],
    ['the editor pre-listens', (a) => ({ ...a, prelistening: true })],
  ])('is busy when %s', (_name, change) => {
    expect(studioBusy(change(calm()))).toBe(true);
  });

  it('is quiet for a ready engine with nothing running, a track that ended and a failed LIVE', () => {
    expect(studioBusy(calm())).toBe(false);
    expect(studioBusy({ ...calm(), audio: { ...calm().audio, state: 'ended' }, broadcastState: 'failed' })).toBe(false);
  });
});

// The steps as the main window wires them: each owner's own handle, found through its registry.
describe('prepareMaintenance through the owners of the sound dialog, the LIVE start and the scenes', () => {
  function owners() {
    const log: string[] = [];
    let testRunning = false;
    let startPending = false;
    const offTest = registerMicrophoneTest({
      running: () => testRunning,
      stop: async () => {
        testRunning = false;
        log.push('test stopped by its queue');
      },
    });
    const offLive = registerLiveStart({
      pending: () => startPending,
      cancel: async () => {
        if (!startPending) return;
        startPending = false;
        log.push('start cancelled, broadcast_stop');
      },
    });
    publishHeldLevels(true, async () => {
      log.push('scenes released');
      publishHeldLevels(false, async () => undefined);
    });
    const { deps } = studio({
      soundSettingsOpen,
      cancelLiveStart,
      stopMicrophoneTest: () => stopLocalMicrophoneTest(async () => void log.push('native microphone_test_stop')),
      releaseScenes: releaseHeldLevels,
    });
    return {
      deps,
      log,
      setTestRunning: (on: boolean) => (testRunning = on),
      setStartPending: (on: boolean) => (startPending = on),
      done: () => {
        offTest();
        offLive();
        reportSoundDialog(false);
        publishHeldLevels(false, async () => undefined);
      },
    };
  }

  it('refuses while the sound dialog is open or its microphone test runs, and touches nothing', async () => {
    const o = owners();
    reportSoundDialog(true);
    await expect(prepareMaintenance(o.deps)).rejects.toThrow(MAINTENANCE_TEXTS.soundSettings);
    reportSoundDialog(false);
    o.setTestRunning(true);
    await expect(prepareMaintenance(o.deps)).rejects.toThrow(MAINTENANCE_TEXTS.soundSettings);
    expect(o.log).toEqual([]);
    expect(levelsHeld()).toBe(true);
    o.done();
  });

  it('cancels a start that began after the busy check, stops the test, then lets every scene go', async () => {
    const o = owners();
    // Started between the check and the steps: the busy check saw nothing.
    const deps = { ...o.deps, busy: () => false };
    const steps = prepareMaintenance({
      ...deps,
      holdAnalysis: () => {
        o.setStartPending(true);
        o.setTestRunning(true);
        return () => undefined;
      },
    });
    const release = await steps;
    expect(o.log).toEqual(['start cancelled, broadcast_stop', 'test stopped by its queue', 'scenes released']);
    expect(liveStartPending()).toBe(false);
    expect(levelsHeld()).toBe(false);
    release();
    o.done();
  });

  it('asks the native side to stop a test that no dialog shows, and cancels nothing when no start is pending', async () => {
    const o = owners();
    await (
      await prepareMaintenance(o.deps)
    )();
    expect(o.log).toEqual(['native microphone_test_stop', 'scenes released']);
    o.done();
  });

  it('ends the maintenance when the cancelled start cannot be stopped', async () => {
    const o = owners();
    const off = registerLiveStart({
      pending: () => true,
      cancel: () => Promise.reject(new Error('LIVE не остановлен')),
    });
    const { deps, log } = studio({ cancelLiveStart });
    await expect(prepareMaintenance(deps)).rejects.toThrow('LIVE не остановлен');
    expect(log).not.toContain('mictest');
    expect(log.slice(-2)).toEqual(['unsuspend', 'resume']);
    off();
    o.done();
  });
});
