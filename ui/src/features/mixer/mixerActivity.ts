// Whether the call mixer works right now (a command under way, a caller capturing, a return feed open),
// as the main window's console last saw it, for the studio's maintenance before a backup.
// Contract: mixerBusy, publishMixerActivity, mixerActive.
const CAPTURE_IDLE = new Set(['stopped', 'error']);

type ChannelActivity = { returnActive: boolean; capture: { state: string } | null };

export function mixerBusy(mixer: { channels: readonly ChannelActivity[] }): boolean {
  return mixer.channels.some((c) => c.returnActive || (c.capture !== null && !CAPTURE_IDLE.has(c.capture.state)));
}

let active = false;

export function publishMixerActivity(nowActive: boolean): void {
  active = nowActive;
}

export function mixerActive(): boolean {
  return active;
}
