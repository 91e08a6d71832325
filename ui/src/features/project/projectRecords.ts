// The studio project (station name, on-air playlist, schedule, cart pads and library saved together):
// its record and file form, the reader that also takes older projects, the signature that tells unsaved
// changes, the choice of what to show after a crash, the guard that drops autosaves during a project
// replacement, and the cart-pad model the project carries.
// Contract: StudioProject, ChosenProject, PROJECT_KEY, AUTOSAVE_KEY, SESSION_KEY, PROJECT_RECORD_KEYS,
// DEFAULT_PROJECT_NAME, PROJECT_TEXT_SLICE, stripProjectMedia, buildProjectRecord, projectFileText,
// compactProjectParts, parseProject, projectSignature, chooseRecoveredProject, SaveGuard, defaultCartPads,
// normalizeCartPad, mergeCartPads, windowTitle.
import { dropNullBitrate, type MediaItem } from '../library/mediaItem';
import { normalizeTrackCues, type CartPad, type PlaylistEntry } from '../library/trackCues';
import type { ScheduleTask } from '../schedule/scheduleTasks';

export interface StudioProject {
  version: 2;
  cartLayoutVersion: 1;
  savedAt: string;
  stationName: string;
  playlist: PlaylistEntry[];
  schedule: ScheduleTask[];
  cartPads: CartPad[];
  mediaLibrary: MediaItem[];
}

export const PROJECT_KEY = 'velvicast-studio-project-v1';
export const AUTOSAVE_KEY = 'velvicast-studio-autosave-v1';
export const SESSION_KEY = 'velvicast-studio-session-v1';
export const PROJECT_RECORD_KEYS = [PROJECT_KEY, AUTOSAVE_KEY, SESSION_KEY] as const;
export const DEFAULT_PROJECT_NAME = 'Velvicast Zodudu project.vlvcstudio';
const REMOTE_ALBUM = 'Локальный файл · требуется повторный доступ';

type Loose = Record<string, unknown>;

export function stripProjectMedia(media: MediaItem): MediaItem {
  const copy = dropNullBitrate({ ...media });
  const hadSource = copy.sourceUrl !== undefined;
  delete copy.sourceUrl;
  delete copy.availability;
  delete copy.waveformPeaks;
  delete copy.coverDataUrl;
  if (hadSource) {
    copy.analysisState = 'error';
    copy.album = REMOTE_ALBUM;
  }
  return copy;
}

const stripEntry = (entry: PlaylistEntry): PlaylistEntry =>
  'media' in entry && entry.media ? ({ ...entry, media: stripProjectMedia(entry.media) } as PlaylistEntry) : entry;

export function buildProjectRecord(
  stationName: string,
  playlist: readonly PlaylistEntry[],
  schedule: readonly ScheduleTask[],
  pads: readonly CartPad[],
  library: readonly MediaItem[],
  now: Date = new Date(),
): StudioProject {
  return {
    version: 2,
    cartLayoutVersion: 1,
    savedAt: now.toISOString(),
    stationName,
    playlist: playlist.map(stripEntry),
    schedule: schedule.map((t) => ({ ...t, weekdays: t.weekdays ? [...t.weekdays] : t.weekdays })),
    cartPads: pads.map((p) => {
      const pad = normalizeCartPad(p);
      if (pad.media) pad.media = stripProjectMedia(pad.media);
      else delete pad.media;
      return pad;
    }),
    mediaLibrary: library.map(stripProjectMedia),
  };
}

export const projectFileText = (project: StudioProject) => JSON.stringify(project, null, 2);

// How many library items one slice of compactProjectParts writes before the page is let go.
export const PROJECT_TEXT_SLICE = 2_000;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The project's compact JSON text, JSON.stringify(project), in pieces: the library a slice at a time with
// the page let go between slices, so that writing a large library never holds the on-air page for long.
// The pieces joined are exactly that text; the file's text is the same value laid out with two-space
// indentation (projectFileText), which the desktop shell lays out from these pieces.
export async function compactProjectParts(
  project: StudioProject,
  pause: () => Promise<void> = nextTask,
): Promise<string[]> {
  const keys = Object.keys(project);
  // The library is the record's last member; a record shaped otherwise is written whole.
  if (keys[keys.length - 1] !== 'mediaLibrary' || !Array.isArray(project.mediaLibrary))
    return [JSON.stringify(project)];
  const { mediaLibrary, ...rest } = project;
  const head = JSON.stringify(rest);
  const parts = [head === '{}' ? '{"mediaLibrary":[' : `${head.slice(0, -1)},"mediaLibrary":[`];
  for (let at = 0; at < mediaLibrary.length; at += PROJECT_TEXT_SLICE) {
    if (at > 0) await pause();
    const slice = JSON.stringify(mediaLibrary.slice(at, at + PROJECT_TEXT_SLICE));
    parts.push(at > 0 ? `,${slice.slice(1, -1)}` : slice.slice(1, -1));
  }
  parts.push(']}');
  return parts;
}

