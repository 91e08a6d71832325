// The cart-pad model: the default wall, normalisation, merging a project's pads, resizing, spans and the
// cue editor's view of a pad.
// Contract: MAX_CART_PADS, defaultCartPads, normalizeCartPad, mergeCartPads, resizeCartPads, cartSpan,
// cartDurationText, cartPadAsMediaDefaults, cartFieldsFromMediaDefaults.
import type { MediaItem } from '../library/mediaItem';
import type { CartPad } from '../library/trackCues';

export type { CartPad };
export const MAX_CART_PADS = 24;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

type PadValues = [
  name: string,
  duckingDb: number,
  fadeIn: number,
  fadeOut: number,
  attack: number,
  release: number,
  stopOthers: boolean,
];

const DEFAULT_ROWS: PadValues[] = [
  ['ID станции', -10, 120, 220, 350, 650, false],
  ['Погода', -10, 180, 300, 450, 750, false],
  ['Новости', -12, 220, 420, 600, 900, true],
  ['Реклама', -12, 180, 360, 500, 850, true],
  ['Часовая отбивка', -10, 100, 250, 350, 700, false],
  ['Аплодисменты', -6, 300, 600, 700, 1000, false],
];
type Envelope = [
  duckingDb: number,
  fadeIn: number,
  fadeOut: number,
  attack: number,
  release: number,
  stopOthers: boolean,
];
const LATER_ROW: Envelope = [-10, 120, 250, 400, 700, false];

function padFor(n: number): CartPad {
  const row = DEFAULT_ROWS[n - 1];
  const [duckingDb, fadeInMs, fadeOutMs, duckAttackMs, duckReleaseMs, stopOthers] = row
    ? (row.slice(1) as Envelope)
    : LATER_ROW;
  return {
    id: `cart-f${n}`,
    key: `F${n}`,
    name: row ? row[0] : `Джингл ${n}`,
    duckingDb,
    fadeInMs,
    fadeOutMs,
    duckAttackMs,
    duckReleaseMs,
    stopOthers,
  };
}

export function defaultCartPads(): CartPad[] {
  return Array.from({ length: 12 }, (_, i) => padFor(i + 1));
}

const envelope = (v: unknown, fallback: number) =>
  finite(v) ? Math.min(30_000, Math.max(0, Math.round(v))) : fallback;

export function normalizeCartPad(pad: CartPad): CartPad {
  const duration = pad.media?.durationMs;
  const d = finite(duration) ? Math.max(0, Math.round(duration)) : 0;
  const next: CartPad = {
    ...pad,
    fadeInMs: envelope(pad.fadeInMs, 120),
    fadeOutMs: envelope(pad.fadeOutMs, 250),
    duckAttackMs: envelope(pad.duckAttackMs, 400),
    duckReleaseMs: envelope(pad.duckReleaseMs, 700),
  };
  delete next.cueInMs;
  delete next.cueOutMs;
  let cueIn: number | undefined;
  if (finite(pad.cueInMs)) {
    cueIn = Math.max(0, Math.round(pad.cueInMs));
    if (d > 0) cueIn = Math.min(cueIn, d - 1);
    next.cueInMs = cueIn;
  }
  if (finite(pad.cueOutMs)) {
    let cueOut = Math.max(0, Math.round(pad.cueOutMs));
    if (d > 0) cueOut = Math.min(cueOut, d);
    if (cueOut > (cueIn ?? 0)) next.cueOutMs = cueOut;
  }
  return next;
}

export function mergeCartPads(saved: readonly CartPad[], layoutVersion1: boolean): CartPad[] {
  const pads = saved.map(normalizeCartPad);
  if (layoutVersion1 && pads.length > 0) return pads.slice(0, MAX_CART_PADS);
  const keys = new Set(pads.map((p) => p.key));
  return [...pads, ...defaultCartPads().filter((p) => !keys.has(p.key))];
}

export function resizeCartPads(pads: readonly CartPad[], count: unknown): CartPad[] {
  const n = finite(count) ? Math.min(MAX_CART_PADS, Math.max(1, Math.round(count))) : pads.length;
  const kept = pads.slice(0, n);
  const used = new Set(kept.map((p) => p.key));
  for (let k = 1; k <= MAX_CART_PADS && kept.length < n; k++) {
    if (used.has(`F${k}`)) continue;
    kept.push({ ...padFor(k), name: `Джингл ${k}` });
    used.add(`F${k}`);
  }
  return kept;
}

export function cartSpan(pad: CartPad): { cueInMs: number; cueOutMs: number; durationMs: number } {
  const p = normalizeCartPad(pad);
  const cueInMs = p.cueInMs ?? 0;
  const duration = finite(p.media?.durationMs) ? Math.max(0, Math.round(p.media!.durationMs)) : 0;
  const cueOutMs = p.cueOutMs ?? Math.max(cueInMs, duration);
  return { cueInMs, cueOutMs, durationMs: cueOutMs - cueInMs };
}

export function cartDurationText(pad: CartPad): string {
  if (!pad.media) return 'НЕ НАЗНАЧЕН';
  const total = Math.round(cartSpan(pad).durationMs / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function cartPadAsMediaDefaults(pad: CartPad): MediaItem | undefined {
  if (!pad.media) return undefined;
  const p = normalizeCartPad(pad);
  const span = cartSpan(p);
  const view: MediaItem = {
    ...p.media!,
    defaultCueInMs: span.cueInMs,
    defaultCueOutMs: p.cueOutMs ?? (p.media!.durationMs > 0 ? span.cueOutMs : undefined),
    defaultFadeInMs: p.fadeInMs,
    defaultFadeOutMs: p.fadeOutMs,
    defaultOverlapMs: 0,
  };
  if (view.defaultCueOutMs === undefined) delete view.defaultCueOutMs;
  delete view.audibleStartMs;
  delete view.audibleEndMs;
  return view;
}

export function cartFieldsFromMediaDefaults(values: Partial<MediaItem>): Partial<CartPad> {
  const out: Partial<CartPad> = {};
  if ('defaultCueInMs' in values) out.cueInMs = values.defaultCueInMs;
  if ('defaultCueOutMs' in values) out.cueOutMs = values.defaultCueOutMs;
  if ('defaultFadeInMs' in values) out.fadeInMs = envelope(values.defaultFadeInMs, 120);
  if ('defaultFadeOutMs' in values) out.fadeOutMs = envelope(values.defaultFadeOutMs, 250);
  return out;
}
