// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { startsDrag } from './drag.ts';
import { bandOf, findParagraphTarget, readingAreaScroll, viewportFlags } from './reading-area.ts';
import { pageScale, stepZoom } from './zoom.ts';

describe('zoom', () => {
  test.each([
    ['wheel down at the minimum stays', 0.5, 100, 0.5],
    ['wheel up at 4.95 reaches the maximum', 4.95, -100, 5],
    ['wheel up at the maximum stays', 5, -1, 5],
    ['one step in', 1, -3, 1.1],
    ['one step out from between steps', 1.26, 40, 1.2],
  ])('%s', (_name, factor, deltaY, expected) => expect(stepZoom(factor, deltaY)).toBe(expected));

  const base = { viewWidth: 1032, viewHeight: 832, rightInset: 0, columns: 1, pageSize: { width: 500, height: 1000 }, factor: 1 } as const;
  test.each([
    ['fit-page: the height binds', { ...base, mode: 'fit-page' }, 0.8],
    ['fit-width: the width only', { ...base, mode: 'fit-width' }, 2],
    ['the factor multiplies', { ...base, mode: 'fit-width', factor: 1.5 }, 3],
    ['the right inset narrows', { ...base, mode: 'fit-width', rightInset: 500 }, 1],
    ['two columns share the width less a gap', { ...base, mode: 'fit-width', columns: 2 }, (1000 - 16) / 2 / 500],
  ] as const)('%s', (_name, input, expected) => expect(pageScale(input)).toBeCloseTo(expected, 10));
});

describe('reading area', () => {
  const H = 800; // in view: 48 … 734; reading area: 176 … 758
  test.each<[string, { top: number; bottom: number }, number, object]>([
    ['at the reading area top', { top: 200, bottom: 260 }, H, { inView: true, inReadingArea: true, centered: false, dir: 'before' }],
    ['just inside the tolerance', { top: 176, bottom: 758 }, H, { inView: true, inReadingArea: true, dir: 'after' }],
    ['above the area but in view', { top: 100, bottom: 140 }, H, { inView: true, inReadingArea: false }],
    ['above the view', { top: -100, bottom: 60 }, H, { inView: false, inReadingArea: false, dir: 'before' }],
    ['below the view', { top: 780, bottom: 900 }, H, { inView: false, inReadingArea: false, dir: 'after' }],
    ['centred within 8 px', { top: 380, bottom: 436 }, H, { centered: true, dir: 'after' }],
    ['9 px off centre', { top: 360, bottom: 422 }, H, { centered: false, dir: 'before' }],
    ['a low view: in view only at half its height', { top: 28, bottom: 32 }, 60, { inView: true, inReadingArea: false }],
    ['a low view: the area from its height less the tolerance', { top: 40, bottom: 80 }, 60, { inView: false, inReadingArea: true }],
  ])('%s', (_name, band, height, expected) => {
    expect(viewportFlags(band, height)).toMatchObject(expected);
  });

  test.each<[string, { top: number; bottom: number }, boolean, number]>([
    ['full: the band top goes to 200', { top: 650, bottom: 700 }, false, 450],
    ['full: under a pixel is no move', { top: 200.5, bottom: 300 }, false, 0],
    ['minimal: inside the area stays', { top: 180, bottom: 750 }, true, 0],
    ['minimal: above comes 40 px inside', { top: 100, bottom: 150 }, true, 100 - 216],
    ['minimal: below comes 40 px inside', { top: 700, bottom: 800 }, true, 800 - 718],
  ])('%s', (_name, band, minimal, expected) => {
    expect(readingAreaScroll(band, H, minimal)).toBeCloseTo(expected, 10);
  });

  test('the band spans every given box', () => {
    expect(bandOf([{ top: 30, bottom: 50 }, { top: 10, bottom: 20 }, { top: 40, bottom: 90 }])).toEqual({ top: 10, bottom: 90 });
  });

  const layer = (boxes: string) => {
    const doc = document.implementation.createHTMLDocument('');
    doc.body.innerHTML = `<div class="pdfParagraphLayer">${boxes}</div>`;
    return doc;
  };
  const p = (block: number, active = false, id = '') =>
    `<div id="${id || `p${block}${active ? 'a' : ''}`}" class="pdfParagraphBox${active ? ' pdfParagraphBoxActive' : ''}" data-block-index="${block}"></div>`;
  const c = (block: number, id: string) => `<div id="${id}" class="pdfCharacterBox pdfCharacterBoxActive" data-block-index="${block}"></div>`;

  test.each<[string, string, number | undefined, string | null, string[], boolean]>([
    ['the active character of the block first', p(1, true) + c(1, 'c1') + c(1, 'c2'), 1, 'c1', ['c1', 'c2'], true],
    ['any active character when the block has none', p(1, true) + c(2, 'c2'), 1, 'c2', ['c2'], true],
    ['else the active paragraph box of the block', p(1) + p(2, true, 'a') + p(2, true, 'b'), 2, 'a', ['a', 'b'], false],
    ['else any box of the block', p(1) + p(3, false, 'x') + p(3, false, 'y'), 3, 'x', ['x', 'y'], false],
    ['no block: any active paragraph box', p(1) + p(4, true), undefined, 'p4a', ['p4a'], false],
    ['nothing for the block', p(1), 7, null, [], false],
  ])('target: %s', (_name, boxes, block, element, band, isCharacter) => {
    const target = findParagraphTarget(layer(boxes), block);
    if (element === null) return expect(target).toBeNull();
    expect(target?.element.id).toBe(element);
    expect(target?.boxes.map((b) => b.id)).toEqual(band);
    expect(target?.isCharacter).toBe(isCharacter);
  });
});

describe('drag start', () => {
  const doc = document.implementation.createHTMLDocument('');
  doc.body.innerHTML =
    '<canvas id="canvas"></canvas><div class="textLayer" id="text"><span id="word">word</span><div class="endOfContent" id="end"></div></div>' +
    '<div class="annotationLayer"><a href="#x" id="link"><span id="inside">x</span></a></div><button id="button"></button>';
  test.each([
    ['the page picture', 'canvas', true],
    ['the text layer between words', 'text', true],
    ['the end of the text layer', 'end', true],
    ['a word of the text layer', 'word', false],
    ['inside a link', 'inside', false],
    ['a button', 'button', false],
  ])('%s: %s', (_name, id, expected) => expect(startsDrag(doc.getElementById(id))).toBe(expected));
});
