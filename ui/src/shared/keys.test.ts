import { describe, expect, it } from 'vitest';
import { keyIs, keyName } from './keys';

describe('key names', () => {
  it('take the code where the view could not name the key', () => {
    const cases: [{ key: string; code: string }, string][] = [
      [{ key: 'Tab', code: 'Tab' }, 'Tab'],
      [{ key: 'Unidentified', code: 'Tab' }, 'Tab'],
      [{ key: '', code: 'Escape' }, 'Escape'],
      [{ key: 'Unidentified', code: 'Space' }, ' '],
      [{ key: 'Unidentified', code: 'NumpadEnter' }, 'Enter'],
      [{ key: 'Unidentified', code: 'ArrowDown' }, 'ArrowDown'],
      [{ key: 'a', code: 'KeyQ' }, 'a'],
    ];
    for (const [event, name] of cases) {
      expect(keyName(event)).toBe(name);
      expect(keyIs(event, name)).toBe(true);
    }
    expect(keyIs({ key: 'Unidentified', code: 'Tab' }, 'Escape')).toBe(false);
    expect(keyIs({ key: 'Enter', code: 'NumpadEnter' }, 'Enter')).toBe(true);
  });
});
