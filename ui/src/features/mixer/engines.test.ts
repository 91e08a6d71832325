import { describe, expect, it } from 'vitest';
import { HotkeyEngine, TALK_BUSY_TEXT } from './hotkeyEngine';
import { emptyStatus, type MixerStatusRecord } from './channels';
import { DEFAULT_BINDINGS, type KeyPress, type MixerBinding } from './bindings';
import type { EngineDeps, MicrophoneDucking } from './engineDeps';

// A scripted studio: the commands are recorded, the microphone and the status follow them, waits are
// released by hand.
function studio(opts: { micOpen?: boolean; micRefusesToClose?: number } = {}) {
  let refusals = opts.micRefusesToClose ?? 0;
  const log: string[] = [];
  const errors: string[] = [];
  let mic = opts.micOpen ?? false;
  const status: MixerStatusRecord = emptyStatus();
  const waits: { ms: number; finish: (v: boolean) => void }[] = [];
  const deps: EngineDeps = {
    command: async (name, args) => {
      if (name === 'mixer_set_action')
        log.push(`action ${args.channel} #${args.token} ${args.active ? 'on' : 'off'} ${args.level} ${args.fadeMs}ms`);
      else if (name === 'mixer_update_channel') {
        log.push(`update ${args.channel} ${JSON.stringify(args.patch)}`);
        Object.assign(status[args.channel as 'music'], args.patch);
      } else if (name === 'mixer_set_caller_on_air') {
        log.push(`on-air ${args.index} ${args.active}`);
        status.channels[args.index as number].config.onAir = args.active as boolean;
      } else log.push(name);
      return status;
    },
    status: () => status,
    microphoneActive: async () => mic,
    switchMicrophone: async (on: boolean, ducking?: MicrophoneDucking) => {
      log.push(`mic ${on ? 'on' : 'off'}${ducking ? ` duck ${ducking.musicPercent}%` : ''}`);
      if (on || refusals-- <= 0) mic = on;
    },
    onError: (t) => void errors.push(t),
    wait: (ms) => {
      let finish: (v: boolean) => void = () => undefined;
      const done = new Promise<boolean>((r) => (finish = r));
      waits.push({ ms, finish });
      return { done, cancel: () => finish(false) };
    },
  };
  const engine = new HotkeyEngine(deps);
  const flush = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  // Lets every wait that is asked for run out, until the engine is idle.
  const settle = async () => {
    for (let round = 0; round < 20; round += 1) {
      await flush();
      const w = waits.shift();
      if (!w) break;
      w.finish(true);
    }
    await engine.idle();
  };
  return { engine, log, errors, status, mic: () => mic, waits, flush, settle };
}

const key = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrl: true,
  alt: false,
  shift: true,
  meta: false,
  repeat: false,
  ...mods,
});
const talkKey = key('KeyM');

const scene = (over: Partial<MixerBinding> = {}): MixerBinding => ({
  id: 'scene-1',
  channel: 'host',
  action: 'scene',
  code: 'KeyT',
  ctrl: true,
  alt: false,
  shift: true,
  level: 0.2,
  attackMs: 300,
  releaseMs: 500,
  mode: 'toggle',
  background: 'music',
  voiceLevel: 1,
  ...over,
});

describe('talk keys', () => {
  it('duck the music and open a closed microphone, and close it again on release', async () => {
    const s = studio();
    expect(s.engine.keyDown(talkKey, DEFAULT_BINDINGS, 'local')).toBe(true);
    await s.settle();
    expect(s.log).toEqual(['action music #0 on 0.25 350ms', 'mic on']);
    expect(s.engine.keyDown({ ...talkKey, repeat: true }, DEFAULT_BINDINGS, 'local')).toBe(true);
    s.engine.keyUp(talkKey, 'local');
    await s.settle();
    // The music's release is asked for before the voice goes, so that no hole opens between them.
    expect(s.log.slice(2)).toEqual(['action music #0 off 1 650ms', 'mic off']);
    expect(s.mic()).toBe(false);
  });

  it('close the microphone on release without waiting for the answer to the release of the music', async () => {
    const s = studio();
    s.engine.keyDown(talkKey, DEFAULT_BINDINGS, 'local');
    await s.settle();
    const command = s.engine['deps'].command;
    let answer: () => void = () => undefined;
    s.engine['deps'].command = (name, args) =>
      name === 'mixer_set_action'
        ? new Promise((resolve) => (answer = () => resolve(command(name, args))))
        : command(name, args);
    s.engine.keyUp(talkKey, 'local');
    await s.flush();
    expect(s.mic()).toBe(false);
    answer();
    await s.settle();
    expect(s.log.slice(2)).toEqual(['mic off', 'action music #0 off 1 650ms']);
  });

  it('leave a microphone open that was open before, and one switched by hand meanwhile', async () => {
    const open = studio({ micOpen: true });
    open.engine.keyDown(talkKey, DEFAULT_BINDINGS, 'local');
    await open.settle();
    open.engine.keyUp(talkKey, 'local');
    await open.settle();
    expect(open.mic()).toBe(true);
    expect(open.log).not.toContain('mic off');

    const manual = studio();
    manual.engine.keyDown(talkKey, DEFAULT_BINDINGS, 'local');
    await manual.settle();
    manual.engine.manualOverride('host');
    manual.engine.keyUp(talkKey, 'local');
    await manual.settle();
    expect(manual.mic()).toBe(true);
  });

  it('close the microphone only after the last of two talk keys on the host', async () => {
    const s = studio();
    const second: MixerBinding = { ...DEFAULT_BINDINGS[0], id: 'talk-2', code: 'F13', ctrl: false, shift: false };
    const bindings = [...DEFAULT_BINDINGS, second];
    s.engine.keyDown(talkKey, bindings, 'local');
    s.engine.keyDown(key('F13', { ctrl: false, shift: false }), bindings, 'remote');
    await s.settle();
    s.engine.keyUp(talkKey, 'local');
    await s.settle();
    expect(s.mic()).toBe(true);
    s.engine.keyUp({ code: 'F13' }, 'remote');
    await s.settle();
    expect(s.mic()).toBe(false);
    expect(s.log.filter((l) => l.startsWith('mic'))).toEqual(['mic on', 'mic off']);
  });

  it('are refused on a channel a scene holds, and a lost origin is released as a whole', async () => {
    const s = studio();
    const bindings = [...DEFAULT_BINDINGS, scene()];
    s.engine.keyDown(key('KeyT'), bindings, 'remote');
    await s.settle();
    expect(s.engine.keyDown(talkKey, bindings, 'local')).toBe(true);
    expect(s.errors).toEqual([TALK_BUSY_TEXT]);
    s.engine.keyDown(key('KeyD'), bindings, 'remote');
    await s.settle();
    expect(s.engine.heldCount).toBe(2);
    await s.engine.releaseOrigin('remote');
    expect(s.engine.heldCount).toBe(0);
    expect(s.log.at(-1)).toBe('action music #1 off 1 650ms');
  });
});

