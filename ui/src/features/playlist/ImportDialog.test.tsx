// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n/language';
import { ImportDialog } from './ImportDialog';

beforeEach(() => setLanguage('ru'));
afterEach(() => cleanup());

const report = (issues: number) => ({
  state_file_present: true,
  encoding: 'windows-1251',
  entries: [{ kind: 'track' as const, path: '/a.mp3', label: null, durationHintMs: null, line: 1 }],
  issues: Array.from({ length: issues }, (_, i) => ({
    line: i + 2,
    value: `v${i}`,
    reason: 'Неподдерживаемая строка',
  })),
});

describe('ImportDialog', () => {
  it('keeps the add button off until the skip box is ticked when there are issues', () => {
    const onApply = vi.fn(async () => undefined);
    render(<ImportDialog report={report(1)} onClose={() => undefined} onApply={onApply} />);
    const add = screen.getByRole('button', { name: 'Добавить в конец плейлиста' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    expect(onApply).toHaveBeenCalled();
    expect(screen.getByTestId('import-summary').textContent).toBe(
      'Готово к добавлению: 1 треков, 0 команд остановки. Кодировка: windows-1251.',
    );
    expect(screen.getByText(/Рядом найден \.state/)).toBeTruthy();
  });

  it('lists the first 300 of 350 issues and says so', () => {
    render(<ImportDialog report={report(350)} onClose={() => undefined} onApply={async () => undefined} />);
    expect(screen.getByTestId('import-issues').querySelectorAll('li')).toHaveLength(300);
    expect(screen.getByText('Показаны первые 300 замечаний.')).toBeTruthy();
  });
});
