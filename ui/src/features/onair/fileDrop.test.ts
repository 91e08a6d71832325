import { describe, expect, it } from 'vitest';
import { fileDropTarget } from './fileDrop';

describe('the target of files dropped from another program', () => {
  it.each([
    ['a row: the playlist at that row, before it', { rowIndex: 3, overPlaylist: true }, { kind: 'playlist', index: 3 }],
    ['the first row', { rowIndex: 0, overPlaylist: true }, { kind: 'playlist', index: 0 }],
    ['the pane below the rows: the end', { rowIndex: null, overPlaylist: true }, { kind: 'playlist', index: 5 }],
    ['anywhere else: the library', { rowIndex: null, overPlaylist: false }, { kind: 'library' }],
    [
      'a row index past a list that shrank meanwhile',
      { rowIndex: 9, overPlaylist: true },
      { kind: 'playlist', index: 5 },
    ],
  ])('over %s', (_name, hit, target) => {
    expect(fileDropTarget(hit, 5)).toEqual(target);
  });
});
