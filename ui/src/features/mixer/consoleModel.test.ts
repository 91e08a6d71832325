import { describe, expect, it } from 'vitest';
import { acceptTyped, moveStrip, readView, shownCallers, stripOrder } from './MixerConsole';
import { defaultPreferences } from './mixerRecords';
import { DEFAULT_SETTINGS, changedSettings, emptyStatus } from './channels';
import { clampDockHeight } from './MixerDock';

describe('console strips', () => {
  it('show the stored callers and every caller with an active capture or return, sorted', () => {
    const status = emptyStatus();
    status.channels[9].capture = { state: 'running', error: null, discontinuities: 0 };
    status.channels[4].returnActive = true;
    status.channels[2].capture = { state: 'stopped', error: null, discontinuities: 0 };
    expect(shownCallers({ ...defaultPreferences(), callers: [7, 1] }, status)).toEqual([1, 4, 7, 9]);
  });

  it('put the stored order first, then the default order', () => {
    const prefs = { ...defaultPreferences(), order: ['caller:3' as const, 'music' as const, 'caller:9' as const] };
    expect(stripOrder(prefs, [1, 3], true)).toEqual(['caller:3', 'music', 'monitor', 'master', 'host', 'caller:1']);
    expect(stripOrder(defaultPreferences(), [0], false)).toEqual(['master', 'music', 'host', 'caller:0']);
  });

  it.each([
    ['to the right', 'master', 'host', ['music', 'host', 'master']],
    ['to the left', 'host', 'master', ['host', 'master', 'music']],
    ['onto itself', 'music', 'music', ['master', 'music', 'host']],
  ] as const)('move %s', (_n, id, target, expected) => {
    expect(moveStrip(['master', 'music', 'host'], id, target)).toEqual(expected);
  });

  it('read the view as working only for exactly that text', () => {
    expect(readView('working')).toBe('working');
    expect(readView('Working')).toBe('full');
    expect(readView(null)).toBe('full');
  });
});

describe('caller source dialog and dock height', () => {
  it('sends only the caller settings that differ from the current ones', () => {
    const current = { ...DEFAULT_SETTINGS, gain: 0.5, compressor: true };
    expect(changedSettings(current, { gain: 0.5, compressor: true, limiter: true })).toEqual({ limiter: true });
    expect(changedSettings(current, { gain: 1.25 })).toEqual({ gain: 1.25 });
    expect(changedSettings(current, { gate: false, muted: false })).toEqual({});
  });

  it('keeps the dock between 210 px and the window height less 250 px', () => {
    for (const [value, inner, expected] of [
      [230, 1000, 230],
      [900, 1000, 750],
      [100, 1000, 210],
      [400, 300, 210],
      [770, 1000, 750],
    ])
      expect(clampDockHeight(value, inner)).toBe(expected);
  });

  it('takes a typed processing value only when it is a number within range', () => {
    // The compressor's attack is 1..200 ms; the gate's threshold −80..−12 dBFS.
    for (const [text, min, max, expected] of [
      ['250', 1, 200, null],
      ['150', 1, 200, 150],
      ['1,5', 1, 200, 1.5],
      ['200', 1, 200, 200],
      ['0.5', 1, 200, null],
      ['', 1, 200, null],
      ['  ', 1, 200, null],
      ['abc', 1, 200, null],
      ['Infinity', 1, 200, null],
      ['-12', -80, -12, -12],
      ['-11', -80, -12, null],
    ] as const)
      expect(acceptTyped(text, min, max)).toBe(expected);
  });
});
