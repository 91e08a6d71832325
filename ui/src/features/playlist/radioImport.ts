// Playlists of the outside radio-automation program: the report as the dialog shows it (excluded files
// turned into issues) and the on-air rows built from it, all or nothing.
// Contract: RADIO_IMPORT_TEXTS, withExclusions, entriesFromImport, importSummary.
import type { RadioPlaylistImport } from '../../platform/commands.generated';
import { normalizeCatalogPath, type MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';

export const RADIO_IMPORT_TEXTS = {
  browserOnly: 'Импорт M3U доступен в Windows EXE.',
  excluded: 'Файл исключён из базы Zodudu. Сначала верните его через управление базой.',
  missingLine: 'Строка {0}: файл исключён из базы или недоступен. Повторите импорт.',
  maintenance: 'Дождитесь завершения обслуживания.',
} as const;

export function withExclusions(
  report: RadioPlaylistImport,
  isExcluded: (path: string) => boolean,
): RadioPlaylistImport {
  const issues = [...report.issues];
  const entries = report.entries.filter((e) => {
    if (e.path === null || !isExcluded(e.path)) return true;
    issues.push({ line: e.line, value: e.path, reason: RADIO_IMPORT_TEXTS.excluded });
    return false;
  });
  return { ...report, entries, issues };
}

export class ImportLineError extends Error {
  constructor(readonly line: number) {
    super(RADIO_IMPORT_TEXTS.missingLine);
  }
}

// Throws ImportLineError for the first track whose file is not in the library.
export function entriesFromImport(
  report: RadioPlaylistImport,
  library: readonly MediaItem[],
  newId: () => string = () => crypto.randomUUID(),
): PlaylistEntry[] {
  const byPath = new Map<string, MediaItem>();
  for (const m of library) if (m.nativePath) byPath.set(normalizeCatalogPath(m.nativePath), m);
  return report.entries.map((e): PlaylistEntry => {
    const id = `entry-${newId()}`;
    const label = e.label ? { label: e.label } : {};
    if (e.kind === 'stop') return { id, kind: 'stop', fadeMs: 0, ...label };
    const media = e.path === null ? undefined : byPath.get(normalizeCatalogPath(e.path));
    if (!media) throw new ImportLineError(e.line);
    const entry: PlaylistEntry = {
      id,
      kind: 'track',
      media,
      fadeInMs: media.defaultFadeInMs ?? 120,
      fadeOutMs: media.defaultFadeOutMs ?? 700,
      overlapNextMs: media.defaultOverlapMs ?? 900,
      ...label,
    };
    if (media.defaultCueInMs !== undefined) entry.cueInMs = media.defaultCueInMs;
    if (media.defaultCueOutMs !== undefined) entry.cueOutMs = media.defaultCueOutMs;
    return entry;
  });
}

export function importSummary(report: RadioPlaylistImport): { tracks: number; stops: number } {
  return {
    tracks: report.entries.filter((e) => e.kind === 'track').length,
    stops: report.entries.filter((e) => e.kind === 'stop').length,
  };
}
