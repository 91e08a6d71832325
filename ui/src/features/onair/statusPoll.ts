// The studio's status poll: audio, microphone and LIVE status asked together every 250 ms; the three
// records are replaced only when all three answered. A tick does not wait for the previous one, so the
// latest answer to arrive wins; a failure leaves the old records until the next tick. The audio engine
// counts as ready while its latest status read answered.
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';

export const STATUS_POLL_MS = 250;

export interface StudioStatus {
  audio: AudioStatus;
  microphone: MicrophoneStatus;
  broadcast: BroadcastStatus;
}

export interface StatusSources {
  audio(): Promise<AudioStatus>;
  microphone(): Promise<MicrophoneStatus>;
  broadcast(): Promise<BroadcastStatus>;
}

// Starts the poll; answers the function that stops it.
export function startStatusPoll(
  sources: StatusSources,
  onStatus: (status: StudioStatus) => void,
  onEngineReady?: (ready: boolean) => void,
): () => void {
  let stopped = false;
  const tick = () => {
    const audio = sources.audio();
    audio.then(
      () => !stopped && onEngineReady?.(true),
      () => !stopped && onEngineReady?.(false),
    );
    Promise.all([audio, sources.microphone(), sources.broadcast()]).then(
      ([audio, microphone, broadcast]) => {
        if (!stopped) onStatus({ audio, microphone, broadcast });
      },
      () => undefined,
    );
  };
  const timer = setInterval(tick, STATUS_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
