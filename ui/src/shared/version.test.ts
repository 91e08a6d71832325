import { describe, expect, it } from 'vitest';
import { shortVersion, shortenVersion, studioVersion, versionLabel } from './version';

describe('version texts', () => {
  it.each([
    ['1.0.0', '1.0'],
    ['1.2.0', '1.2'],
    ['1.0.1', '1.0.1'],
    ['2.0.0.0', '2.0.0'],
    ['1.10', '1.10'],
  ])('%s shortens to %s', (full, short) => {
    expect(shortenVersion(full)).toBe(short);
  });

  it('labels the running version', () => {
    expect([studioVersion, shortVersion, versionLabel]).toEqual(['1.0.0', '1.0', '1.0 Beta']);
  });
});
