// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { setLanguage } from '../i18n/language';
import { SecondsField } from './SecondsField';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

function Harness(props: { onSeconds(v: number): void; startMs?: number; max?: number; keptMaxMs?: number }) {
  const [ms, setMs] = useState(props.startMs ?? 2000);
  return (
    <SecondsField
      label="Cue In"
      valueMs={ms}
      min={0}
      max={props.max}
      step={0.05}
      format={(v) => (v / 1000).toFixed(2)}
      onSeconds={(v) => {
        props.onSeconds(v);
        setMs(Math.min(props.keptMaxMs ?? Infinity, Math.round(v * 1000)));
      }}
    />
  );
}

describe('seconds field', () => {
  it('keeps the typed text while focused and reformats it when left', () => {
    const onSeconds = vi.fn();
    render(<Harness onSeconds={onSeconds} />);
    const input = screen.getByLabelText('Cue In') as HTMLInputElement;
    expect(input.value).toBe('2.00');
    fireEvent.focus(input);
    // Each keystroke of "1.5": the value applied at once must not rewrite the text under the caret.
    for (const typed of ['1', '1.5']) {
      fireEvent.change(input, { target: { value: typed } });
      expect(input.value).toBe(typed);
    }
    expect(onSeconds.mock.calls.map((c) => c[0])).toEqual([1, 1.5]);
    fireEvent.change(input, { target: { value: '' } });
    expect(onSeconds).toHaveBeenCalledTimes(2);
    fireEvent.blur(input);
    expect(input.value).toBe('1.50');
  });

  it.each([
    // language, typed, applied, shown once left
    ['ru', '1,5', 1.5, '1,50'],
    ['ru', '1.5', 1.5, '1,50'],
    ['en', '1,5', 1.5, '1.50'],
    ['en', '0.25', 0.25, '0.25'],
  ] as const)('in %s "%s" applies %s and reads %s once left', (language, typed, applied, left) => {
    setLanguage(language);
    const onSeconds = vi.fn();
    render(<Harness onSeconds={onSeconds} />);
    const input = screen.getByLabelText('Cue In') as HTMLInputElement;
    expect(input.value).toBe(language === 'ru' ? '2,00' : '2.00');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    fireEvent.blur(input);
    expect(onSeconds.mock.calls.map((c) => c[0])).toEqual([applied]);
    expect(input.value).toBe(left);
  });

  it.each([
    // from, key, applied, shown
    [1530, 'ArrowUp', 1.55, '1,55'],
    [1530, 'ArrowDown', 1.5, '1,50'],
    [1500, 'ArrowUp', 1.55, '1,55'],
    [0, 'ArrowDown', 0, '0,00'],
    [2990, 'ArrowUp', 3, '3,00'],
  ] as const)('from %s ms %s applies %s', (startMs, key, applied, shown) => {
    setLanguage('ru');
    const onSeconds = vi.fn();
    render(<Harness onSeconds={onSeconds} startMs={startMs} max={3} />);
    const input = screen.getByLabelText('Cue In') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key });
    expect(onSeconds.mock.calls.map((c) => c[0])).toEqual([applied]);
    expect(input.value).toBe(shown);
  });

  it('shows the value its parent kept after a step, not the stepped one', () => {
    setLanguage('ru');
    const onSeconds = vi.fn();
    render(<Harness onSeconds={onSeconds} startMs={1000} keptMaxMs={1000} />);
    const input = screen.getByLabelText('Cue In') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(onSeconds.mock.calls.map((c) => c[0])).toEqual([1.05]);
    expect(input.value).toBe('1,00');
  });
});
