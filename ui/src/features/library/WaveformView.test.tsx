// @vitest-environment jsdom
// The on-air waveform is drawn again for every position the status poll brings (four times a second):
// its canvas keeps its bitmap through those redraws and makes a new one only when its size changes.
import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { WaveformView } from './WaveformView';

let boxWidth = 400;
const sizeSets: string[] = [];

beforeEach(() => {
  boxWidth = 400;
  sizeSets.length = 0;
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockImplementation(() => boxWidth);
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockImplementation(() => 60);
  for (const key of ['width', 'height'] as const) {
    const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, key)!;
    vi.spyOn(HTMLCanvasElement.prototype, key, 'set').mockImplementation(function (this: HTMLCanvasElement, v) {
      sizeSets.push(`${key}=${v}`);
      own.set!.call(this, v);
    });
  }
  // jsdom draws nothing: a context that takes every call.
  const context = new Proxy({}, { get: (_t, name) => (name === 'measureText' ? () => ({ width: 10 }) : () => {}) });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => context as never);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('keeps the canvas bitmap while the position moves and makes a new one when the size changes', () => {
  const peaks = Array.from({ length: 1000 }, (_, i) => i % 100);
  const view = (progressMs: number) => (
    <WaveformView peaks={peaks} durationMs={180_000} progressMs={progressMs} showCues cueOutMs={170_000} />
  );
  const { rerender } = render(view(0));
  expect(sizeSets).toEqual(['width=400', 'height=60']);
  for (let ms = 250; ms <= 5_000; ms += 250) rerender(view(ms));
  expect(sizeSets).toEqual(['width=400', 'height=60']);
  boxWidth = 520;
  window.dispatchEvent(new Event('resize'));
  rerender(view(5_250));
  expect(sizeSets).toEqual(['width=400', 'height=60', 'width=520']);
});
