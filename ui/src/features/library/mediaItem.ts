// One audio file of the music library, its validation and the path key by which items are identified.
// Contract: MediaItem, CoverAttribution, MediaCodec, MediaKind, AnalysisState, Availability, BpmSource,
// MEDIA_CODECS, MEDIA_KINDS, UNKNOWN_ARTIST, isValidMediaItem, isValidCoverDataUrl,
// isValidCoverAttribution, dropNullBitrate, normalizeCatalogPath, isPathUnder.

export type MediaCodec = 'MP3' | 'AAC' | 'FLAC' | 'WAV' | 'OGG' | 'UNKNOWN';
export type MediaKind = 'music' | 'jingle' | 'bed' | 'voice';
export type AnalysisState = 'demo' | 'pending' | 'ready' | 'error';
export type Availability = 'available' | 'missing' | 'unknown';
export type BpmSource = 'tag' | 'analysis' | 'manual';

export const MEDIA_CODECS: readonly MediaCodec[] = ['MP3', 'AAC', 'FLAC', 'WAV', 'OGG', 'UNKNOWN'];
export const MEDIA_KINDS: readonly MediaKind[] = ['music', 'jingle', 'bed', 'voice'];
const ANALYSIS_STATES: readonly AnalysisState[] = ['demo', 'pending', 'ready', 'error'];
const AVAILABILITIES: readonly Availability[] = ['available', 'missing', 'unknown'];
const BPM_SOURCES: readonly BpmSource[] = ['tag', 'analysis', 'manual'];

// The artist of a file whose tags and name give none (data: stored and compared as it is).
export const UNKNOWN_ARTIST = 'Не определён';

export interface CoverAttribution {
  provider: 'Wikimedia Commons';
  pageId: number;
  title: string;
  author: string;
  credit: string;
  license: string;
  licenseUrl: string;
  sourceUrl: string;
  resized: boolean;
}

export interface MediaItem {
  id: string;
  path: string;
  title: string;
  artist: string;
  durationMs: number;
  codec: MediaCodec;
  kind: MediaKind;
  nativePath?: string;
  sourceUrl?: string;
  availability?: Availability;
  fileSizeBytes?: number;
  fileModifiedMs?: number;
  album?: string;
  albumArtist?: string;
  year?: string;
  genre?: string;
  comment?: string;
  tags?: string[];
  metadataEdited?: boolean;
  libraryUpdatedAt?: string;
  addedAt?: string;
  rotationArtists?: string[];
  rotationSongId?: string;
  rotationAlbumId?: string;
  coverDataUrl?: string;
  coverAttribution?: CoverAttribution;
  playCount?: number;
  lastPlayedAt?: string;
  defaultCueInMs?: number;
  defaultCueOutMs?: number;
  defaultFadeInMs?: number;
  defaultFadeOutMs?: number;
  defaultOverlapMs?: number;
  analysisState?: AnalysisState;
  analysisError?: string;
  analyzedAt?: string;
  analysisVersion?: number;
  sourceBitrateKbps?: number;
  sampleRateHz?: number;
  channels?: number;
  bpm?: number;
  bpmSource?: BpmSource;
  musicalKey?: string;
  camelotKey?: string;
  keyConfidence?: number;
  keyEstimated?: boolean;
  lufs?: number;
  truePeakDb?: number;
  waveformPeaks?: number[];
  leadingSilenceMs?: number;
  trailingSilenceMs?: number;
  audibleStartMs?: number;
  audibleEndMs?: number;
  suggestedFadeInMs?: number;
  suggestedFadeOutMs?: number;
  suggestedOverlapMs?: number;
}

type Loose = Record<string, unknown>;

const TEXT_FIELDS = [
  'nativePath',
  'album',
  'sourceUrl',
  'year',
  'genre',
  'comment',
  'addedAt',
  'lastPlayedAt',
  'analysisError',
  'analyzedAt',
  'musicalKey',
  'camelotKey',
  'libraryUpdatedAt',
] as const;

const COUNT_FIELDS = [
  'sourceBitrateKbps',
  'sampleRateHz',
  'channels',
  'bpm',
  'fileSizeBytes',
  'fileModifiedMs',
  'leadingSilenceMs',
  'trailingSilenceMs',
  'audibleStartMs',
  'audibleEndMs',
  'suggestedFadeInMs',
  'suggestedFadeOutMs',
  'suggestedOverlapMs',
  'playCount',
  'defaultCueInMs',
  'defaultCueOutMs',
  'defaultFadeInMs',
  'defaultFadeOutMs',
  'defaultOverlapMs',
  'keyConfidence',
  'analysisVersion',
] as const;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const textAtMost = (max: number) => (v: unknown) => typeof v === 'string' && v.length <= max;

const COVER_DATA_URL = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]*=*$/;

export function isValidCoverDataUrl(value: unknown): boolean {
  return typeof value === 'string' && value.length <= 3_000_000 && COVER_DATA_URL.test(value);
}

