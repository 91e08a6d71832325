// Manual control of a mixer channel reported from outside the console (the host MIC button and the
// studio's microphone shortcut), so the binding engines let the presenter's choice stand.
// Contract: reportManualOverride, subscribeManualOverrides.
import type { ChannelId } from './channels';

const listeners = new Set<(channel: ChannelId) => void>();

export function reportManualOverride(channel: ChannelId): void {
  for (const l of [...listeners]) l(channel);
}

export function subscribeManualOverrides(listener: (channel: ChannelId) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
