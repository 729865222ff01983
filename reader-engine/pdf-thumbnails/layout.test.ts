import { describe, expect, it } from 'vitest';
import { cellPosition, drawnPages, gridColumns, gridSize, scrollTopFor } from './layout.ts';

describe('thumbnail grid geometry', () => {
  it.each([
    [400, 2, 55],
    [391, 2, 50.5],
    [390, 1, 20],
    [320, 1, 20],
    [1000, 2, 355],
  ])('a %i px panel has %i column(s) and %f px side padding', (width, columns, padding) => {
    expect(gridColumns(width)).toEqual({ columns, padding });
  });

  it('places pages row by row and sizes the grid by rounded-up rows', () => {
    expect(gridSize(7, 2)).toEqual({ width: 272, height: 4 * 152 });
    expect(gridSize(7, 1)).toEqual({ width: 130, height: 7 * 152 });
    expect([1, 2, 3, 4].map((p) => cellPosition(p, 2))).toEqual([
      { left: 0, top: 0 },
      { left: 142, top: 0 },
      { left: 0, top: 152 },
      { left: 142, top: 152 },
    ]);
    expect(cellPosition(3, 1)).toEqual({ left: 0, top: 304 });
  });

  it.each([
    ['the top of a long grid', 0, 600, 2, 1000, { first: 1, last: 18 }],
    ['the middle of the 1000 pages', 152 * 250, 600, 2, 1000, { first: 493, last: 518 }],
    ['a scroll between rows', 152 * 250 + 76, 600, 2, 1000, { first: 493, last: 520 }],
    ['the end of an odd page count', 152 * 497, 600, 2, 999, { first: 987, last: 999 }],
    ['one column', 152 * 10, 304, 1, 100, { first: 7, last: 17 }],
    ['no pages yet', 0, 600, 2, 0, { first: 1, last: 0 }],
  ])('draws visible rows ± 4 at %s', (_, scrollTop, height, columns, pages, range) => {
    expect(drawnPages(scrollTop, height, columns, pages)).toEqual(range);
  });

  it('opens with the current row one row below the top', () => {
    expect(scrollTopFor(1, 2)).toBe(0);
    expect(scrollTopFor(4, 2)).toBe(0);
    expect(scrollTopFor(5, 2)).toBe(152);
    expect(scrollTopFor(11, 1)).toBe(1368);
  });
});
