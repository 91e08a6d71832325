// A windowed list: only the rows near the visible part of its scrolling parent are in the document.
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { DEFAULT_VIEW_HEIGHT, virtualWindow } from './listWindow';

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  render: (item: T, index: number) => ReactNode;
  resetKey?: unknown;
  rowKey?: (item: T, index: number) => string;
}

export function VirtualList<T>({ items, rowHeight, render, resetKey, rowKey }: VirtualListProps<T>) {
  const anchor = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ scroll: 0, height: DEFAULT_VIEW_HEIGHT });

  useLayoutEffect(() => {
    const parent = anchor.current?.parentElement;
    if (!parent) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const scroll = parent.scrollTop;
      const height = parent.clientHeight || DEFAULT_VIEW_HEIGHT;
      setView((old) => (old.scroll === scroll && old.height === height ? old : { scroll, height }));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    parent.addEventListener('scroll', schedule, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(parent);
    window.addEventListener('resize', schedule);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      parent.removeEventListener('scroll', schedule);
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
    };
  }, []);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const parent = anchor.current?.parentElement;
    if (parent) parent.scrollTop = 0;
  }, [resetKey]);

  const w = virtualWindow(items.length, rowHeight, view.scroll, view.height);
  const rows: ReactNode[] = [];
  for (let i = w.first; i < w.end; i++) {
    rows.push(<Fragment key={rowKey ? rowKey(items[i], i) : i}>{render(items[i], i)}</Fragment>);
  }
  return (
    <>
      <div ref={anchor} className="virtual-spacer" style={{ height: w.before }} aria-hidden="true" />
      {rows}
      <div className="virtual-spacer" style={{ height: w.after }} aria-hidden="true" />
    </>
  );
}
