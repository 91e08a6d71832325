// @vitest-environment node
// A context without a window (the playlist generator's worker) never detects and only changes its own
// language when a request sets one.
import { describe, expect, it } from 'vitest';
import { currentLanguage, initLanguage, setLanguage, t } from './language';

describe('language without a window', () => {
  it('starts in English, switches per request and translates with the same table', () => {
    expect(initLanguage()).toBe('en');
    expect(t('Такой даты нет в календаре.')).toBe('This date does not exist in the calendar.');
    setLanguage('ru');
    expect(currentLanguage()).toBe('ru');
    expect(t('Такой даты нет в календаре.')).toBe('Такой даты нет в календаре.');
    setLanguage('fr');
    expect(currentLanguage()).toBe('ru');
    setLanguage('en');
    expect(
      t('Позиция {0}, «{1}»: {2}. Правила не ослаблялись. Попробуйте другой вариант или измените шаблон.', {
        0: 3,
        1: 'A',
        2: 'x',
      }),
    ).toMatch(/3.*A.*x/);
  });
});
