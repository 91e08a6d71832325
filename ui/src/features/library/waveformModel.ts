// Waveform peaks for a library item: a small cache of requests, the bucket fill for decoded audio of
// browser-picked files, and the bar heights a waveform view draws per pixel column.
// Contract: Waveform, WaveformCache, WAVEFORM_CACHE_SIZE, WAVEFORM_BUCKETS, waveformKey, fillPeakBuckets,
// columnPeaks.
import type { MediaItem } from './mediaItem';

export interface Waveform {
  peaks: number[];
  durationMs: number;
}

export const WAVEFORM_CACHE_SIZE = 12;
export const WAVEFORM_BUCKETS = 16_384;

export function waveformKey(item: Pick<MediaItem, 'nativePath' | 'sourceUrl'> | null | undefined): string | null {
  return item?.nativePath ?? item?.sourceUrl ?? null;
}

// At most twelve requests are kept, the oldest leaving first; a failed request leaves at once.
export class WaveformCache {
  private readonly entries = new Map<string, Promise<Waveform>>();
  constructor(private readonly size = WAVEFORM_CACHE_SIZE) {}

  get(key: string, load: () => Promise<Waveform>): Promise<Waveform> {
    const cached = this.entries.get(key);
    if (cached) return cached;
    const promise = load();
    this.entries.set(key, promise);
    while (this.entries.size > this.size) this.entries.delete(this.entries.keys().next().value as string);
    promise.catch(() => {
      if (this.entries.get(key) === promise) this.entries.delete(key);
    });
    return promise;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  // Drops a kept answer: the file has been read again since (its next request reads it anew).
  forget(key: string): void {
    this.entries.delete(key);
  }

  clear(): void {
    this.entries.clear();
  }
}

// The largest absolute sample × 100 of all channels per bucket (decoded audio of a picked file).
export function fillPeakBuckets(channels: readonly Float32Array[], buckets = WAVEFORM_BUCKETS): number[] {
  const peaks = new Array<number>(buckets).fill(0);
  const length = channels.reduce((n, c) => Math.max(n, c.length), 0);
  if (length === 0) return peaks;
  for (const data of channels) {
    for (let i = 0; i < data.length; i++) {
      const bucket = Math.min(buckets - 1, Math.floor((i * buckets) / length));
      const v = Math.abs(data[i]) * 100;
      if (v > peaks[bucket]) peaks[bucket] = v;
    }
  }
  return peaks;
}

// Per pixel column: the largest peak whose position falls in the column's time span (at least one
// peak per column), with the number of peaks it looked at.
export function columnPeaks(
  peaks: readonly number[],
  durationMs: number,
  startMs: number,
  endMs: number,
  width: number,
): { max: number; count: number; fromMs: number }[] {
  const out: { max: number; count: number; fromMs: number }[] = [];
  if (peaks.length === 0 || !(durationMs > 0) || !(endMs > startMs) || width <= 0) return out;
  const n = peaks.length;
  const span = endMs - startMs;
  for (let x = 0; x < width; x++) {
    const from = startMs + (x / width) * span;
    const to = startMs + ((x + 1) / width) * span;
    // Peak i sits at i / n of the duration.
    let i0 = Math.ceil((from / durationMs) * n);
    let i1 = Math.ceil((to / durationMs) * n) - 1;
    i0 = Math.max(0, Math.min(n - 1, i0));
    i1 = Math.max(i0, Math.min(n - 1, i1));
    let max = 0;
    for (let i = i0; i <= i1; i++) if (peaks[i] > max) max = peaks[i];
    out.push({ max, count: i1 - i0 + 1, fromMs: from });
  }
  return out;
}
