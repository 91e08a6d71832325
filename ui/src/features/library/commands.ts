// Typed calls of the native commands the music library uses, and the records they answer.
// Contract: AudioAnalysis, WaveformData, DirectoryListing, DirectoryEntry, LibraryCommands,
// shellLibraryCommands.
import { invoke } from '../../platform/shell';

export interface AudioAnalysis {
  integratedLufs: number | null;
  truePeakDb: number | null;
  path: string;
  fileName: string;
  title: string;
  artist: string | null;
  album: string | null;
  bpm: number | null;
  bpmEstimated: boolean;
  musicalKey: string | null;
  camelotKey: string | null;
  keyEstimated: boolean;
  keyConfidence: number | null;
  analysisVersion: number;
  durationMs: number;
  sampleRateHz: number;
  channels: number;
  fileSizeBytes: number;
  fileModifiedMs: number | null;
  bitrateKbps: number | null;
  codec: string;
  peaks: number[];
  leadingSilenceMs: number;
  trailingSilenceMs: number;
  audibleStartMs: number;
  audibleEndMs: number;
  suggestedFadeInMs: number;
  suggestedFadeOutMs: number;
  suggestedOverlapMs: number;
}

export interface WaveformData {
  peaks: number[];
  durationMs: number;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  directory: boolean;
}

export interface DirectoryListing {
  path: string | null;
  parent: string | null;
  entries: DirectoryEntry[];
  truncated: boolean;
  skipped: number;
}

// What the library asks of the native side; tests hand in fakes of the same shape.
export interface LibraryCommands {
  analyzeAudio(path: string): Promise<AudioAnalysis>;
  audioWaveform(path: string): Promise<WaveformData>;
  mediaIndexLookup(paths: string[]): Promise<AudioAnalysis[]>;
  mediaIndexStore(analyses: AudioAnalysis[]): Promise<null>;
  scanAudioDirectory(path: string): Promise<string[]>;
  listAudioDirectory(path: string | null): Promise<DirectoryListing>;
  missingAudioPaths(paths: string[]): Promise<string[]>;
  expandAudioPaths(paths: string[]): Promise<string[]>;
  audioReadCover(path: string): Promise<string | null>;
}

export const shellLibraryCommands: LibraryCommands = {
  analyzeAudio: (path) => invoke('analyze_audio', { path }),
  audioWaveform: (path) => invoke('audio_waveform', { path }),
  mediaIndexLookup: (paths) => invoke('media_index_lookup', { paths }),
  mediaIndexStore: (analyses) => invoke('media_index_store', { analyses }),
  scanAudioDirectory: (path) => invoke('scan_audio_directory', { path }),
  listAudioDirectory: (path) => invoke('list_audio_directory', path === null ? {} : { path }),
  missingAudioPaths: (paths) => invoke('missing_audio_paths', { paths }),
  expandAudioPaths: (paths) => invoke('expand_audio_paths', { paths }),
  audioReadCover: (path) => invoke('audio_read_cover', { path }),
};
