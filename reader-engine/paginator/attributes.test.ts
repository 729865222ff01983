import { describe, expect, test } from 'vitest';
import { gapFraction, marginPercent, maxColumnCount, maxInlineSize, pixels } from './attributes.ts';

describe('paginator attributes', () => {
  test.each([
    [null, null],
    ['abc', 5],
    ['', 5],
    ['50', 20],
    ['-3', 0],
    ['12.5', 12.5],
    ['8%', 8],
  ])('margin-percent %j gives %j', (value, percent) => {
    expect(marginPercent(value)).toBe(percent);
  });

  test.each([
    [null, 1000, 2, 720],
    ['500px', 1000, 2, 500],
    ['auto', 1001, 2, 501],
    [' auto ', 900, 1, 900],
    ['auto', 0, 2, 1],
    ['wide', 1000, 2, 720],
  ])('max-inline-size %j over %d px and %d columns is %d px', (value, width, columns, size) => {
    expect(maxInlineSize(value, width, columns)).toBe(size);
  });

  test.each([
    [null, 2],
    ['1', 1],
    ['3', 3],
    ['0', 2],
    ['many', 2],
  ])('max-column-count %j is %d', (value, count) => {
    expect(maxColumnCount(value)).toBe(count);
  });

  test('gap and margin fall back to their defaults on nonsense', () => {
    expect(gapFraction(null)).toBe(0.07);
    expect(gapFraction('10%')).toBe(0.1);
    expect(gapFraction('x')).toBe(0.07);
    expect(pixels('30px', 48)).toBe(30);
    expect(pixels('-1', 48)).toBe(48);
  });
});
