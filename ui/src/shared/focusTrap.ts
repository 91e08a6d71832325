// Keeps the keyboard focus inside a modal dialog while it is open: Tab cycles through its controls,
// Escape closes it only when allowed, keys and focus outside it are brought back to it.
// Contract: trapDialogFocus(container, options) -> cleanup; FocusTrapOptions.
import { keyIs } from './keys';

export interface FocusTrapOptions {
  previousFocus: HTMLElement | null;
  canClose: () => boolean;
  shouldRestore: () => boolean;
  onEscape: () => void;
}

const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

function isHiddenOrInert(element: Element): boolean {
  return element.closest('[inert], [hidden]') !== null;
}

function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !isHiddenOrInert(element) && element.getClientRects().length > 0,
  );
}

export function trapDialogFocus(container: HTMLElement, options: FocusTrapOptions): () => void {
  const doc = container.ownerDocument;
  const win = doc.defaultView;
  if (!win) return () => undefined;

  const inside = (node: unknown): boolean => node instanceof win.Node && container.contains(node);
  const focusContainer = () => container.focus({ preventScroll: true });
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const onFocusIn = (event: FocusEvent) => {
    if (!inside(event.target)) {
      event.stopImmediatePropagation();
      focusContainer();
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (keyIs(event, 'Escape')) {
      swallow(event);
      if (options.canClose()) options.onEscape();
      return;
    }
    if (keyIs(event, 'Tab')) {
      swallow(event);
      const list = focusables(container);
      if (list.length === 0) {
        focusContainer();
        return;
      }
      const i = list.indexOf(doc.activeElement as HTMLElement);
      const n = list.length;
      const next = event.shiftKey ? (i <= 0 ? list[n - 1] : list[i - 1]) : list[(i + 1) % n];
      next.focus({ preventScroll: true });
      return;
    }
    if (!inside(event.target) || !inside(doc.activeElement)) {
      swallow(event);
      focusContainer();
      return;
    }
    if (doc.activeElement === container && (keyIs(event, 'Enter') || keyIs(event, ' '))) swallow(event);
  };

  const onKeyUp = (event: KeyboardEvent) => {
    if ((keyIs(event, 'Enter') || keyIs(event, ' ')) && (!inside(event.target) || doc.activeElement === container)) {
      swallow(event);
    }
  };

  win.addEventListener('keydown', onKeyDown, true);
  win.addEventListener('keyup', onKeyUp, true);
  doc.addEventListener('focusin', onFocusIn, true);
  focusContainer();

  return () => {
    win.removeEventListener('keydown', onKeyDown, true);
    win.removeEventListener('keyup', onKeyUp, true);
    doc.removeEventListener('focusin', onFocusIn, true);
    const previous = options.previousFocus;
    const focused = doc.activeElement;
    if (
      options.shouldRestore() &&
      (focused === doc.body || inside(focused)) &&
      previous &&
      previous.isConnected &&
      !isHiddenOrInert(previous)
    ) {
      previous.focus({ preventScroll: true });
    }
  };
}
