// Requests to open the studio's floating editors from anywhere in the main window (a playlist row's
// menu, the on-air panel, the media pane, the music database, a pad's dialog): the pre-listen panel for
// one item and the transition editor for a junction. The panels' host listens and shows them; a new
// request replaces the previous one. The host also tells which item the pre-listen panel holds, so a
// list can mark the row being heard and offer to stop it.
// Contract: PanelRequest, requestPrelisten, closePrelisten, requestTransitionEditor, requestCueEditor,
// requestCartCueEditor, subscribePanelRequests, ShownPrelisten, reportShownPrelisten, useShownPrelisten.
import { useSyncExternalStore } from 'react';
import type { MediaItem } from '../library/mediaItem';

export type PanelRequest =
  // `cartId`: asked from that dialog (a pad's, or a command row's as "command:<row id>"), which takes it
  // back when it closes.
  | { kind: 'prelisten'; media: MediaItem; at: number; cartId?: string }
  // Closes the pre-listen panel (only one asked from that pad's dialog, with `cartId`).
  | { kind: 'closePrelisten'; at: number; cartId?: string }
  | { kind: 'transition'; rowId: string; count: 2 | 3; at: number }
  | { kind: 'cue'; rowId: string; at: number }
  | { kind: 'cart-cue'; padId: string; at: number };

const listeners = new Set<(request: PanelRequest) => void>();

function send(request: PanelRequest): void {
  for (const listener of [...listeners]) listener(request);
}

export const requestPrelisten = (media: MediaItem, cartId?: string) =>
  send({ kind: 'prelisten', media, at: Date.now(), ...(cartId === undefined ? {} : { cartId }) });
export const closePrelisten = (cartId?: string) =>
  send({ kind: 'closePrelisten', at: Date.now(), ...(cartId === undefined ? {} : { cartId }) });
export const requestTransitionEditor = (rowId: string, count: 2 | 3 = 2) =>
  send({ kind: 'transition', rowId, count, at: Date.now() });
export const requestCueEditor = (rowId: string) => send({ kind: 'cue', rowId, at: Date.now() });
// The cue editor in its cart form, from a pad's dialog (it replaces a pre-listen panel that is open).
export const requestCartCueEditor = (padId: string) => send({ kind: 'cart-cue', padId, at: Date.now() });

export function subscribePanelRequests(listener: (request: PanelRequest) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// The panel the host shows after a request (what stays and what a close takes away).
export function nextPanel(shown: PanelRequest | null, request: PanelRequest): PanelRequest | null {
  if (request.kind !== 'closePrelisten') return request;
  if (shown?.kind !== 'prelisten') return shown;
  return request.cartId === undefined || shown.cartId === request.cartId ? null : shown;
}

export interface ShownPrelisten {
  mediaId: string;
  cartId: string | null;
}

let shown: ShownPrelisten | null = null;
const shownListeners = new Set<() => void>();

export function reportShownPrelisten(next: ShownPrelisten | null): void {
  if (shown?.mediaId === next?.mediaId && shown?.cartId === next?.cartId) return;
  shown = next;
  for (const listener of [...shownListeners]) listener();
}

export function useShownPrelisten(): ShownPrelisten | null {
  return useSyncExternalStore(
    (l) => {
      shownListeners.add(l);
      return () => void shownListeners.delete(l);
    },
    () => shown,
  );
}
