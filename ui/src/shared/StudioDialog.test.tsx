// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { StudioDialog } from './StudioDialog';

afterEach(() => cleanup());

function Dialogs(props: { shown: readonly string[] }) {
  return (
    <>
      {props.shown.map((title) => (
        <StudioDialog key={title} id={title} title={title} onClose={() => {}}>
          <p>{title}</p>
        </StudioDialog>
      ))}
    </>
  );
}

const covered = () =>
  ['pad', 'editor', 'third'].flatMap((name) => {
    const d = screen.queryByRole('dialog', { name });
    return d ? [[name, d.classList.contains('dialog-covered')]] : [];
  });

describe('a dialog under a later one', () => {
  it('is marked covered while the later one is open, and only then', () => {
    const view = render(<Dialogs shown={['pad']} />);
    expect(covered()).toEqual([['pad', false]]);
    view.rerender(<Dialogs shown={['pad', 'editor']} />);
    expect(covered()).toEqual([
      ['pad', true],
      ['editor', false],
    ]);
    view.rerender(<Dialogs shown={['pad', 'editor', 'third']} />);
    expect(covered()).toEqual([
      ['pad', true],
      ['editor', true],
      ['third', false],
    ]);
    view.rerender(<Dialogs shown={['pad']} />);
    expect(covered()).toEqual([['pad', false]]);
  });
});
