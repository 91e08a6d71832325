// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { setLanguage, type UiLanguage } from '../../i18n/language';
import type { CartController } from './cartController';
import { CartDialog } from './CartWall';
import { defaultCartPads, type CartPad } from './cartPads';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

function Harness(props: { start: Partial<CartPad>; updates: Partial<CartPad>[] }) {
  const [pad, setPad] = useState<CartPad>({ ...defaultCartPads()[0], ...props.start });
  const carts = {
    assigningId: null,
    updateCart: (_id: string, patch: Partial<CartPad>) => {
      props.updates.push(patch);
      setPad((p) => ({ ...p, ...patch }));
    },
    assignCartMedia: async () => undefined,
    stopCart: async () => undefined,
  } as unknown as CartController;
  return <CartDialog pad={pad} carts={carts} desktop={false} library={[]} onClose={() => {}} onCueEditor={() => {}} />;
}

const field = (name: string) => document.querySelector(`.cart-dialog input[name=${name}]`) as HTMLInputElement;

describe("the pad dialog's seconds", () => {
  it.each([
    ['ru', 1_500, '1,5'],
    ['en', 1_500, '1.5'],
    ['ru', 250, '0,25'],
    ['en', 0, '0'],
  ] as const)('in the %s interface show %d ms as %s', (language: UiLanguage, ms, shown) => {
    setLanguage(language);
    render(<Harness start={{ fadeInMs: ms }} updates={[]} />);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(field('fadeInMs').value).toBe(shown);
  });

  it.each([
    ['ru', '0,75', 750, '0,75'],
    ['en', '2.5', 2_500, '2.5'],
    ['ru', '1.25', 1_250, '1,25'],
  ] as const)('in the %s interface read a typed %s as %d ms and show it as %s', (language, typed, ms, shown) => {
    setLanguage(language);
    const updates: Partial<CartPad>[] = [];
    render(<Harness start={{ duckReleaseMs: 500 }} updates={updates} />);
    const input = field('duckReleaseMs');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(updates.at(-1)).toEqual({ duckReleaseMs: ms });
    fireEvent.blur(input);
    expect(input.value).toBe(shown);
  });
});
