// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/language';
import { GeneratorDialog } from './GeneratorDialog';
import { GENERATOR_TEMPLATE_KEY } from './generator';

beforeEach(() => {
  setLanguage('ru');
  window.localStorage.clear();
});
afterEach(() => cleanup());

const rows = () =>
  screen.getAllByTestId('generator-category').map((row) => {
    const [name, tags, exclude] = within(row).getAllByRole('textbox') as HTMLInputElement[];
    return [name.value, tags.value, exclude.value];
  });

const renderDialog = () =>
  render(
    <GeneratorDialog
      library={[]}
      history={[]}
      reservations={[]}
      plannedDate="2026-12-17"
      onApply={() => undefined}
      onClose={() => undefined}
    />,
  );

describe('GeneratorDialog categories', () => {
  it('keeps each category its own tags when a row above it is removed', () => {
    renderDialog();
    const add = screen.getByRole('button', { name: 'Категория' });
    fireEvent.click(add);
    fireEvent.click(add);
    screen.getAllByTestId('generator-category').forEach((row, i) => {
      const [name, tags, exclude] = within(row).getAllByRole('textbox');
      fireEvent.change(name, { target: { value: `Кат ${i + 1}` } });
      fireEvent.change(tags, { target: { value: `тег${i + 1}, общий` } });
      fireEvent.change(exclude, { target: { value: `нет${i + 1}` } });
    });
    fireEvent.click(within(screen.getAllByTestId('generator-category')[0]).getByRole('button', { name: 'Удалить' }));
    expect(rows()).toEqual([
      ['Кат 2', 'тег2, общий', 'нет2'],
      ['Кат 3', 'тег3, общий', 'нет3'],
    ]);
    // The template takes the parsed tags of the rows that remain.
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить шаблон' }));
    const stored = JSON.parse(window.localStorage.getItem(GENERATOR_TEMPLATE_KEY)!);
    expect(
      stored.categories.map((c: { name: string; tags: string[]; excludeTags: string[] }) => [
        c.name,
        c.tags,
        c.excludeTags,
      ]),
    ).toEqual([
      ['Кат 2', ['тег2', 'общий'], ['нет2']],
      ['Кат 3', ['тег3', 'общий'], ['нет3']],
    ]);
  });
});

describe('GeneratorDialog length', () => {
  const hoursField = () =>
    within(screen.getByText(/^(Часов|Hours)$/).closest('label')!).getByRole('textbox') as HTMLInputElement;

  it.each([
    ['ru', '1,5', 1.5, '1,5'],
    ['ru', '0.75', 0.75, '0,75'],
    ['en', '2.25', 2.25, '2.25'],
  ] as const)(
    'in the %s interface reads a typed %s as %d hours and shows it as %s',
    (language, typed, hours, shown) => {
      setLanguage(language);
      renderDialog();
      fireEvent.focus(hoursField());
      fireEvent.change(hoursField(), { target: { value: typed } });
      fireEvent.blur(hoursField());
      expect(hoursField().value).toBe(shown);
      fireEvent.click(screen.getByRole('button', { name: /^(Сохранить шаблон|Save pattern)$/ }));
      expect(JSON.parse(window.localStorage.getItem(GENERATOR_TEMPLATE_KEY)!).hours).toBe(hours);
    },
  );
});
