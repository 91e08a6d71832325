// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { SecondsField } from './SecondsField';

afterEach(cleanup);

function Harness(props: { onSeconds(v: number): void }) {
  const [ms, setMs] = useState(2000);
  return (
    <SecondsField
      label="Cue In"
      valueMs={ms}
      min={0}
      step={0.05}
      format={(v) => (v / 1000).toFixed(2)}
      onSeconds={(v) => {
        props.onSeconds(v);
        setMs(Math.round(v * 1000));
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
});
