// The places of the rows a search keeps, for the searches of the media pane and the music database: a
// search that can only keep fewer rows than the last one (a longer query) looks only through its places.
// Contract: keptPlaces.

// The places in [0, count) that `keep` holds for, in order; only those of `within` when it is given.
export function keptPlaces(count: number, within: readonly number[] | null, keep: (i: number) => boolean): number[] {
  const at: number[] = [];
  if (within) {
    for (const i of within) if (keep(i)) at.push(i);
  } else {
    for (let i = 0; i < count; i++) if (keep(i)) at.push(i);
  }
  return at;
}
