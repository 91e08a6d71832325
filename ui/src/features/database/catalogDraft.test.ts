import { describe, expect, it } from 'vitest';
import {
  RecentIds,
  clampDatabaseWindowGeometry,
  isOwnerFresh,
  stripSnapshotMedia,
  validateDatabaseAction,
} from './catalogDraft';
import type { MediaItem } from '../library/mediaItem';

const ids = (n: number, len = 8) => Array.from({ length: n }, (_, i) => String(i).padStart(len, '0'));

describe('validateDatabaseAction', () => {
  it.each([
    ['bare type', { type: 'rescan' }, true],
    ['unknown type', { type: 'format' }, false],
    ['array', [{ type: 'rescan' }], false],
    ['not an object', 'rescan', false],
    ['properties id of 1024 characters', { type: 'properties', id: 'x'.repeat(1024) }, true],
    ['properties id of 1025 characters', { type: 'properties', id: 'x'.repeat(1025) }, false],
    ['empty id', { type: 'prelisten', id: '' }, false],
    ['100,000 ids', { type: 'addTracks', ids: ids(100_000) }, true],
    ['100,001 ids', { type: 'addTracks', ids: ids(100_001) }, false],
    ['ids with a number', { type: 'analyze', ids: ['a', 3] }, false],
    ['auto-scan flag', { type: 'autoScan', enabled: false }, true],
    ['auto-scan text', { type: 'autoScan', enabled: 'yes' }, false],
    ['blank folder', { type: 'removeFolder', path: '   ' }, false],
    ['folder of 32,768 characters', { type: 'excludeFolder', path: 'p'.repeat(32_768) }, true],
    ['folder of 32,769 characters', { type: 'excludeFolder', path: 'p'.repeat(32_769) }, false],
    ['exclusion of a known kind', { type: 'restoreExclusion', kind: 'roots', path: '/m' }, true],
    ['exclusion of another kind', { type: 'restoreExclusion', kind: 'disks', path: '/m' }, false],
    [
      '500 tags of 200 characters',
      { type: 'tags', updates: [{ id: 'a', tags: Array(500).fill('t'.repeat(200)) }] },
      true,
    ],
    ['501 tags', { type: 'tags', updates: [{ id: 'a', tags: Array(501).fill('t') }] }, false],
    ['tag of 201 characters', { type: 'tags', updates: [{ id: 'a', tags: ['t'.repeat(201)] }] }, false],
    ['update without tags', { type: 'tags', updates: [{ id: 'a' }] }, false],
  ])('%s', (_name, action, valid) => {
    expect(validateDatabaseAction(action) !== null).toBe(valid);
  });

  it('keeps only the known fields', () => {
    expect(validateDatabaseAction({ type: 'rescan', path: '/etc' })).toEqual({ type: 'rescan' });
  });
});

describe('isOwnerFresh', () => {
  it.each([
    [0, 100, false],
    [1_000, 1_000, true],
    [1_000, 5_999, true],
    [1_000, 6_000, false],
    [2_000, 1_000, false],
  ])('owner at %d, now %d', (at, now, fresh) => expect(isOwnerFresh(at, now)).toBe(fresh));
});

describe('clampDatabaseWindowGeometry', () => {
  it.each([
    ['in range', { x: 10, y: 20, width: 1280, height: 760 }, { x: 10, y: 20, width: 1280, height: 760 }],
    ['too small', { x: -5, y: 0, width: 100, height: 100 }, { x: -5, y: 0, width: 720, height: 420 }],
    ['too large', { x: 0, y: 0, width: 9000, height: 9000 }, { x: 0, y: 0, width: 3000, height: 1800 }],
    ['far away', { x: 100_001, y: 0, width: 800, height: 600 }, null],
    ['not finite', { x: 0, y: Number.NaN, width: 800, height: 600 }, null],
    ['missing key', { x: 0, y: 0, width: 800 }, null],
    ['not an object', 'x', null],
  ])('%s', (_n, value, expected) => expect(clampDatabaseWindowGeometry(value)).toEqual(expected));
});

describe('snapshot media and action ids', () => {
  it('drops peaks, covers and object URLs and leaves other items as they are', () => {
    const plain = { id: 'a', title: 't' } as MediaItem;
    const heavy = { id: 'b', waveformPeaks: [1], coverDataUrl: 'data:', sourceUrl: 'blob:', title: 'u' } as MediaItem;
    const [a, b] = stripSnapshotMedia([plain, heavy]);
    expect(a).toBe(plain);
    expect(b).toEqual({ id: 'b', title: 'u' });
  });

  it('forgets the oldest of 200 ids', () => {
    const seen = new RecentIds();
    for (let i = 0; i < 201; i++) seen.remember(`id${i}`);
    expect(seen.has('id0')).toBe(false);
    expect(seen.has('id1')).toBe(true);
    expect(seen.has('id200')).toBe(true);
  });
});
