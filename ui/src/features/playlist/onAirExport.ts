// The on-air playlist exported as extended M3U8 from the main window's menu: local tracks and loops
// only, through the save dialog and the native file write.
// Contract: exportOnAirM3u8, OnAirExportDeps, ON_AIR_EXPORT_TEXTS.
import type { PlaylistEntry } from '../library/trackCues';
import { writeM3u8 } from './draftFiles';

export const ON_AIR_EXPORT_TEXTS = {
  browserOnly: 'Экспорт M3U доступен в Windows EXE.',
  nothingToExport: 'В плейлисте нет доступных локальных файлов для экспорта.',
  defaultName: 'Velvicast Zodudu playlist.m3u8',
  filter: 'Плейлист M3U8',
  title: 'Экспорт M3U8…',
} as const;

export interface OnAirExportDeps {
  desktop: boolean;
  entries(): readonly PlaylistEntry[];
  t(text: string): string;
  save(options: {
    title: string;
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }): Promise<string | null>;
  write(path: string, contents: string): Promise<unknown>;
  showError(text: string): void;
}

// Answers the written path, or null when nothing was written (refused, cancelled or failed).
export async function exportOnAirM3u8(deps: OnAirExportDeps): Promise<string | null> {
  if (!deps.desktop) {
    deps.showError(ON_AIR_EXPORT_TEXTS.browserOnly);
    return null;
  }
  const text = writeM3u8(deps.entries());
  if (text === '#EXTM3U\r\n') {
    deps.showError(ON_AIR_EXPORT_TEXTS.nothingToExport);
    return null;
  }
  try {
    const path = await deps.save({
      title: deps.t(ON_AIR_EXPORT_TEXTS.title),
      defaultPath: ON_AIR_EXPORT_TEXTS.defaultName,
      filters: [{ name: deps.t(ON_AIR_EXPORT_TEXTS.filter), extensions: ['m3u8'] }],
    });
    if (!path) return null;
    await deps.write(path, text);
    return path;
  } catch (e) {
    deps.showError(e instanceof Error ? e.message : String(e));
    return null;
  }
}
