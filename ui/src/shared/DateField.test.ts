import { describe, expect, it } from 'vitest';
import { dateFieldOrder, formatDateField, parseDateField } from './DateField';

describe('date field in the interface language', () => {
  it.each<[string, string, string]>([
    ['ru-RU', '2026-12-16', '16.12.2026'],
    ['en-GB', '2026-12-16', '16/12/2026'],
    ['ru-RU', '2027-01-05', '05.01.2027'],
  ])('%s shows %s as %s and reads it back', (locale, iso, shown) => {
    expect(formatDateField(iso, locale)).toBe(shown);
    expect(parseDateField(shown, locale)).toBe(iso);
  });

  it('puts the day first in Russian and reads only whole, real dates', () => {
    expect(dateFieldOrder('ru-RU')).toEqual({ order: ['day', 'month', 'year'], separator: '.' });
    expect(parseDateField('5.1.2027', 'ru-RU')).toBe('2027-01-05');
    expect(parseDateField('30.02.2026', 'ru-RU')).toBeNull();
    expect(parseDateField('16.12.26', 'ru-RU')).toBeNull();
    expect(parseDateField('16.12', 'ru-RU')).toBeNull();
    expect(parseDateField('12/16/2026', 'en-GB')).toBeNull();
    expect(formatDateField('', 'ru-RU')).toBe('');
  });
});
