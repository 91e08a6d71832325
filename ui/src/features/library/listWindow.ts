// Which rows of a long list are drawn: the visible part plus a margin, with spacers standing in for
// the rest so the scroll height stays right.
// Contract: RowWindow, virtualWindow, browserWindow, pickerPageSize, DEFAULT_VIEW_HEIGHT.

export interface RowWindow {
  first: number;
  end: number;
  before: number;
  after: number;
}

export const DEFAULT_VIEW_HEIGHT = 500;

// The windowed list of the media pane, the picker and the playlist editor: six rows either side.
export function virtualWindow(count: number, rowHeight: number, scrollTop: number, viewHeight: number): RowWindow {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - 6));
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + 6);
  const last = Math.max(first, end);
  return { first, end: last, before: first * rowHeight, after: (count - last) * rowHeight };
}

// The computer browser's file list: four rows above, ten below a screenful (28-pixel rows).
export function browserWindow(count: number, scrollTop: number, viewHeight: number, rowHeight = 28): RowWindow {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - 4));
  const end = Math.min(count, first + Math.ceil(viewHeight / rowHeight) + 10);
  return { first, end, before: first * rowHeight, after: (count - end) * rowHeight };
}

// Rows moved by PageUp and PageDown in the media picker (44-pixel rows, 220 pixels before measuring).
export function pickerPageSize(viewHeight: number | null, rowHeight = 44): number {
  return Math.max(1, Math.floor((viewHeight ?? 220) / rowHeight));
}
