// Peaks of one library item: asked of the native side for files on disk, decoded in the page for
// browser-picked files, else the item's stored outline; twelve answers are kept in memory. A caller that
// knows the file has changed since (it has just been analysed again) asks for a later reading, which
// reads the file anew.
import { useEffect, useRef, useState } from 'react';
import { isInShell } from '../../platform/shell';
import { shellLibraryCommands, type LibraryCommands } from './commands';
import type { MediaItem } from './mediaItem';
import { fillPeakBuckets, WaveformCache, waveformKey, type Waveform } from './waveformModel';

const cache = new WaveformCache();

async function decodeInPage(url: string): Promise<Waveform> {
  const response = await fetch(url);
  const bytes = await response.arrayBuffer();
  const context = new AudioContext();
  try {
    const audio = await context.decodeAudioData(bytes);
    const channels = Array.from({ length: audio.numberOfChannels }, (_, i) => audio.getChannelData(i));
    return { peaks: fillPeakBuckets(channels), durationMs: Math.round(audio.duration * 1000) };
  } finally {
    void context.close();
  }
}

export interface WaveformState {
  peaks: number[];
  durationMs: number;
  loading: boolean;
  error: string | null;
  // The reading these values answer (see `reading` below).
  reading: number;
}

// `reading` counts the caller's readings of the file: a higher one than before drops the kept answer.
export function useWaveform(
  item: MediaItem | null | undefined,
  commands: LibraryCommands = shellLibraryCommands,
  reading = 0,
): WaveformState {
  const key = waveformKey(item);
  const stored = { peaks: item?.waveformPeaks ?? [], durationMs: item?.durationMs ?? 0 };
  const [state, setState] = useState<WaveformState>({ ...stored, loading: false, error: null, reading });
  const readingRef = useRef(reading);

  useEffect(() => {
    if (!item || key === null) {
      setState({ peaks: [], durationMs: 0, loading: false, error: null, reading });
      return;
    }
    if (readingRef.current !== reading) {
      readingRef.current = reading;
      cache.forget(key);
    }
    let live = true;
    const fallback = { peaks: item.waveformPeaks ?? [], durationMs: item.durationMs };
    let load: (() => Promise<Waveform>) | null = null;
    if (item.nativePath && isInShell()) load = () => commands.audioWaveform(item.nativePath!);
    else if (item.sourceUrl) load = () => decodeInPage(item.sourceUrl!);
    if (!load) {
      setState({ ...fallback, loading: false, error: null, reading });
      return;
    }
    setState({ ...fallback, loading: true, error: null, reading });
    cache.get(key, load).then(
      (w) => live && setState({ peaks: w.peaks, durationMs: w.durationMs, loading: false, error: null, reading }),
      (e: unknown) =>
        live &&
        setState({
          ...fallback,
          loading: false,
          error: typeof e === 'string' ? e : String((e as Error)?.message ?? e),
          reading,
        }),
    );
    return () => {
      live = false;
    };
    // The item object changes with every library update; only its file matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, item?.fileSizeBytes, commands, reading]);

  return state;
}
