import { describe, expect, test } from 'vitest';
import { anchoredTop } from './gridMetrics.ts';

// 3 columns, rows 100 apart; the view starts 30 into row 2, headed by "g".
const before = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'];
const STRIDE = 100;
const at = (after: string[], top = 230, old = before) => anchoredTop(old, after, 3, STRIDE, top);

describe('keeping the top item when the items change', () => {
  test.each([
    ['unchanged order keeps the offset', before, 230],
    ['two items removed above: the head moves up a row', ['c', 'd', 'e', 'f', 'g', 'h', 'i'], 130],
    ['three added in front: down a row', ['x', 'y', 'z', ...before], 330],
    ['the head gone: the next one of the old order', ['a', 'b', 'c', 'd', 'e', 'f', 'h', 'i'], 230],
    ['the head and all later gone: the nearest earlier', ['a', 'b', 'c', 'd', 'e'], 130],
    ['the head moved to the front', ['g', ...before.filter((k) => k !== 'g')], 30],
  ])('%s', (_label, after, top) => expect(at(after)).toBe(top));

  test.each([
    ['not scrolled into the grid', ['b', 'a'], 0],
    ['nothing of the old order left', ['q'], 230],
    ['the new list empty', [], 230],
  ])('leaves the scroll alone: %s', (_label, after, top) => expect(at(after, top)).toBeNull());
});
