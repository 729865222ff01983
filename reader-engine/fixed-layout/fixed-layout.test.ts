// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { pageSize } from './page-size.ts';
import { isPortrait, parseZoom, spreadScale } from './scale.ts';
import { buildSpreads, keepShown, type Spread } from './spreads.ts';

afterEach(() => vi.restoreAllMocks());

const sections = (...spreads: (string | undefined)[]) => spreads.map((pageSpread) => ({ pageSpread }));

describe('spreads', () => {
  test.each<[string, (string | undefined)[], { rtl?: boolean; spread?: string; scrolled?: boolean }, Spread[]]>([
    ['ltr pairs left with right', ['left', 'right', 'left', 'right'], {}, [{ left: 0, right: 1 }, { left: 2, right: 3 }]],
    ['ltr opens on the right', ['right', 'left', 'right'], {}, [{ right: 0 }, { left: 1, right: 2 }]],
    ['ltr left after left starts anew', ['left', 'left', 'right'], {}, [{ left: 0 }, { left: 1, right: 2 }]],
    ['rtl pairs right with left', ['right', 'left', 'right', 'left'], { rtl: true }, [{ right: 0, left: 1 }, { right: 2, left: 3 }]],
    ['rtl opens on the left', ['left', 'right', 'left'], { rtl: true }, [{ left: 0 }, { right: 1, left: 2 }]],
    ['center stands alone', ['left', 'center', 'right', 'left'], {}, [{ left: 0 }, { center: 1 }, { right: 2 }, { left: 3 }]],
    ['unset ltr: right first, then left and right', [undefined, undefined, undefined, undefined], {}, [{ right: 0 }, { left: 1, right: 2 }, { left: 3 }]],
    ['unset rtl: mirrored', [undefined, undefined, undefined], { rtl: true }, [{ left: 0 }, { right: 1, left: 2 }]],
    ['unset fills the free side of an explicit left', ['left', undefined], {}, [{ left: 0, right: 1 }]],
    ['spread none centres every page', ['left', 'right', undefined], { spread: 'none' }, [{ center: 0 }, { center: 1 }, { center: 2 }]],
    ['scrolled flow centres every page', ['left', 'right'], { scrolled: true, spread: 'landscape' }, [{ center: 0 }, { center: 1 }]],
  ])('%s', (_name, given, options, expected) => {
    expect(buildSpreads(sections(...given), { rtl: false, scrolled: false, ...options })).toEqual(expected);
  });

  test.each<[string, boolean, number, { index: number; side: string }]>([
    ['into scrolled flow the shown section becomes its own spread', true, 3, { index: 3, side: 'center' }],
    ['back into paginated flow the spread that holds it', false, 3, { index: 2, side: 'left' }],
    ['a right side keeps its side', false, 4, { index: 2, side: 'right' }],
    ['nothing shown yet clamps to the first section', true, -1, { index: 0, side: 'center' }],
    ['past the end clamps to the last section', true, 9, { index: 5, side: 'center' }],
  ])('flow switch: %s', (_name, scrolled, shown, expected) => {
    const book = sections(undefined, undefined, undefined, undefined, undefined, undefined);
    // Paginated: [r0] [l1 r2] [l3 r4] [l5]
    const spreads = buildSpreads(book, { rtl: false, scrolled });
    expect(keepShown(spreads, shown, book.length)).toEqual(expected);
  });
});

describe('scale', () => {
  const view = { width: 1000, height: 960 }; // 800 px of height to fit into
  const page = { width: 500, height: 400 };
  const tall = { width: 400, height: 1000 };
  test.each<[string, Parameters<typeof spreadScale>[1], ReturnType<typeof parseZoom>, number]>([
    ['fit-page, one page, width bound', [page], 'fit-page', 2],
    ['fit-page, one page, height bound', [tall], 'fit-page', 0.8],
    ['fit-page, spread: the gap and the taller side', [page, tall], 'fit-page', 0.8],
    ['fit-page, wide spread', [page, page], 'fit-page', (1000 - 16) / 1000],
    ['fit-width, one page', [tall], 'fit-width', 2.5],
    ['fit-width, spread', [page, tall], 'fit-width', (1000 - 16) / 900],
    ['a number multiplies fit-page', [tall], 1.5, 1.2],
  ])('%s', (_name, pages, zoom, expected) => {
    expect(spreadScale(view, pages, zoom)).toBeCloseTo(expected, 10);
  });

  test('a view lower than the reserve still scales by a positive height', () => {
    expect(spreadScale({ width: 1000, height: 100 }, [page], 'fit-page')).toBeCloseTo(1 / 400, 10);
  });

  test.each([
    ['fit-width', 'fit-width'],
    ['2', 2],
    ['nonsense', 'fit-page'],
    [null, 'fit-page'],
    ['-1', 'fit-page'],
  ] as const)('zoom %s reads as %s', (value, expected) => expect(parseZoom(value)).toBe(expected));

  test.each([
    [undefined, 600, 900, true],
    ['landscape', 600, 900, true],
    ['both', 600, 900, false],
    ['portrait', 600, 900, false],
    ['auto', 900, 600, false],
  ] as const)('spread %s in %i × %i is portrait: %s', (spread, width, height, expected) => {
    expect(isPortrait(spread, width, height)).toBe(expected);
  });
});

describe('page size', () => {
  const doc = (markup: string, type: DOMParserSupportedType = 'text/html') => new DOMParser().parseFromString(markup, type);
  test.each<[string, Document, unknown, { width: number; height: number }]>([
    ['an SVG root: its viewBox', doc('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 500"/>', 'image/svg+xml'), 'width=1, height=1', { width: 300, height: 500 }],
    ['a wrapped SVG page: its viewBox', doc('<html><body><svg viewBox="0,0,320,480"></svg></body></html>'), null, { width: 320, height: 480 }],
    ['the viewport meta before the default', doc('<head><meta name="viewport" content="width=600, height=800"></head><p>x</p><p>y</p>'), 'width=1, height=1', { width: 600, height: 800 }],
    ['the default viewport as text', doc('<p>x</p>'), 'width=640,height=960', { width: 640, height: 960 }],
    ['the default viewport as a record', doc('<p>x</p>'), { width: 700, height: 900 }, { width: 700, height: 900 }],
    ['a broken viewport meta falls through', doc('<meta name="viewport" content="width=device-width"><p>x</p>'), { width: '700', height: 900 }, { width: 700, height: 900 }],
  ])('%s', (_name, d, viewport, expected) => {
    expect(pageSize(d, viewport)).toEqual(expected);
  });

  test('nothing to go by: 1000 × 2000 with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(pageSize(doc('<p>no viewport</p><p>no image</p>'), undefined)).toEqual({ width: 1000, height: 2000 });
    expect(warn).toHaveBeenCalledWith('Missing viewport properties');
  });
});
