// Files picked in a plain browser: items that play from object URLs, with the duration from an audio
// element and, for MP3, the bit rate from a walk over the frames.
// Contract: localItem, probeLocalFile, LOCAL_PENDING_ALBUM.
import type { MediaItem } from './mediaItem';
import { codecFromFileName, parseMediaFileName } from './metadata';
import { mp3BitrateKbps } from './mp3Bitrate';

// Album texts of browser-picked files (data of the item, shown as the item's album).
export const LOCAL_PENDING_ALBUM = 'Добавлено сейчас · анализируется';
const LOCAL_READY_ALBUM = 'Локальный файл · волна доступна';
const LOCAL_FAILED_ALBUM = 'Локальный файл · ошибка анализа';
const METADATA_WAIT_MS = 12_000;
const MAX_WALK_BYTES = 128 * 1024 * 1024;

export function localItem(file: File, id: string, url: string): MediaItem {
  const { title, artist } = parseMediaFileName(file.name);
  return {
    id,
    path: file.name,
    title,
    artist,
    durationMs: 0,
    codec: codecFromFileName(file.name),
    kind: 'music',
    sourceUrl: url,
    fileSizeBytes: file.size,
    analysisState: 'pending',
    album: LOCAL_PENDING_ALBUM,
  };
}

function durationOf(url: string): Promise<number> {
  return new Promise((resolve) => {
    const audio = new Audio();
    let done = false;
    const finish = (ms: number) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      audio.removeAttribute('src');
      resolve(ms);
    };
    const timer = setTimeout(() => finish(0), METADATA_WAIT_MS);
    audio.preload = 'metadata';
    audio.onloadedmetadata = () =>
      finish(Number.isFinite(audio.duration) && audio.duration > 0 ? Math.round(audio.duration * 1000) : 0);
    audio.onerror = () => finish(0);
    audio.src = url;
  });
}

async function bitrateOf(file: File, item: MediaItem): Promise<number | null> {
  if ((item.codec !== 'MP3' && file.type !== 'audio/mpeg') || file.size < 8 || file.size > MAX_WALK_BYTES) return null;
  try {
    return mp3BitrateKbps(new Uint8Array(await file.arrayBuffer()));
  } catch {
    return null;
  }
}

// The fields a picked file gets once its duration and bit rate are known.
export async function probeLocalFile(file: File, item: MediaItem): Promise<Partial<MediaItem>> {
  const [durationMs, kbps] = await Promise.all([durationOf(item.sourceUrl ?? ''), bitrateOf(file, item)]);
  const patch: Partial<MediaItem> =
    durationMs > 0
      ? { durationMs, analysisState: 'ready', album: LOCAL_READY_ALBUM }
      : { durationMs: 0, analysisState: 'error', album: LOCAL_FAILED_ALBUM };
  if (kbps !== null) patch.sourceBitrateKbps = kbps;
  return patch;
}
