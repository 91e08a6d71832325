// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isEditableTarget } from './mixerHooks';

// Where a mixer key belongs to the control under the focus instead of the bindings.
describe('keys inside controls', () => {
  const place = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector('#target')!;
  };
  it.each([
    [
      'a play button of the pre-listen panel',
      '<section data-prelisten-panel><button id="target"></button></section>',
      true,
    ],
    ['a key field of the shortcuts editor', '<div data-shortcuts-editor><button id="target"></button></div>', true],
    ['a text field', '<input id="target">', true],
    ['a button of the on-air screen', '<main><button id="target"></button></main>', false],
  ])('%s: %s', (_name, html, owned) => {
    expect(isEditableTarget(place(html), 'M')).toBe(owned);
  });
});
