// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { setLanguage, type UiLanguage } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import { MediaPropertiesEditor } from './MediaPropertiesEditor';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

const base: MediaItem = {
  id: 'm1',
  path: 'song.mp3',
  title: 'Song',
  artist: 'Artist',
  durationMs: 180_000,
  codec: 'MP3',
  kind: 'music',
  analysisState: 'ready',
};

function Harness(props: { start: Partial<MediaItem>; patches: Partial<MediaItem>[] }) {
  const [item, setItem] = useState<MediaItem>({ ...base, ...props.start });
  return (
    <MediaPropertiesEditor
      item={item}
      analysing={false}
      vocabulary={[]}
      onChange={(patch) => {
        props.patches.push(patch);
        setItem((i) => ({ ...i, ...patch }));
      }}
      onPrelisten={() => undefined}
      onAnalyze={() => undefined}
      onApplyDefaults={() => undefined}
      onSave={() => Promise.resolve()}
      onClose={() => undefined}
    />
  );
}

const bpmField = () => screen.getByRole('textbox', { name: /Точный BPM|Exact BPM/ }) as HTMLInputElement;
const bpmLine = () => screen.getByText(/^BPM: /).textContent;

describe('the exact BPM of the media properties', () => {
  it.each([
    ['ru', 127.5, '127,5', 'BPM: 127,5 · '],
    ['en', 127.5, '127.5', 'BPM: 127.5 · '],
    ['ru', 127.984, '127,98', 'BPM: 127,98 · '],
    ['en', 90, '90', 'BPM: 90 · '],
  ] as const)('in the %s interface shows %d as %s', (language: UiLanguage, bpm, field, line) => {
    setLanguage(language);
    render(<Harness start={{ bpm, bpmSource: 'analysis' }} patches={[]} />);
    expect(bpmLine()).toContain(line);
    fireEvent.click(screen.getByRole('button', { name: /Исправить BPM вручную|Correct the BPM by hand/ }));
    expect(bpmField().value).toBe(field);
  });

  it.each([
    ['ru', '128,5', 128.5, '128,5'],
    ['en', '128.5', 128.5, '128.5'],
    ['ru', '96.25', 96.25, '96,25'],
  ] as const)('in the %s interface reads a typed %s as %d and shows it as %s', (language, typed, bpm, shown) => {
    setLanguage(language);
    const patches: Partial<MediaItem>[] = [];
    render(<Harness start={{ bpm: 120, bpmSource: 'analysis' }} patches={patches} />);
    fireEvent.click(screen.getByRole('button', { name: /Исправить BPM вручную|Correct the BPM by hand/ }));
    const field = bpmField();
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: typed } });
    expect(patches.at(-1)).toEqual({ bpm, bpmSource: 'manual' });
    fireEvent.blur(field);
    expect(field.value).toBe(shown);
    expect(bpmLine()).toContain(`BPM: ${shown} · `);
  });

  it('keeps the value while a typed text is out of range or not a number', () => {
    setLanguage('ru');
    const patches: Partial<MediaItem>[] = [];
    render(<Harness start={{ bpm: 120, bpmSource: 'analysis' }} patches={patches} />);
    fireEvent.click(screen.getByRole('button', { name: 'Исправить BPM вручную' }));
    const field = bpmField();
    fireEvent.focus(field);
    for (const typed of ['1', '19,9', '400,1', '12a', '']) fireEvent.change(field, { target: { value: typed } });
    expect(patches).toEqual([]);
    fireEvent.blur(field);
    expect(field.value).toBe('120');
  });
});
