// Files dropped on the main window from another program (desktop only): the shell reports the drag with
// the pointer in physical pixels; over a playlist row the files go into the playlist at that row's
// index, over the rest of the playlist pane at its end, elsewhere into the media library.
// Contract: FileDropTarget, fileDropTarget, hitAt, useDesktopFileDrop.
import { useEffect, useRef, useState } from 'react';
import { getCurrentWindow, type DragDropEvent } from '../../platform/shell';

export type FileDropTarget = { kind: 'playlist'; index: number } | { kind: 'library' };

export interface DropHit {
  rowIndex: number | null;
  overPlaylist: boolean;
}

export function fileDropTarget(hit: DropHit, playlistLength: number): FileDropTarget {
  if (hit.rowIndex !== null) return { kind: 'playlist', index: Math.max(0, Math.min(hit.rowIndex, playlistLength)) };
  if (hit.overPlaylist) return { kind: 'playlist', index: playlistLength };
  return { kind: 'library' };
}

// What lies under a point of the page (CSS pixels).
export function hitAt(x: number, y: number): DropHit {
  const el = document.elementFromPoint(x, y);
  const row = el?.closest<HTMLElement>('.playlist-table tbody tr[data-index]');
  return {
    rowIndex: row ? Number(row.dataset.index) : null,
    overPlaylist: !!el?.closest('.playlist-pane'),
  };
}

export function useDesktopFileDrop(opts: {
  desktop: boolean;
  playlistLength(): number;
  onDrop(paths: string[], target: FileDropTarget): void;
  onError(error: unknown): void;
}): FileDropTarget | null {
  const [over, setOver] = useState<FileDropTarget | null>(null);
  const latest = useRef(opts);
  latest.current = opts;
  useEffect(() => {
    if (!opts.desktop) return;
    let off: (() => void) | null = null;
    let gone = false;
    const target = (e: DragDropEvent) => {
      const scale = window.devicePixelRatio || 1;
      return fileDropTarget(hitAt(e.position.x / scale, e.position.y / scale), latest.current.playlistLength());
    };
    getCurrentWindow()
      .onDragDropEvent((e) => {
        if (e.type === 'leave') setOver(null);
        else if (e.type === 'over') setOver(target(e));
        else {
          setOver(null);
          if (e.paths.length > 0) latest.current.onDrop(e.paths, target(e));
        }
      })
      .then(
        (unlisten) => (gone ? unlisten() : (off = unlisten)),
        (error) => latest.current.onError(error),
      );
    return () => {
      gone = true;
      off?.();
    };
  }, [opts.desktop]);
  return over;
}
