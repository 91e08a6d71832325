import { describe, expect, it } from 'vitest';
import { DRAFT_EDGE, MUSIC_EDGE, dragStarted, edgeScrollStep, rowDropIndex } from './workspaceDrag';

describe('pointer drags of the preparation screen', () => {
  it.each<[number, number, boolean]>([
    [4, 0, false],
    [3, 3, false],
    [5, 0, true],
    [0, -6, true],
  ])('a move of (%i, %i) pixels starts a drag: %s', (dx, dy, started) =>
    expect(dragStarted({ x: 100, y: 100 }, { x: 100 + dx, y: 100 + dy })).toBe(started),
  );

  it('drops before a row over its upper half and after it over its lower half', () => {
    expect(rowDropIndex(117, 100, 36, 3)).toBe(3);
    expect(rowDropIndex(119, 100, 36, 3)).toBe(4);
  });

  it.each<[number, number, number]>([
    [105, -16, -15],
    [131, -16, -15],
    [150, 0, 0],
    [470, 16, 15],
    [99, 0, 0],
    [501, 0, 0],
  ])('a pointer at y %i scrolls the draft by %i and the music by %i', (y, draft, music) => {
    expect(edgeScrollStep(y, 100, 500, DRAFT_EDGE)).toBe(draft);
    expect(edgeScrollStep(y, 100, 500, MUSIC_EDGE)).toBe(music);
  });
});
