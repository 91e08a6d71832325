import { describe, expect, it } from 'vitest';
import { formatDecimal } from './numbers';

describe('decimal numbers in the interface language', () => {
  it.each([
    // value, digits, Russian, English
    [44.1, [0, 3], '44,1', '44.1'],
    [48, [0, 3], '48', '48'],
    [22.05, [0, 3], '22,05', '22.05'],
    [0.3, [0, 2], '0,3', '0.3'],
    [0.25, [0, 2], '0,25', '0.25'],
    [1, [0, 2], '1', '1'],
    [0.5, [1, 2], '0,5', '0.5'],
    [1.257, [1, 2], '1,26', '1.26'],
    [2, [1, 2], '2,0', '2.0'],
    [-14.04, 1, '-14,0', '-14.0'],
    [-0.96, 1, '-1,0', '-1.0'],
    [12.5, 0, '13', '13'],
    [1.5, 2, '1,50', '1.50'],
    [1234.5, 1, '1234,5', '1234.5'],
    [0.855, 2, '0,85', '0.85'],
  ] as const)('%s with %j decimals: %s / %s', (value, digits, ru, en) => {
    expect(formatDecimal(value, digits, 'ru')).toBe(ru);
    expect(formatDecimal(value, digits, 'en')).toBe(en);
    // Same figures as the point form of toFixed: only the sign before the fraction differs.
    expect(formatDecimal(value, digits, 'ru').replace(',', '.')).toBe(formatDecimal(value, digits, 'en'));
  });

  it('keeps a value that is not a number readable', () => {
    expect(formatDecimal(Number.NaN, 1, 'ru')).toBe('NaN');
  });
});
