// Requests to open the studio's floating editors from anywhere in the main window (a playlist row's
// menu, the on-air panel, the media pane): the pre-listen panel for one item and the transition editor
// for a junction. The panels' host listens and shows them; a new request replaces the previous one.
// Contract: PanelRequest, requestPrelisten, requestTransitionEditor, requestCueEditor, subscribePanelRequests.
import type { MediaItem } from '../library/mediaItem';

export type PanelRequest =
  | { kind: 'prelisten'; media: MediaItem; at: number }
  | { kind: 'transition'; rowId: string; count: 2 | 3; at: number }
  | { kind: 'cue'; rowId: string; at: number };

const listeners = new Set<(request: PanelRequest) => void>();

function send(request: PanelRequest): void {
  for (const listener of [...listeners]) listener(request);
}

export const requestPrelisten = (media: MediaItem) => send({ kind: 'prelisten', media, at: Date.now() });
export const requestTransitionEditor = (rowId: string, count: 2 | 3 = 2) =>
  send({ kind: 'transition', rowId, count, at: Date.now() });
export const requestCueEditor = (rowId: string) => send({ kind: 'cue', rowId, at: Date.now() });

export function subscribePanelRequests(listener: (request: PanelRequest) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
