// Rotation separation shared by random playback and the playlist generator: the keys by which two plays
// count as the same artist, song or album, the index of past and planned plays, and the seeded random
// numbers that make a generated playlist repeatable.
// Contract: RotationRules, RotationEvent, RotationKeys, RotationReason, DEFAULT_ROTATION_RULES,
// readRotationRules, rotationKeys, normalizeRotationText, RotationIndex, seededRandom.
import type { MediaItem } from '../library/mediaItem';

export interface RotationRules {
  artistMinutes: number;
  songMinutes: number;
  albumMinutes: number;
}

export interface RotationEvent {
  at: number;
  song: string;
  album: string;
  artists: string[];
  entryId?: string;
}

export interface RotationKeys {
  artists: string[];
  song: string;
  album: string;
}

export type RotationReason = 'metadata' | 'song' | 'artist' | 'album';

export const DEFAULT_ROTATION_RULES: RotationRules = { artistMinutes: 30, songMinutes: 120, albumMinutes: 0 };
const MAX_RULE_MINUTES = 43_200;

function ruleValue(value: unknown, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(MAX_RULE_MINUTES, Math.max(0, value));
}

export function readRotationRules(value: unknown): RotationRules {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    artistMinutes: ruleValue(v.artistMinutes, DEFAULT_ROTATION_RULES.artistMinutes),
    songMinutes: ruleValue(v.songMinutes, DEFAULT_ROTATION_RULES.songMinutes),
    albumMinutes: ruleValue(v.albumMinutes, DEFAULT_ROTATION_RULES.albumMinutes),
  };
}

// Names that say "nobody known": such a value never separates anything.
const PLACEHOLDERS = new Set([
  'unknown',
  'unknown artist',
  'неизвестный исполнитель',
  'не определён',
  'не определен',
  'неизвестно',
  '—',
]);

// Russian lower-casing has no rules beyond the root mapping, which is much faster than a locale lookup.
export function normalizeRotationText(text: unknown): string {
  if (typeof text !== 'string') return '';
  return text.normalize('NFKC').toLowerCase().replace(/\s+/g, ' ').trim();
}

const counts = (value: string) => value !== '' && !PLACEHOLDERS.has(value);
const ARTIST_SPLIT = /\s+(?:feat\.?|ft\.?|featuring)\s+|\s*;\s*/i;

export function rotationKeys(media: MediaItem): RotationKeys {
  const raw = media.rotationArtists ?? (typeof media.artist === 'string' ? media.artist.split(ARTIST_SPLIT) : []);
  const artists = [...new Set(raw.map(normalizeRotationText).filter(counts))].sort();
  const joined = artists.join('|');
  const songGroup = normalizeRotationText(media.rotationSongId);
  const title = normalizeRotationText(media.title);
  const song = songGroup ? `group:${songGroup}` : artists.length > 0 && counts(title) ? `${joined}\u001f${title}` : '';
  const albumGroup = normalizeRotationText(media.rotationAlbumId);
  const albumName = normalizeRotationText(media.album);
  let album = '';
  if (albumGroup) album = `group:${albumGroup}`;
  else if (counts(albumName) && artists.length > 0) {
    album = `${normalizeRotationText(media.albumArtist) || joined}\u001f${albumName}`;
  }
  return { artists, song, album };
}

// First index whose value is not below `at`.
function lowerBound(list: readonly number[], at: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (list[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function insertTime(map: Map<string, number[]>, key: string, at: number): void {
  if (key === '') return;
  let list = map.get(key);
  if (!list) map.set(key, (list = []));
  list.splice(lowerBound(list, at), 0, at);
}

function near(map: Map<string, number[]>, key: string, at: number, minutes: number): boolean {
  if (!(minutes > 0) || key === '') return false;
  const list = map.get(key);
  if (!list || list.length === 0) return false;
  const i = lowerBound(list, at);
  const limit = minutes * 60_000;
  return (i < list.length && Math.abs(list[i] - at) < limit) || (i > 0 && Math.abs(at - list[i - 1]) < limit);
}

export class RotationIndex {
  private readonly songs = new Map<string, number[]>();
  private readonly artists = new Map<string, number[]>();
  private readonly albums = new Map<string, number[]>();

  constructor(events: readonly RotationEvent[] = []) {
    for (const event of events) this.add(event);
  }

  add(event: RotationEvent): void {
    if (!Number.isFinite(event.at)) return;
    insertTime(this.songs, event.song, event.at);
    insertTime(this.albums, event.album, event.at);
    for (const artist of event.artists) insertTime(this.artists, artist, event.at);
  }

  blocks(keys: RotationKeys, at: number, rules: RotationRules): RotationReason[] {
    const reasons: RotationReason[] = [];
    if (
      !Number.isFinite(at) ||
      (rules.artistMinutes > 0 && keys.artists.length === 0) ||
      (rules.songMinutes > 0 && keys.song === '') ||
      (rules.albumMinutes > 0 && keys.album === '')
    ) {
      reasons.push('metadata');
    }
    if (near(this.songs, keys.song, at, rules.songMinutes)) reasons.push('song');
    if (keys.artists.some((a) => near(this.artists, a, at, rules.artistMinutes))) reasons.push('artist');
    if (near(this.albums, keys.album, at, rules.albumMinutes)) reasons.push('album');
    return reasons;
  }
}

// FNV-1a of the seed text (one step per code point, by its first UTF-16 unit) seeds mulberry32.
export function seededRandom(seed: string): () => number {
  let hash = 2166136261;
  for (const ch of seed) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  let state = hash;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
