// How the air is recorded (format and MP3 quality), kept in browser storage, and the texts of the
// recording dialog that follow from it.
// Contract: RECORDING_PREFERENCES_KEY, RecordingPreferences, MP3_BITRATES, readRecordingPreferences,
// recordingFileName, mp3MebibytesPerHour.
import type { RecordingFormat } from '../../platform/commands.generated';

export const RECORDING_PREFERENCES_KEY = 'velvicast-studio-recording-preferences-v1';
export const MP3_BITRATES = [128, 192, 256, 320] as const;

export interface RecordingPreferences {
  version: 1;
  format: RecordingFormat;
  bitrateKbps: (typeof MP3_BITRATES)[number];
}

export function readRecordingPreferences(text: string | null): RecordingPreferences {
  const defaults: RecordingPreferences = { version: 1, format: 'wav', bitrateKbps: 192 };
  let v: unknown = null;
  try {
    v = text ? JSON.parse(text) : null;
  } catch {
    return defaults;
  }
  if (typeof v !== 'object' || v === null || (v as { version?: unknown }).version !== 1) return defaults;
  const r = v as { format?: unknown; bitrateKbps?: unknown };
  const bitrate = (MP3_BITRATES as readonly unknown[]).includes(r.bitrateKbps)
    ? (r.bitrateKbps as RecordingPreferences['bitrateKbps'])
    : 192;
  return { version: 1, format: r.format === 'mp3' ? 'mp3' : 'wav', bitrateKbps: bitrate };
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// Velvicast-YYYY-MM-DD_HH-MM-SS.ext in local time.
export function recordingFileName(extension: string, date: Date = new Date()): string {
  const day = `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  const time = `${pad(date.getHours())}-${pad(date.getMinutes())}-${pad(date.getSeconds())}`;
  return `Velvicast-${day}_${time}.${extension}`;
}

export function mp3MebibytesPerHour(bitrateKbps: number): number {
  return Math.round((bitrateKbps * 1000 * 3600) / 8 / 1_048_576);
}