export function parseProject(text: string | null | undefined): StudioProject | null {
  if (typeof text !== 'string') return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const p = v as Loose;
  if ((p.version !== 1 && p.version !== 2) || typeof p.stationName !== 'string' || typeof p.savedAt !== 'string')
    return null;
  if (!Array.isArray(p.playlist)) return null;
  const v2 = p.version === 2;
  return {
    ...(p as object),
    version: 2,
    playlist: p.playlist.map((e) => {
      const entry =
        e && typeof e === 'object' && (e as Loose).media
          ? { ...(e as Loose), media: dropNullBitrate((e as Loose).media) }
          : e;
      return normalizeTrackCues(entry as PlaylistEntry);
    }),
    schedule: Array.isArray(p.schedule) ? (p.schedule as ScheduleTask[]) : [],
    cartPads:
      v2 && Array.isArray(p.cartPads)
        ? (p.cartPads as CartPad[]).map((pad) =>
            normalizeCartPad(pad?.media ? { ...pad, media: dropNullBitrate(pad.media) } : pad),
          )
        : [],
    mediaLibrary: v2 && Array.isArray(p.mediaLibrary) ? (p.mediaLibrary as MediaItem[]).map(dropNullBitrate) : [],
  } as StudioProject;
}

export function projectSignature(
  stationName: string,
  playlist: readonly PlaylistEntry[],
  schedule: readonly ScheduleTask[],
  pads: readonly CartPad[],
  library: readonly MediaItem[],
): string {
  // The compact text: the same value as the file's text without its indentation, made several times faster.
  return JSON.stringify(buildProjectRecord(stationName, playlist, schedule, pads, library, new Date(0)));
}

const signatureOf = (p: StudioProject) =>
  projectSignature(p.stationName, p.playlist, p.schedule, p.cartPads, p.mediaLibrary);

export interface ChosenProject {
  project: StudioProject | null;
  recovered: boolean;
  fromAutosave: boolean;
}

export function chooseRecoveredProject(storage: Pick<Storage, 'getItem'>): ChosenProject {
  const project = parseProject(storage.getItem(PROJECT_KEY));
  const autosave = parseProject(storage.getItem(AUTOSAVE_KEY));
  if (!autosave) return { project, recovered: false, fromAutosave: false };
  const later = !project || Date.parse(autosave.savedAt) > Date.parse(project.savedAt);
  if (!later) return { project, recovered: false, fromAutosave: false };
  if (project && signatureOf(project) === signatureOf(autosave))
    return { project, recovered: false, fromAutosave: false };
  return { project: autosave, recovered: storage.getItem(SESSION_KEY) === 'running', fromAutosave: true };
}

// Every autosave scheduled before or during a project replacement is dropped.
export class SaveGuard {
  private generation = 0;
  private replacing = false;

  capture(): number {
    return this.generation;
  }

  canSave(captured: number): boolean {
    return !this.replacing && captured === this.generation;
  }

  get isReplacing(): boolean {
    return this.replacing;
  }

  beginReplacement(): () => void {
    this.replacing = true;
    this.generation++;
    return () => {
      this.generation++;
      this.replacing = false;
    };
  }
}

export function windowTitle(changed: boolean, shownVersion: string): string {
  return `${changed ? '● ' : ''}Velvicast Zodudu ${shownVersion}`;
}

const PAD_ROWS: [string, number, number, number, number, number, boolean][] = [
  ['ID станции', -10, 120, 220, 350, 650, false],
  ['Погода', -10, 180, 300, 450, 750, false],
  ['Новости', -12, 220, 420, 600, 900, true],
  ['Реклама', -12, 180, 360, 500, 850, true],
  ['Часовая отбивка', -10, 100, 250, 350, 700, false],
  ['Аплодисменты', -6, 300, 600, 700, 1000, false],
];

export function defaultCartPads(): CartPad[] {
  return Array.from({ length: 12 }, (_, i) => {
    const n = i + 1;
    const [name, duckingDb, fadeInMs, fadeOutMs, duckAttackMs, duckReleaseMs, stopOthers] = PAD_ROWS[i] ?? [
      `Джингл ${n}`,
      -10,
      120,
      250,
      400,
      700,
      false,
    ];
    return {
      id: `cart-f${n}`,
      key: `F${n}`,
      name,
      duckingDb,
      fadeInMs,
      fadeOutMs,
      duckAttackMs,
      duckReleaseMs,
      stopOthers,
    };
  });
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const padMs = (v: unknown, fallback: number) => (finite(v) ? Math.min(30_000, Math.max(0, Math.round(v))) : fallback);

export function normalizeCartPad(pad: CartPad): CartPad {
  const d = finite(pad.media?.durationMs) ? Math.max(0, Math.round(pad.media!.durationMs)) : 0;
  const next: CartPad = {
    ...pad,
    fadeInMs: padMs(pad.fadeInMs, 120),
    fadeOutMs: padMs(pad.fadeOutMs, 250),
    duckAttackMs: padMs(pad.duckAttackMs, 400),
    duckReleaseMs: padMs(pad.duckReleaseMs, 700),
  };
  delete next.cueInMs;
  delete next.cueOutMs;
  let cueIn: number | undefined;
  if (finite(pad.cueInMs)) {
    cueIn = Math.max(0, Math.round(pad.cueInMs));
    if (d > 0) cueIn = Math.min(cueIn, d - 1);
    next.cueInMs = cueIn;
  }
  if (finite(pad.cueOutMs)) {
    let cueOut = Math.max(0, Math.round(pad.cueOutMs));
    if (d > 0) cueOut = Math.min(cueOut, d);
    if (cueOut > (cueIn ?? 0)) next.cueOutMs = cueOut;
  }
  return next;
}

export function mergeCartPads(saved: readonly CartPad[], layoutVersion1: boolean): CartPad[] {
  const pads = saved.map(normalizeCartPad);
  if (layoutVersion1 && pads.length > 0) return pads.slice(0, 24);
  const keys = new Set(pads.map((p) => p.key));
  return [...pads, ...defaultCartPads().filter((p) => !keys.has(p.key))];
}
