// Dragging with the pointer in the preparation playlist screen: a press becomes a drag only after the
// pointer moved 5 pixels, the drop lands before or after the row under the pointer by its half height,
// and a list scrolls while the pointer holds near its top or bottom edge.
// Contract: DRAG_THRESHOLD_PX, dragStarted, rowDropIndex, draftDropIndex, edgeScrollStep, DRAFT_EDGE,
// MUSIC_EDGE, EDGE_SCROLL_MS, EdgeScroller.
export const DRAG_THRESHOLD_PX = 5;

// The edge zone and the step of the two lists: the music column scrolls by 15 pixels, the draft by 16,
// each within 32 pixels of its edges.
export const MUSIC_EDGE = { zone: 32, step: 15 } as const;
export const DRAFT_EDGE = { zone: 32, step: 16 } as const;

export function dragStarted(origin: { x: number; y: number }, at: { x: number; y: number }): boolean {
  return Math.hypot(at.x - origin.x, at.y - origin.y) >= DRAG_THRESHOLD_PX;
}

// The insertion index for a drop over the row at `index` whose box starts at `top` and is `height` high.
export function rowDropIndex(pointerY: number, top: number, height: number, index: number): number {
  return pointerY > top + height / 2 ? index + 1 : index;
}

// The insertion index in a draft of `count` rows for a release over the element `under` (the page's
// element at the pointer): by the half-row rule over a row (an element with `data-entry-index` inside
// `list`), the end over the rest of the list, null outside it.
export function draftDropIndex(under: Element | null, list: Element | null, y: number, count: number): number | null {
  if (!under || !list?.contains(under)) return null;
  const row = under.closest<HTMLElement>('[data-entry-index]');
  if (!row || !list.contains(row)) return count;
  const box = row.getBoundingClientRect();
  return Math.min(count, rowDropIndex(y, box.top, box.height, Number(row.dataset.entryIndex)));
}

// How far a list whose box spans [top, bottom] scrolls for a pointer at `y`: up near the top, down near
// the bottom, nothing elsewhere (or outside the box).
export function edgeScrollStep(y: number, top: number, bottom: number, edge: { zone: number; step: number }): number {
  if (y < top || y > bottom) return 0;
  if (y < top + edge.zone) return -edge.step;
  if (y > bottom - edge.zone) return edge.step;
  return 0;
}

// A held drag scrolls one step this often, whether or not the pointer moves.
export const EDGE_SCROLL_MS = 50;

export interface EdgeScrollHost {
  setInterval(run: () => void, ms: number): number;
  clearInterval(id: number): void;
  // Scrolls the lists for a pointer at this place by one step each; answers whether any list moved.
  scroll(at: { x: number; y: number }): boolean;
  // A list moved under the still pointer: what lies under it has changed.
  onScrolled(at: { x: number; y: number }): void;
}

// The edge scrolling of one drag: `hold` follows the pointer, and while the drag lasts every tick
// scrolls the list whose edge zone holds the pointer.
export class EdgeScroller {
  private at: { x: number; y: number } | null = null;
  private timer: number | null = null;

  constructor(private readonly host: EdgeScrollHost) {}

  hold(at: { x: number; y: number }): void {
    this.at = at;
    if (this.timer === null) this.timer = this.host.setInterval(() => this.tick(), EDGE_SCROLL_MS);
  }

  stop(): void {
    if (this.timer !== null) this.host.clearInterval(this.timer);
    this.timer = null;
    this.at = null;
  }

  private tick(): void {
    const at = this.at;
    if (at && this.host.scroll(at)) this.host.onScrolled(at);
  }
}
