// A list in one order, kept so that the next version of the list (a library in which most items are the
// same objects as before) is put in that order from it: only the new or changed items are sorted and put
// in their places, each found by halving, instead of sorting a station's whole library again every time
// one file's analysis comes in.
// Contract: SortedList, resortList.

export interface SortedList<T, K> {
  items: readonly T[];
  key: K;
  rows: T[];
}

// The same rows as items.slice().sort(compare) (a stable sort: equal items keep their list order), given
// the earlier result for the same key. It is used when most earlier items are still there, standing in
// the list in the same order among themselves; otherwise the list is sorted whole, by `sortWhole` when
// given (which must give that same order).
export function resortList<T extends object, K>(
  previous: SortedList<T, K> | null,
  items: readonly T[],
  key: K,
  compare: (a: T, b: T) => number,
  sortWhole: (items: readonly T[]) => T[] = (all) => all.slice().sort(compare),
): SortedList<T, K> {
  const full = (): SortedList<T, K> => ({ items, key, rows: sortWhole(items) });
  if (!previous || previous.key !== key) return full();
  if (previous.items === items) return previous;
  const at = new Map<T, number>();
  items.forEach((m, i) => at.set(m, i));
  // The kept items in the same relative order: their earlier ties stay broken the same way.
  let last = -1;
  let kept = 0;
  for (const m of previous.items) {
    const i = at.get(m);
    if (i === undefined) continue;
    if (i < last) return full();
    last = i;
    kept += 1;
  }
  if (kept * 2 < items.length) return full();
  const was = new Set(previous.items);
  const total = (a: T, b: T) => compare(a, b) || at.get(a)! - at.get(b)!;
  const keep = previous.rows.filter((m) => at.has(m));
  const fresh = items.filter((m) => !was.has(m)).sort(total);
  const rows: T[] = [];
  let from = 0;
  for (const m of fresh) {
    let lo = from;
    let hi = keep.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (total(keep[mid], m) < 0) lo = mid + 1;
      else hi = mid;
    }
    for (; from < lo; from++) rows.push(keep[from]);
    rows.push(m);
  }
  for (; from < keep.length; from++) rows.push(keep[from]);
  return { items, key, rows };
}
