// One analysis job (the media index answers first unless forced) and how an analysis becomes an item.
// Contract: MIN_ANALYSIS_VERSION, AnalysisJob, needsAnalysis, analyseJob, mediaFromAnalysis,
// DURATION_FAILURE.
import { mergeAnalyzedMedia } from './catalog';
import type { AudioAnalysis, LibraryCommands } from './commands';
import type { MediaIndexBatch } from './mediaIndexBatch';
import { normalizeCatalogPath, UNKNOWN_ARTIST, type MediaItem } from './mediaItem';
import { codecFromFileName, parseMediaFileName } from './metadata';

export const MIN_ANALYSIS_VERSION = 5;
export const DURATION_FAILURE = 'Не удалось определить длительность файла. Проверьте файл и повторите анализ.';

export interface AnalysisJob {
  item: MediaItem;
  force: boolean;
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function needsAnalysis(item: MediaItem): boolean {
  return (
    item.analysisState !== 'ready' || !positive(item.durationMs) || (item.analysisVersion ?? 0) < MIN_ANALYSIS_VERSION
  );
}

// `onCacheHit` counts the analyses the media index served; `ahead` names the files that come next, whose
// index answers come in the same lookup.
export async function analyseJob(
  job: AnalysisJob,
  commands: LibraryCommands,
  index: MediaIndexBatch,
  onCacheHit: () => void,
  ahead: () => readonly string[] = () => [],
): Promise<AudioAnalysis> {
  const path = job.item.nativePath ?? job.item.path;
  const key = normalizeCatalogPath(path);
  if (!job.force) {
    try {
      const answers = await index.lookup(path, ahead);
      const hit = (Array.isArray(answers) ? answers : []).find(
        (a) =>
          a &&
          typeof a.path === 'string' &&
          normalizeCatalogPath(a.path) === key &&
          (a.analysisVersion ?? 0) >= MIN_ANALYSIS_VERSION &&
          positive(a.durationMs),
      );
      if (hit) {
        onCacheHit();
        return hit;
      }
    } catch {
      // An unreadable index only means the file is analysed again.
    }
  }
  const analysis = await commands.analyzeAudio(path);
  if (!positive(analysis?.durationMs)) throw new Error(DURATION_FAILURE);
  index.store(analysis);
  return analysis;
}

const blank = (v: string | null | undefined) => v === null || v === undefined || v.trim() === '';

export function mediaFromAnalysis(item: MediaItem, analysis: AudioAnalysis, now = new Date()): MediaItem {
  const parsed = blank(analysis.title) ? null : parseMediaFileName(analysis.title);
  const fresh: MediaItem = { ...item, path: analysis.path, nativePath: analysis.path };
  fresh.title = parsed ? parsed.title : item.title;
  fresh.artist = !blank(analysis.artist)
    ? analysis.artist!
    : parsed && parsed.artist !== UNKNOWN_ARTIST
      ? parsed.artist
      : item.artist;
  if (!blank(analysis.album)) fresh.album = analysis.album!;
  const optional = (key: keyof MediaItem, value: unknown) => {
    if (value === null || value === undefined) delete (fresh as unknown as Record<string, unknown>)[key];
    else (fresh as unknown as Record<string, unknown>)[key] = value;
  };
  optional('bpm', analysis.bpm);
  optional(
    'bpmSource',
    analysis.bpm === null || analysis.bpm === undefined ? undefined : analysis.bpmEstimated ? 'analysis' : 'tag',
  );
  optional('musicalKey', analysis.musicalKey);
  optional('camelotKey', analysis.camelotKey);
  optional('keyConfidence', analysis.keyConfidence);
  fresh.keyEstimated = analysis.keyEstimated ?? false;
  fresh.analysisVersion = analysis.analysisVersion ?? 0;
  optional('lufs', analysis.integratedLufs);
  optional('truePeakDb', analysis.truePeakDb);
  optional('sourceBitrateKbps', analysis.bitrateKbps);
  fresh.codec = codecFromFileName(analysis.fileName);
  fresh.durationMs = analysis.durationMs;
  for (const key of [
    'sampleRateHz',
    'channels',
    'fileSizeBytes',
    'fileModifiedMs',
    'leadingSilenceMs',
    'trailingSilenceMs',
    'audibleStartMs',
    'audibleEndMs',
    'suggestedFadeInMs',
    'suggestedFadeOutMs',
    'suggestedOverlapMs',
  ] as const)
    optional(key, analysis[key]);
  fresh.waveformPeaks = Array.isArray(analysis.peaks) ? [...analysis.peaks] : [];
  fresh.analyzedAt = now.toISOString();
  fresh.analysisState = 'ready';
  fresh.availability = 'available';
  return mergeAnalyzedMedia(item, fresh);
}
