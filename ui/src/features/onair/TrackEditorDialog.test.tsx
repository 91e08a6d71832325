// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { setLanguage, type UiLanguage } from '../../i18n/language';
import type { TrackEntry } from '../library/trackCues';
import { TrackEditorDialog } from './EntryDialogs';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

const row: TrackEntry = {
  id: 'r1',
  kind: 'track',
  media: { id: 'm1', path: 'a.wav', title: 'A', artist: 'B', durationMs: 200_000, codec: 'WAV', kind: 'music' },
  cueInMs: 1_500,
  cueOutMs: 190_250,
  fadeInMs: 0,
  fadeOutMs: 2_000,
  overlapNextMs: 4_000,
};

const field = (name: string) => document.querySelector(`[role=dialog] input[name=${name}]`) as HTMLInputElement;

describe("the track editor's seconds", () => {
  it.each([
    ['ru', ['1,5', '190,25', '0', '2', '4']],
    ['en', ['1.5', '190.25', '0', '2', '4']],
  ] as const)('show the decimal sign of the %s interface', (language: UiLanguage, shown) => {
    setLanguage(language);
    render(<TrackEditorDialog row={row} onSave={() => {}} onClose={() => {}} />);
    expect(['cueInMs', 'cueOutMs', 'fadeInMs', 'fadeOutMs', 'overlapMs'].map((n) => field(n).value)).toEqual(shown);
  });

  it.each([
    ['ru', '2,75', 2_750, '2,75'],
    ['en', '2.75', 2_750, '2.75'],
    ['ru', '0.5', 500, '0,5'],
  ] as const)('in the %s interface save a typed Cue In of %s as %d ms', (language, typed, ms, shown) => {
    setLanguage(language);
    const saved: TrackEntry[] = [];
    render(<TrackEditorDialog row={row} onSave={(r) => saved.push(r)} onClose={() => {}} />);
    const input = field('cueInMs');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(input.value).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: language === 'ru' ? 'Сохранить параметры' : /Save/ }));
    expect(saved.map((r) => [r.cueInMs, r.cueOutMs])).toEqual([[ms, 190_250]]);
  });
});
