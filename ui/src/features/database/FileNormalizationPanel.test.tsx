// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { setLanguage } from '../../i18n/language';
import { DEFAULT_NORMALIZATION, type FileNormalizationPreferences } from './fileNormalization';
import { FileNormalizationPanel } from './FileNormalizationPanel';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

function Harness(props: {
  onStore(p: FileNormalizationPreferences): void;
  start?: Partial<FileNormalizationPreferences>;
}) {
  const [preferences, setPreferences] = useState({ ...DEFAULT_NORMALIZATION, ...props.start });
  return (
    <FileNormalizationPanel
      state={{
        preferences,
        setPreferences: (p) => {
          props.onStore(p);
          setPreferences(p);
        },
        error: null,
        measured: 0,
        total: 0,
      }}
    />
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('file loudness fields', () => {
  it('show their values with the language decimal sign', () => {
    setLanguage('ru');
    render(<Harness onStore={() => {}} />);
    expect([field('Цель, LUFS').value, field('Пик не выше, dBTP').value, field('Усиление не более, dB').value]).toEqual(
      ['-23', '-1,5', '12'],
    );
  });

  it.each([
    // typed, stored ceiling (range -6 to -1), shown once left
    ['-2,5', -2.5, '-2,5'],
    ['-2.5', -2.5, '-2,5'],
    ['-9', -6, '-6'],
    ['0', -6, '-6'],
    ['', -6, '-6'],
    ['abc', -6, '-6'],
  ] as const)('"%s" typed in Russian stores %s and reads %s once left', (typed, stored, left) => {
    setLanguage('ru');
    const onStore = vi.fn();
    render(<Harness onStore={onStore} />);
    const input = field('Пик не выше, dBTP');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    fireEvent.blur(input);
    expect(onStore.mock.calls.map((c) => c[0].ceilingDb)).toEqual([stored]);
    expect(input.value).toBe(left);
  });

  it.each([
    // label, start, key, stored, shown
    ['Цель, LUFS', { targetLufs: -23 }, 'ArrowUp', -22.5, '-22,5'],
    ['Цель, LUFS', { targetLufs: -23 }, 'ArrowDown', -23.5, '-23,5'],
    ['Цель, LUFS', { targetLufs: -9 }, 'ArrowUp', -9, '-9'],
    ['Пик не выше, dBTP', { ceilingDb: -1.3 }, 'ArrowDown', -1.5, '-1,5'],
    ['Пик не выше, dBTP', { ceilingDb: -6 }, 'ArrowDown', -6, '-6'],
    ['Усиление не более, dB', { maxBoostDb: 0 }, 'ArrowUp', 0.5, '0,5'],
  ] as const)('%s from %o with %s stores %s', (label, start, key, stored, shown) => {
    setLanguage('ru');
    const onStore = vi.fn();
    render(<Harness onStore={onStore} start={start} />);
    const input = field(label);
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key });
    const name = Object.keys(start)[0] as keyof FileNormalizationPreferences;
    expect(onStore.mock.calls.map((c) => c[0][name])).toEqual([stored]);
    expect(input.value).toBe(shown);
  });
});
