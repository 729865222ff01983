import { describe, expect, it } from 'vitest';
import { placeWordPopup } from './placement.ts';

const anchor = (left: number, top: number, w = 200, h = 200) => ({ left, top, right: left + w, bottom: top + h });
const base = { width: 300, height: 300, viewportWidth: 1200, viewportHeight: 800 };

describe('word popup placement', () => {
  it.each([
    ['right of a popup below the selection', { anchor: anchor(100, 100), side: 'below' as const }, { left: 304, top: 100 }],
    ['left at the right edge, inside the viewport', { anchor: anchor(900, 100), side: 'below' as const }, { left: 596, top: 100 }],
    ['bottom-aligned above the selection when taller', { anchor: anchor(100, 300), side: 'above' as const }, { left: 304, top: 200 }],
    ['kept 76 px above the viewport bottom', { anchor: anchor(100, 600), side: 'below' as const }, { left: 304, top: 424 }],
    ['beside: right with 500 px to spare, centred', { anchor: anchor(100, 300), side: 'right' as const }, { left: 304, top: 250 }],
    ['beside: left without 500 px', { anchor: anchor(600, 10), side: 'left' as const }, { left: 296, top: 56 }],
  ])('%s', (_, p, expected) => {
    expect(placeWordPopup({ ...base, ...p })).toEqual(expected);
  });
});
