// Typed calls of the native commands behind the database window, covers and file gains.
// Contract: databaseWindowCommands, coverCommands, CommonsCover, setFileGains.
import { invoke } from '../../platform/shell';
import type { WindowGeometry } from './catalogDraft';
import type { FileGain } from './fileNormalization';
import type { DatabaseWindowCommands } from './databaseWindowController';

export const databaseWindowCommands: DatabaseWindowCommands & {
  topmost(enabled?: boolean): Promise<boolean>;
  focusMain(): Promise<unknown>;
} = {
  open: (bounds: WindowGeometry | null) => invoke('database_window_open', { bounds }),
  exists: () => invoke('database_window_exists'),
  close: () => invoke('database_window_close'),
  topmost: (enabled?: boolean) => invoke('database_window_topmost', enabled === undefined ? {} : { enabled }),
  focusMain: () => invoke('database_window_focus_main'),
};

export interface CommonsCover {
  pageId: number;
  title: string;
  author: string;
  credit: string;
  license: string;
  licenseUrl: string;
  sourceUrl: string;
}

export const coverCommands = {
  readCover: (path: string): Promise<string | null> => invoke('audio_read_cover', { path }),
  search: (query: string): Promise<CommonsCover[]> => invoke('commons_cover_search', { query }),
  thumbnail: (pageId: number): Promise<string> => invoke('commons_cover_thumbnail', { pageId }),
  openSource: (pageId: number): Promise<unknown> => invoke('open_commons_cover_source', { pageId }),
  openSearch: (artist: string, title: string, album: string): Promise<unknown> =>
    invoke('open_cover_search', { artist, title, album }),
};

export const setFileGains = (values: FileGain[]): Promise<unknown> => invoke('audio_set_file_gains', { values });
