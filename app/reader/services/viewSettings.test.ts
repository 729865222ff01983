import { describe, expect, test } from 'vitest';
import { contentGeometry, effectiveViewSettings, normalizeViewSettings, rendererAttributes, rendererGapPercent, restyleKindOf } from './viewSettings.ts';

describe('gap normalisation', () => {
  test.each([
    ['a stored 35 loads as 20', { gapPercentSingle: 35 }, 20],
    ['a negative gap loads as 0', { gapPercentSingle: -3 }, 0],
    ['a missing gap takes the legacy gapPercent', { gapPercent: 9 }, 9],
    ['a legacy 40 is limited too', { gapPercent: 40 }, 20],
    ['nothing stored gives 5', {}, 5],
    ['a text is no number', { gapPercentSingle: '12' }, 5],
  ])('%s', (_, stored, single) => {
    const view = normalizeViewSettings(stored as Record<string, unknown>);
    expect(view.gapPercentSingle).toBe(single);
  });

  test('each mode keeps its own gap and the vertical margin is limited', () => {
    const view = normalizeViewSettings({ gapPercentScroll: 2, gapPercentDouble: 8, gapPercent: 11, verticalMarginPercent: 50 });
    expect(view).toMatchObject({ gapPercentScroll: 2, gapPercentDouble: 8, gapPercentSingle: 11, verticalMarginPercent: 20 });
    expect(normalizeViewSettings({ verticalMarginPercent: Number.NaN }).verticalMarginPercent).toBe(5);
  });
});

describe('renderer geometry', () => {
  test('two pages at 8 % give the renderer 5 % and 3 % padding on each side', () => {
    const view = { scrolled: false, maxColumnCount: 2, gapPercentDouble: 8 };
    expect(rendererGapPercent(view)).toBe(5);
    expect(contentGeometry(view, 1000)).toEqual({ gapPx: 80, sidePaddingPx: 30, sidePaddingPercent: 3 });
  });

  test.each([
    ['single page shrinks the gap to its share of the page', { maxColumnCount: 1, gapPercentSingle: 10 }, 10 / 1.1, 0],
    ['scrolling keeps its gap', { scrolled: true, gapPercentScroll: 12 }, 12, 0],
    ['two pages at 4 % need no padding', { maxColumnCount: 2, gapPercentDouble: 4 }, 4, 0],
  ])('%s', (_, view, gap, padding) => {
    expect(rendererGapPercent(view)).toBeCloseTo(gap);
    expect(contentGeometry(view, 1000).sidePaddingPx).toBe(padding);
  });

  test('attributes: auto inline size only for paginated columns, fit-page zoom at 100', () => {
    expect(rendererAttributes({ maxColumnCount: 2, zoomLevel: 100 }, true)).toMatchObject({ 'max-inline-size': 'auto', zoom: 'fit-page', flow: 'paginated' });
    expect(rendererAttributes({ scrolled: true, maxColumnCount: 2, zoomLevel: 150 }, true)).toMatchObject({ 'max-inline-size': '9999px', zoom: '1.5', flow: 'scrolled' });
    expect(rendererAttributes({ animated: true }, false)).toMatchObject({ animated: '', zoom: null });
  });
});

test('a PDF takes its mode from the PDF settings and always zoom 100', () => {
  const view = effectiveViewSettings({
    globalViewSettings: { scrolled: false, maxColumnCount: 2, zoomLevel: 180 },
    globalPdfViewSettings: { scrolled: true, maxColumnCount: 1 },
    bookViewSettings: { scrolled: false },
    bookPdfViewSettings: { scrolled: false, maxColumnCount: 2 },
    isGlobal: false,
    isPDF: true,
  });
  expect(view).toMatchObject({ scrolled: false, maxColumnCount: 2, zoomLevel: 100 });
});

test.each([
  [{ gapPercentSingle: 3 }, 'gap'],
  [{ gapPercentSingle: 3, scrolled: true }, 'layout'],
  [{ lineHeight: 2 }, 'styles'],
])('a change of %j restyles as %s', (change, kind) => expect(restyleKindOf(change)).toBe(kind));
