// The main menu collapses behind one "Меню" button at widths up to 1,450 pixels, and wider too when its
// items do not fit the header (large text, English labels): the window width at which the header first
// overflowed is remembered, and the menu opens out again only above it.
// Contract: MENU_COLLAPSE_WIDTH, menuCollapsed, useMenuCollapse.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useDismiss } from '../../shared/useDismiss';

export const MENU_COLLAPSE_WIDTH = 1450;

export function menuCollapsed(windowWidth: number, overflowAt: number | null): boolean {
  return windowWidth <= MENU_COLLAPSE_WIDTH || (overflowAt !== null && windowWidth <= overflowAt);
}

export function useMenuCollapse(header: RefObject<HTMLElement | null>) {
  const overflowAt = useRef<number | null>(null);
  const [collapsed, setCollapsed] = useState(() => menuCollapsed(window.innerWidth, null));
  const [open, setOpen] = useState(false);

  const measure = useCallback(() => {
    const el = header.current;
    const width = window.innerWidth;
    if (el && !menuCollapsed(width, overflowAt.current) && el.scrollWidth > el.clientWidth + 1)
      overflowAt.current = width;
    const next = menuCollapsed(width, overflowAt.current);
    setCollapsed(next);
    if (!next) setOpen(false);
  }, [header]);

  // Measured again after every change of the collapsed state, so an opened-out menu that overflows
  // collapses at once.
  useLayoutEffect(measure, [measure, collapsed]);
  useEffect(() => {
    const el = header.current;
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'undefined' || !el ? null : new ResizeObserver(measure);
    observer?.observe(el!);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [header, measure]);

  // The opened menu closes on a press elsewhere, Escape, or the window losing the focus.
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, header, close);

  return {
    collapsed,
    open: collapsed && open,
    toggle: () => setOpen((o) => !o),
    // A chosen item closes the opened menu, and its popover (shown while hovered or focused) until the
    // pointer leaves that menu or the menu's own button is pressed again.
    onMenuClick: (e: React.MouseEvent) => {
      const button = (e.target as HTMLElement).closest('button');
      if (button && !button.closest('.main-menu-popover') && button.nextElementSibling) {
        const item = button.closest<HTMLElement>('.main-menu-item');
        if (item) delete item.dataset.dismissed;
        return;
      }
      if (!button || !(button.closest('.main-menu-popover') || !button.nextElementSibling)) return;
      setOpen(false);
      const item = button.closest<HTMLElement>('.main-menu-item');
      if (item && button.closest('.main-menu-popover')) {
        item.dataset.dismissed = 'true';
        item.addEventListener('pointerleave', () => delete item.dataset.dismissed, { once: true });
        if (item.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
      }
    },
  };
}
