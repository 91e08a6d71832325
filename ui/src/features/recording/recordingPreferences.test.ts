import { describe, expect, it } from 'vitest';
import { mp3MebibytesPerHour, readRecordingPreferences, recordingFileName } from './recordingPreferences';
import { normalizeDucking } from '../microphone/ducking';
import { readPrelisten } from '../prelisten/prelistenPreferences';

describe('recording, ducking and pre-listen preferences', () => {
  it('reads a flac record at 160 kbit/s as WAV at 192, and an MP3 record as it is', () => {
    expect(readRecordingPreferences(JSON.stringify({ version: 1, format: 'flac', bitrateKbps: 160 }))).toEqual({
      version: 1,
      format: 'wav',
      bitrateKbps: 192,
    });
    expect(readRecordingPreferences(JSON.stringify({ version: 1, format: 'mp3', bitrateKbps: 320 })).format).toBe(
      'mp3',
    );
    expect(readRecordingPreferences(JSON.stringify({ version: 2, format: 'mp3' })).format).toBe('wav');
  });

  it('names a recording by its local start time', () => {
    expect(recordingFileName('wav', new Date(2026, 11, 14, 18, 5, 9))).toBe('Velvicast-2026-12-14_18-05-09.wav');
    expect([128, 192, 256, 320].map(mp3MebibytesPerHour)).toEqual([55, 82, 110, 137]);
  });

  it('clamps the ducking record and the pre-listen volume', () => {
    expect(normalizeDucking({ musicPercent: 150, attackMs: -5, releaseMs: 'x' })).toEqual({
      musicPercent: 100,
      attackMs: 0,
      releaseMs: 700,
    });
    const storage = { getItem: () => JSON.stringify({ volume: 3, deviceName: 7 }) };
    expect(readPrelisten(storage)).toEqual({ volume: 1, deviceName: '' });
    expect(readPrelisten({ getItem: () => '{' })).toEqual({ volume: 0.7, deviceName: '' });
  });
});
