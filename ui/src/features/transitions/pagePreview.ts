// The transition preview where the page plays it itself (browser-picked files, outside the desktop
// shell): each track's source URL fetched and decoded by the page's audio decoder, then the clips and
// their gain envelopes scheduled on one audio context, as the native preview mixes them.
// Contract: playInPage, PagePreview, PagePreviewAudio.
import type { ScheduledClip } from './transitionModel';

// The parts of the Web Audio interface the preview uses (a test hands in its own).
export interface PagePreviewAudio {
  readonly currentTime: number;
  readonly destination: AudioNode;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer>;
  createBufferSource(): AudioBufferSourceNode;
  createGain(): GainNode;
  close(): Promise<void>;
}

export interface PagePreview {
  stop(): void;
}

// Scheduled a little ahead, so that every clip starts on time relative to the others.
const START_AHEAD_S = 0.05;

export async function playInPage(
  urls: readonly string[],
  schedule: readonly ScheduledClip[],
  volume: number,
  makeAudio: () => PagePreviewAudio = () => new AudioContext(),
  load: (url: string) => Promise<ArrayBuffer> = async (url) => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.arrayBuffer();
  },
): Promise<PagePreview> {
  const audio = makeAudio();
  try {
    const wanted = [...new Set(schedule.map((c) => c.index))];
    const buffers = new Map<number, AudioBuffer>();
    await Promise.all(
      wanted.map(async (i) => {
        const url = urls[i];
        if (!url) throw new Error('no source');
        buffers.set(i, await audio.decodeAudioData(await load(url)));
      }),
    );
    const master = audio.createGain();
    master.gain.value = Math.max(0, Math.min(1, volume));
    master.connect(audio.destination);
    const t0 = audio.currentTime + START_AHEAD_S;
    for (const clip of schedule) {
      const source = audio.createBufferSource();
      source.buffer = buffers.get(clip.index) ?? null;
      const gain = audio.createGain();
      const [first, ...rest] = clip.gain;
      if (first) gain.gain.setValueAtTime(first.gain, t0 + first.atMs / 1000);
      for (const p of rest) gain.gain.linearRampToValueAtTime(p.gain, t0 + p.atMs / 1000);
      source.connect(gain);
      gain.connect(master);
      source.start(t0 + clip.whenMs / 1000, clip.offsetMs / 1000, clip.durationMs / 1000);
    }
  } catch (error) {
    void audio.close().catch(() => undefined);
    throw error;
  }
  let stopped = false;
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      void audio.close().catch(() => undefined);
    },
  };
}
