// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettledText } from './settledText';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the station login as the lookups see it', () => {
  it('settles once typing pauses, not per keystroke, and at once when the field is left', () => {
    const seen: string[] = [];
    const { result, rerender } = renderHook(({ value }) => useSettledText(value, 600), {
      initialProps: { value: '' },
    });
    const record = () => {
      if (seen.at(-1) !== result.current.settled) seen.push(result.current.settled);
    };
    for (const typed of ['r', 'ra', 'rad', 'radi', 'radio']) {
      rerender({ value: typed });
      act(() => vi.advanceTimersByTime(100));
      record();
    }
    expect(result.current.settled).toBe('');
    act(() => vi.advanceTimersByTime(499));
    record();
    expect(result.current.settled).toBe('');
    act(() => vi.advanceTimersByTime(1));
    record();
    expect(result.current.settled).toBe('radio');
    rerender({ value: 'radio7' });
    act(() => result.current.settle());
    record();
    expect(seen).toEqual(['', 'radio', 'radio7']);
  });
});