function httpsUrlOn(value: unknown, host: string, pathPrefix: string): boolean {
  if (typeof value !== 'string') return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return (
    url.protocol === 'https:' &&
    url.hostname.toLowerCase() === host &&
    url.username === '' &&
    url.password === '' &&
    (url.port === '' || url.port === '443') &&
    url.pathname.startsWith(pathPrefix)
  );
}

export function isValidCoverAttribution(value: unknown): value is CoverAttribution {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const a = value as Loose;
  return (
    a.provider === 'Wikimedia Commons' &&
    Number.isSafeInteger(a.pageId) &&
    (a.pageId as number) > 0 &&
    textAtMost(600)(a.title) &&
    textAtMost(1200)(a.author) &&
    textAtMost(2000)(a.credit) &&
    textAtMost(200)(a.license) &&
    httpsUrlOn(a.sourceUrl, 'commons.wikimedia.org', '/wiki/File:') &&
    httpsUrlOn(a.licenseUrl, 'creativecommons.org', '/') &&
    typeof a.resized === 'boolean'
  );
}

const LIMITED_TEXT_FIELDS = ['albumArtist', 'rotationSongId', 'rotationAlbumId'] as const;
const LEVEL_FIELDS = ['lufs', 'truePeakDb'] as const;
const FLAG_FIELDS = ['metadataEdited', 'keyEstimated'] as const;

// Written as plain loops: a large catalog validates every item on each read and save.
export function isValidMediaItem(value: unknown): value is MediaItem {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const m = value as Loose;
  if (!isText(m.id) || !isText(m.path) || !isText(m.title) || !isText(m.artist)) return false;
  if (!isFiniteNumber(m.durationMs) || m.durationMs < 0) return false;
  if (!MEDIA_CODECS.includes(m.codec as MediaCodec) || !MEDIA_KINDS.includes(m.kind as MediaKind)) return false;
  for (const key of TEXT_FIELDS) if (m[key] !== undefined && typeof m[key] !== 'string') return false;
  if (m.tags !== undefined && !(Array.isArray(m.tags) && m.tags.every(isText))) return false;
  const artists = m.rotationArtists;
  if (artists !== undefined) {
    if (!Array.isArray(artists) || artists.length > 50) return false;
    for (const a of artists) if (typeof a !== 'string' || a.length > 1000) return false;
  }
  for (const key of LIMITED_TEXT_FIELDS) {
    const v = m[key];
    if (v !== undefined && (typeof v !== 'string' || v.length > 1000)) return false;
  }
  for (const key of LEVEL_FIELDS) {
    const v = m[key];
    if (v !== undefined && !(isFiniteNumber(v) && v >= -200 && v <= 100)) return false;
  }
  for (const key of FLAG_FIELDS) if (m[key] !== undefined && typeof m[key] !== 'boolean') return false;
  if (m.coverDataUrl !== undefined && !isValidCoverDataUrl(m.coverDataUrl)) return false;
  if (m.coverAttribution !== undefined && !isValidCoverAttribution(m.coverAttribution)) return false;
  for (const key of COUNT_FIELDS) {
    const v = m[key];
    if (v !== undefined && !(isFiniteNumber(v) && v >= 0)) return false;
  }
  if (m.analysisState !== undefined && !ANALYSIS_STATES.includes(m.analysisState as AnalysisState)) return false;
  if (m.availability !== undefined && !AVAILABILITIES.includes(m.availability as Availability)) return false;
  if (m.bpmSource !== undefined && !BPM_SOURCES.includes(m.bpmSource as BpmSource)) return false;
  const peaks = m.waveformPeaks;
  if (peaks !== undefined) {
    if (!Array.isArray(peaks) || peaks.length > 100_000) return false;
    for (let i = 0; i < peaks.length; i++) {
      const p = peaks[i];
      if (typeof p !== 'number' || !(p >= 0) || p === Infinity) return false;
    }
  }
  return true;
}

// A bitrate the analysis could not find arrives as null; the record leaves the field out instead.
export function dropNullBitrate<T>(item: T): T {
  if (item && typeof item === 'object' && (item as Loose).sourceBitrateKbps === null) {
    const copy = { ...(item as Loose) };
    delete copy.sourceBitrateKbps;
    return copy as T;
  }
  return item;
}

// Drive paths ("C:…") and network paths ("//server…") compare without regard to case.
export function normalizeCatalogPath(path: string): string {
  const key = path.trim().replace(/\\/g, '/').replace(/\/+$/, '');
  return /^[A-Za-z]:/.test(key) || key.startsWith('//') ? key.toLowerCase() : key;
}

export function isPathUnder(path: string, folder: string): boolean {
  const root = normalizeCatalogPath(folder);
  if (root === '') return false;
  const key = normalizeCatalogPath(path);
  return key === root || key.startsWith(root + '/');
}
