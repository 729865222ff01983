import tinycolor from 'tinycolor2';
import { describe, expect, test } from 'vitest';
import { analogous, desaturate, lighten, parseHex, toHex, triad } from './colour.ts';

// Every 15th step of each channel, greys and near-blacks included: where a
// rounding or a cut-off percentage differs, some hex here comes out apart.
const grid: string[] = [];
for (let r = 0; r <= 255; r += 15) for (let g = 0; g <= 255; g += 15) for (let b = 0; b <= 255; b += 15) grid.push(toHex({ r, g, b }));

// The steps the palettes take, each beside the one it stands in for.
const cases: Array<[string, (hex: string) => string, (hex: string) => string]> = [
  ['lighten 30', (c) => toHex(lighten(parseHex(c), 30)), (c) => tinycolor(c).lighten(30).toHexString()],
  ['darken 12', (c) => toHex(lighten(parseHex(c), -12)), (c) => tinycolor(c).darken(12).toHexString()],
  ['lighten 15, desaturate 20', (c) => toHex(desaturate(lighten(parseHex(c), 15), 20)), (c) => tinycolor(c).lighten(15).desaturate(20).toHexString()],
  ['darken 20, desaturate 20', (c) => toHex(desaturate(lighten(parseHex(c), -20), 20)), (c) => tinycolor(c).darken(20).desaturate(20).toHexString()],
  ['analogous', (c) => toHex(analogous(parseHex(c))), (c) => tinycolor(c).analogous()[1]!.toHexString()],
  ['triad', (c) => toHex(triad(parseHex(c))), (c) => tinycolor(c).triad()[1]!.toHexString()],
];

describe('colour steps', () => {
  test.each(cases)('%s gives the same hex as the palettes were made with', (_, ours, reference) => {
    const apart = grid.filter((hex) => ours(hex) !== reference(hex));
    expect(apart).toEqual([]);
  });

  test('reads short and long hex, either case', () => {
    expect(parseHex('#6B79FB')).toEqual({ r: 0x6b, g: 0x79, b: 0xfb });
    expect(toHex(parseHex('#abc'))).toBe('#aabbcc');
  });
});
