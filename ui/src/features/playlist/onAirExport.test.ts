import { describe, expect, it, vi } from 'vitest';
import type { MediaItem } from '../library/mediaItem';
import type { PlaylistEntry } from '../library/trackCues';
import { exportOnAirM3u8, ON_AIR_EXPORT_TEXTS, type OnAirExportDeps } from './onAirExport';

const media = (id: string, nativePath?: string): MediaItem => ({
  id,
  path: `${id}.mp3`,
  ...(nativePath ? { nativePath } : {}),
  title: `Song ${id}`,
  artist: 'Band',
  durationMs: 61_400,
  codec: 'MP3',
  kind: 'music',
});

function deps(entries: PlaylistEntry[], over: Partial<OnAirExportDeps> = {}) {
  const d = {
    desktop: true,
    entries: () => entries,
    t: (x: string) => x,
    save: vi.fn(async () => '/home/p/out.m3u8' as string | null),
    write: vi.fn(async () => null),
    showError: vi.fn(),
    ...over,
  };
  return d;
}

describe('on-air M3U8 export', () => {
  it('writes the local tracks and loops through the save dialog with its default name', async () => {
    const d = deps([
      { id: 'e1', kind: 'track', media: media('a', '/m/a.mp3') },
      { id: 'e2', kind: 'pause', durationMs: 5_000 },
      { id: 'e3', kind: 'track', media: media('web') },
      { id: 'e4', kind: 'loop', media: media('bed', '/m/bed.mp3') },
    ]);
    await expect(exportOnAirM3u8(d)).resolves.toBe('/home/p/out.m3u8');
    expect(d.save).toHaveBeenCalledWith({
      title: 'Экспорт M3U8…',
      defaultPath: 'Velvicast Zodudu playlist.m3u8',
      filters: [{ name: 'Плейлист M3U8', extensions: ['m3u8'] }],
    });
    expect(d.write).toHaveBeenCalledWith(
      '/home/p/out.m3u8',
      '#EXTM3U\r\n#EXTINF:61,Band - Song a\r\n/m/a.mp3\r\n#EXTINF:61,Band - Song bed\r\n/m/bed.mp3\r\n',
    );
    expect(d.showError).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<OnAirExportDeps>, PlaylistEntry[], string | null]>([
    [
      'a plain browser',
      { desktop: false },
      [{ id: 'e', kind: 'track', media: media('a', '/m/a.mp3') }],
      ON_AIR_EXPORT_TEXTS.browserOnly,
    ],
    [
      'a pause and a stop only',
      {},
      [
        { id: 'p', kind: 'pause', durationMs: 1 },
        { id: 's', kind: 'stop', fadeMs: 0 },
      ],
      ON_AIR_EXPORT_TEXTS.nothingToExport,
    ],
    [
      'a cancelled dialog',
      { save: vi.fn(async () => null) },
      [{ id: 'e', kind: 'track', media: media('a', '/m/a.mp3') }],
      null,
    ],
    [
      'a failed write',
      { write: vi.fn(async () => Promise.reject(new Error('Нет места'))) },
      [{ id: 'e', kind: 'track', media: media('a', '/m/a.mp3') }],
      'Нет места',
    ],
  ])('writes nothing for %s', async (_, over, entries, shown) => {
    const d = deps(entries, over);
    await expect(exportOnAirM3u8(d)).resolves.toBeNull();
    if (shown) expect(d.showError).toHaveBeenCalledWith(shown);
    else expect(d.showError).not.toHaveBeenCalled();
    if (over.write === undefined) expect(d.write).not.toHaveBeenCalled();
  });
});
