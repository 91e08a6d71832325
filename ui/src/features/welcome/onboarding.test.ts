import { describe, expect, it } from 'vitest';
import { completeOnboarding, readOnboardingState } from './onboarding';

const store = (values: Record<string, string>) => ({ getItem: (key: string) => (key in values ? values[key] : null) });
const prefs = (value: unknown) => JSON.stringify({ version: 1, stationLogin: value });

describe('onboarding decision', () => {
  it.each([
    ['empty storage', {}, { show: true, migrate: false }],
    [
      'marker complete',
      { 'vlvc-onboarding-v1': 'complete', 'vlvc-catalog-roots-v1': 'oops' },
      { show: false, migrate: false },
    ],
    ['marker in other case', { 'vlvc-onboarding-v1': 'Complete' }, { show: true, migrate: false }],
    ['marker done', { 'vlvc-onboarding-v1': 'done' }, { show: true, migrate: false }],
    ['station login', { 'velvicast-studio-station-login-v1': ' radio1 ' }, { show: false, migrate: true }],
    ['blank station login', { 'velvicast-studio-station-login-v1': '   ' }, { show: true, migrate: false }],
    [
      'preferences with login',
      { 'velvicast-studio-broadcast-preferences-v1': prefs('radio1') },
      { show: false, migrate: true },
    ],
    [
      'preferences with empty login',
      { 'velvicast-studio-broadcast-preferences-v1': prefs('  ') },
      { show: true, migrate: false },
    ],
    [
      'preferences with a number',
      { 'velvicast-studio-broadcast-preferences-v1': prefs(5) },
      { show: true, migrate: false },
    ],
    [
      'preferences without login',
      { 'velvicast-studio-broadcast-preferences-v1': '{}' },
      { show: true, migrate: false },
    ],
    ['preferences not JSON', { 'velvicast-studio-broadcast-preferences-v1': '{bad' }, { show: true, migrate: false }],
    ['project record', { 'velvicast-studio-project-v1': '{"x":1}' }, { show: false, migrate: true }],
    ['session record', { 'velvicast-studio-session-v1': 'closed' }, { show: false, migrate: true }],
    ['empty autosave record', { 'velvicast-studio-autosave-v1': '' }, { show: true, migrate: false }],
    ['one folder', { 'vlvc-catalog-roots-v1': '[{"path":"/music"}]' }, { show: false, migrate: true }],
    ['empty folder list', { 'vlvc-catalog-roots-v1': '[]' }, { show: true, migrate: false }],
    ['null folder list', { 'vlvc-catalog-roots-v1': 'null' }, { show: true, migrate: false }],
    ['folder list not JSON', { 'vlvc-catalog-roots-v1': '[oops' }, { show: false, migrate: false }],
    [
      'login beats a broken folder list',
      { 'velvicast-studio-station-login-v1': 'r', 'vlvc-catalog-roots-v1': '[oops' },
      { show: false, migrate: true },
    ],
  ])('%s', (_name, values, expected) => {
    expect(readOnboardingState(store(values))).toEqual(expected);
  });

  it('decides nothing when the store cannot be read', () => {
    const failing = {
      getItem: () => {
        throw new Error('Хранилище проекта ещё не готово.');
      },
    };
    expect(readOnboardingState(failing)).toEqual({ show: false, migrate: false });
  });

  it('writes the marker and reports a refused write', () => {
    const written: Record<string, string> = {};
    expect(completeOnboarding({ setItem: (k, v) => void (written[k] = v) })).toBe(true);
    expect(written).toEqual({ 'vlvc-onboarding-v1': 'complete' });
    expect(
      completeOnboarding({
        setItem: () => {
          throw new Error('quota');
        },
      }),
    ).toBe(false);
  });
});
