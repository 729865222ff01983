import { describe, expect, test } from 'vitest';
import { fractionAtPointer, pageNumberText, readingPercent, shownFraction, tocPathTo, tocRows, visibleRange } from './bars.ts';

test.each([
  [0.004, undefined, '1%'],
  [0, undefined, ''],
  [0.456, undefined, '45%'],
  [undefined, { current: 3, total: 10 }, '30%'],
  [0, { current: 0, total: 10 }, ''],
])('fraction %s with counters %j shows %j', (fraction, counter, text) => expect(readingPercent(fraction, counter)).toBe(text));

test('the footer counts locations, or sections for PDF; nothing without positive numbers', () => {
  const progress = { section: { current: 4, total: 9 }, pageinfo: { current: 10, next: 11, total: 50 } } as never;
  expect(pageNumberText(progress, 'EPUB')).toBe('12 / 50');
  expect(pageNumberText(progress, 'PDF')).toBe('5 / 9');
  expect(pageNumberText({ pageinfo: { current: 0, total: 0 } } as never, 'EPUB')).toBe('');
});

describe('the contents tree', () => {
  const toc = [
    { label: 'A', href: 'a', subitems: [{ label: 'A1', href: 'a1', subitems: [{ label: 'A1x', href: 'a1x' }] }] },
    { label: 'B', href: 'b' },
  ];
  test('rows follow the expanded keys, with depth, position and sibling count', () => {
    expect(tocRows(toc, new Set()).map((r) => r.key)).toEqual(['0', '1']);
    const rows = tocRows(toc, new Set(['0', '0.0']));
    expect(rows.map((r) => [r.key, r.depth, r.position, r.siblings])).toEqual([
      ['0', 0, 1, 2],
      ['0.0', 1, 1, 1],
      ['0.0.0', 2, 1, 1],
      ['1', 0, 2, 2],
    ]);
    expect(tocPathTo(toc, 'a1x')).toEqual(['0', '0.0', '0.0.0']);
  });

  test('a virtual list draws the visible rows and 8 more on each side', () => {
    expect(visibleRange(0, 370, 37, 2000)).toEqual([0, 18]);
    expect(visibleRange(37 * 1000, 370, 37, 2000)).toEqual([992, 1018]);
    expect(visibleRange(37 * 1995, 370, 37, 2000)).toEqual([1987, 2000]);
  });
});

test('the progress bar goes where the pointer is and follows the book once it is near', () => {
  expect([fractionAtPointer(150, 100, 200), fractionAtPointer(50, 100, 200), fractionAtPointer(400, 100, 200), fractionAtPointer(5, 0, 0)]).toEqual([0.25, 0, 1, 0]);
  expect(shownFraction(null, 0.3)).toBe(0.3);
  expect(shownFraction(0.6, 0.3)).toBe(0.6);
  expect(shownFraction(0.6, 0.59)).toBe(0.59);
});
