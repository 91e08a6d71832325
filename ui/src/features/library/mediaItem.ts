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
const absentOr = (v: unknown, check: (v: unknown) => boolean) => v === undefined || check(v);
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

export function isValidMediaItem(value: unknown): value is MediaItem {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const m = value as Loose;
  if (!isText(m.id) || !isText(m.path) || !isText(m.title) || !isText(m.artist)) return false;
  if (!isFiniteNumber(m.durationMs) || m.durationMs < 0) return false;
  if (!MEDIA_CODECS.includes(m.codec as MediaCodec) || !MEDIA_KINDS.includes(m.kind as MediaKind)) return false;
  if (!TEXT_FIELDS.every((key) => absentOr(m[key], isText))) return false;
  if (!absentOr(m.tags, (v) => Array.isArray(v) && v.every(isText))) return false;
  if (!absentOr(m.rotationArtists, (v) => Array.isArray(v) && v.length <= 50 && v.every(textAtMost(1000))))
    return false;
  if (!['albumArtist', 'rotationSongId', 'rotationAlbumId'].every((key) => absentOr(m[key], textAtMost(1000))))
    return false;
  if (!['lufs', 'truePeakDb'].every((key) => absentOr(m[key], (v) => isFiniteNumber(v) && v >= -200 && v <= 100)))
    return false;
  if (!['metadataEdited', 'keyEstimated'].every((key) => absentOr(m[key], (v) => typeof v === 'boolean'))) return false;
  if (!absentOr(m.coverDataUrl, isValidCoverDataUrl)) return false;
  if (!absentOr(m.coverAttribution, isValidCoverAttribution)) return false;
  if (!COUNT_FIELDS.every((key) => absentOr(m[key], (v) => isFiniteNumber(v) && v >= 0))) return false;
  if (!absentOr(m.analysisState, (v) => ANALYSIS_STATES.includes(v as AnalysisState))) return false;
  if (!absentOr(m.availability, (v) => AVAILABILITIES.includes(v as Availability))) return false;
  if (!absentOr(m.bpmSource, (v) => BPM_SOURCES.includes(v as BpmSource))) return false;
  return absentOr(
    m.waveformPeaks,
    (v) => Array.isArray(v) && v.length <= 100_000 && v.every((p) => isFiniteNumber(p) && p >= 0),
  );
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
