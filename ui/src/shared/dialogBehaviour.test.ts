// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trapDialogFocus } from './focusTrap';
import { installDraggableDialogs } from './draggableDialogs';

// jsdom lays nothing out; give every element one client rectangle so it counts as rendered.
function rendered(element: Element, rect = { left: 0, top: 0, right: 10, bottom: 10 }) {
  (element as HTMLElement).getClientRects = () => [rect] as unknown as DOMRectList;
  (element as HTMLElement).getBoundingClientRect = () =>
    ({
      ...rect,
      x: rect.left,
      y: rect.top,
      width: rect.right - rect.left,
      height: rect.bottom - rect.top,
      toJSON: () => rect,
    }) as DOMRect;
}

function dialog(html: string): HTMLElement {
  const section = document.createElement('section');
  section.setAttribute('role', 'dialog');
  section.tabIndex = -1;
  section.innerHTML = html;
  document.body.appendChild(section);
  for (const element of section.querySelectorAll('*')) rendered(element);
  return section;
}

const key = (target: EventTarget, init: KeyboardEventInit, type = 'keydown') => {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('focus trap', () => {
  let cleanup: () => void = () => undefined;
  afterEach(() => cleanup());

  const options = (extra: Partial<Parameters<typeof trapDialogFocus>[1]> = {}) => ({
    previousFocus: null,
    canClose: () => true,
    shouldRestore: () => true,
    onEscape: vi.fn(),
    ...extra,
  });

  it('focuses the dialog and cycles Tab over the usable controls only', () => {
    const section = dialog(
      '<button id="a">a</button><button disabled>x</button><div hidden><button>h</button></div><div inert><button>i</button></div><a>no href</a><input id="b"><button id="c">c</button><span id="unrendered"><button>u</button></span>',
    );
    (section.querySelector('#unrendered button') as HTMLElement).getClientRects = () => [] as unknown as DOMRectList;
    cleanup = trapDialogFocus(section, options());
    expect(document.activeElement).toBe(section);
    const order: string[] = [];
    for (let i = 0; i < 4; i++) {
      key(document.activeElement!, { key: 'Tab' });
      order.push((document.activeElement as HTMLElement).id);
    }
    expect(order).toEqual(['a', 'b', 'c', 'a']);
    key(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect((document.activeElement as HTMLElement).id).toBe('c');
  });

  it('wraps on a Shift+Tab that arrives with only its code, as the desktop shell delivers it', () => {
    const section = dialog('<button id="first">a</button><input id="middle"><button id="last">c</button>');
    cleanup = trapDialogFocus(section, options());
    (section.querySelector('#first') as HTMLElement).focus();
    const event = key(document.activeElement!, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect((document.activeElement as HTMLElement).id).toBe('last');
    key(document.activeElement!, { key: 'Unidentified', code: 'Tab' });
    expect((document.activeElement as HTMLElement).id).toBe('first');
  });

  it('focuses the dialog itself on Tab when nothing inside can take the focus', () => {
    const section = dialog('<p>text</p>');
    cleanup = trapDialogFocus(section, options());
    const event = key(section, { key: 'Tab' });
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(section);
  });

  it('always swallows Escape and closes only while allowed', () => {
    const section = dialog('<button>a</button>');
    let closable = false;
    const onEscape = vi.fn();
    cleanup = trapDialogFocus(section, options({ canClose: () => closable, onEscape }));
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    expect(key(section, { key: 'Escape' }).defaultPrevented).toBe(true);
    expect(onEscape).not.toHaveBeenCalled();
    closable = true;
    key(section, { key: 'Escape' });
    window.removeEventListener('keydown', outer);
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  it('swallows Enter and Space on the dialog itself but not on its buttons', () => {
    const section = dialog('<button id="a">a</button>');
    cleanup = trapDialogFocus(section, options());
    expect(key(section, { key: 'Enter' }).defaultPrevented).toBe(true);
    expect(key(section, { key: ' ' }, 'keyup').defaultPrevented).toBe(true);
    const inner = section.querySelector('button')!;
    inner.focus();
    expect(key(inner, { key: 'Enter' }).defaultPrevented).toBe(false);
  });

  it('brings focus and keys from outside back to the dialog', () => {
    const outside = document.body.appendChild(document.createElement('button'));
    const section = dialog('<button>a</button>');
    cleanup = trapDialogFocus(section, options());
    outside.focus();
    expect(document.activeElement).toBe(section);
    expect(key(document.body, { key: 'a' }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(section);
  });

  it('gives the focus back on cleanup only when asked to', () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const section = dialog('<button>a</button>');
    let restore = false;
    trapDialogFocus(section, options({ previousFocus: opener, shouldRestore: () => restore }))();
    expect(document.activeElement).toBe(section);
    restore = true;
    trapDialogFocus(section, options({ previousFocus: opener, shouldRestore: () => restore }))();
    expect(document.activeElement).toBe(opener);
  });
});

describe('dragging dialogs by their header', () => {
  let remove: () => void = () => undefined;
  beforeEach(() => {
    Object.defineProperty(window, 'innerWidth', { value: 1000, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 800, configurable: true });
  });
  afterEach(() => remove());

  function setUp() {
    const panel = dialog(
      '<header class="dialog-header"><h2>t</h2><button>x</button></header><div class="body">b</div>',
    );
    rendered(panel, { left: 300, top: 200, right: 700, bottom: 600 });
    const header = panel.querySelector('header')!;
    header.setPointerCapture = vi.fn();
    header.hasPointerCapture = () => true;
    header.releasePointerCapture = vi.fn();
    remove = installDraggableDialogs(document);
    return { panel, header };
  }

  const pointer = (target: EventTarget, type: string, init: PointerEventInit) => {
    const event = new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, isPrimary: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  it('moves the panel with the pointer and keeps it 8 px inside the window', () => {
    const { panel, header } = setUp();
    expect(pointer(header, 'pointerdown', { button: 0, clientX: 400, clientY: 220 }).defaultPrevented).toBe(true);
    pointer(header, 'pointermove', { clientX: 450, clientY: 250 });
    expect(panel.style.transform).toBe('translate(50px, 30px)');
    pointer(header, 'pointermove', { clientX: 2000, clientY: -500 });
    expect([panel.dataset.dragX, panel.dataset.dragY]).toEqual(['292', '-192']);
    pointer(header, 'pointermove', { pointerId: 2, clientX: 400, clientY: 220 });
    expect(panel.dataset.dragX).toBe('292');
    pointer(header, 'pointerup', {});
    pointer(header, 'pointermove', { clientX: 400, clientY: 220 });
    expect(panel.dataset.dragX).toBe('292');
    expect(header.releasePointerCapture).toHaveBeenCalled();
  });

  it.each([
    ['right button', { button: 2 }, 'header'],
    ['second touch point', { button: 0, isPrimary: false }, 'header'],
    ['a header button', { button: 0 }, 'button'],
    ['the body', { button: 0 }, '.body'],
  ])('does not start a move with %s', (_name, init, where) => {
    const { panel } = setUp();
    const target = where === 'header' ? panel.querySelector('header')! : panel.querySelector(where)!;
    pointer(target, 'pointerdown', { clientX: 400, clientY: 220, ...init });
    pointer(panel.querySelector('header')!, 'pointermove', { clientX: 450, clientY: 250 });
    expect(panel.dataset.dragX).toBeUndefined();
  });

  it('puts every moved panel back when the window is resized', () => {
    const { panel, header } = setUp();
    pointer(header, 'pointerdown', { button: 0, clientX: 400, clientY: 220 });
    pointer(header, 'pointermove', { clientX: 420, clientY: 230 });
    window.dispatchEvent(new Event('resize'));
    expect(panel.style.transform).toBe('');
    expect(panel.hasAttribute('data-drag-x')).toBe(false);
    pointer(header, 'pointermove', { clientX: 500, clientY: 300 });
    expect(panel.hasAttribute('data-drag-x')).toBe(false);
  });
});