describe('scenes', () => {
  it('in toggle mode fade in with the background ducked, then fade out and route off after releaseMs', async () => {
    const s = studio();
    const bindings = [scene()];
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    s.engine.keyUp(key('KeyT'), 'local');
    await s.settle();
    expect(s.log).toEqual([
      'action host #9 on 0 0ms',
      'mic on duck 100%',
      'action music #9 on 0.2 300ms',
      'action host #9 on 1 300ms',
    ]);
    expect(s.engine.activeChannels()).toEqual(['host']);
    s.log.length = 0;
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    await s.flush();
    expect(s.waits[0]?.ms).toBe(500);
    await s.settle();
    expect(s.log).toEqual([
      'action host #9 on 0 500ms',
      'action music #9 off 1 500ms',
      'mic off',
      'action music #9 off 1 500ms',
      'action host #9 off 1 500ms',
    ]);
    expect(s.engine.activeChannels()).toEqual([]);
  });

  it('pressed again during the release wait stays on and never routes off', async () => {
    const s = studio();
    const bindings = [scene({ background: undefined })];
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    s.engine.keyUp(key('KeyT'), 'local');
    await s.settle();
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    s.engine.keyUp(key('KeyT'), 'local');
    await s.flush();
    expect(s.waits.map((w) => w.ms)).toEqual([500]);
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    await s.settle();
    expect(s.log).not.toContain('mic off');
    expect(s.mic()).toBe(true);
    expect(s.engine.activeChannels()).toEqual(['host']);
  });

  it('on a channel the presenter opened only clear their actions after a manual override', async () => {
    const s = studio({ micOpen: true });
    s.engine.keyDown(key('KeyT'), [scene({ mode: 'hold' })], 'local');
    await s.settle();
    s.engine.manualOverride('host');
    await s.settle();
    expect(s.log).toEqual([
      'action music #9 on 0.2 300ms',
      'action host #9 on 1 300ms',
      'action music #9 off 1 500ms',
      'action host #9 off 1 500ms',
    ]);
    expect(s.mic()).toBe(true);
  });

  it('that cannot route off stay failed and silent until releaseAll routes off again', async () => {
    const s = studio({ micRefusesToClose: 1 });
    const bindings = [scene({ mode: 'hold', background: undefined })];
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    await s.settle();
    s.engine.keyUp(key('KeyT'), 'local');
    await s.settle();
    expect(s.errors).toEqual(['Не удалось выключить микрофон. Проверьте MIC.']);
    expect(s.engine.activeChannels()).toEqual(['host']);
    expect(s.log.at(-1)).toBe('action host #9 on 0 0ms');
    const release = s.engine.releaseAll();
    await s.settle();
    await release;
    expect(s.engine.activeChannels()).toEqual([]);
    expect(s.log.at(-1)).toBe('action host #9 off 1 500ms');
  });

  it('for a caller without a running capture fail with their text', async () => {
    const s = studio();
    s.engine.keyDown(key('KeyT'), [scene({ channel: 'caller:2', background: 'music' })], 'local');
    await s.settle();
    expect(s.errors).toEqual([
      'Сначала подключите источник звонящего. Горячая клавиша не запускает захват приложения.',
    ]);
    expect(s.engine.activeChannels()).toEqual([]);
  });

  it('in off mode end a scene that another key started', async () => {
    const s = studio();
    const off = scene({ id: 'scene-off', code: 'F14', ctrl: false, shift: false, mode: 'off' });
    const bindings = [scene(), off];
    s.engine.keyDown(key('KeyT'), bindings, 'local');
    s.engine.keyUp(key('KeyT'), 'local');
    await s.settle();
    s.engine.keyDown(key('F14', { ctrl: false, shift: false }), bindings, 'local');
    await s.settle();
    expect(s.mic()).toBe(false);
    expect(s.engine.activeChannels()).toEqual([]);
  });
});
