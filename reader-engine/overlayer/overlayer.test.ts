// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Overlayer, splitRange, type OverlayRect } from './index.ts';

// jsdom has no layout: each block says where its text is, `data-rect="left top right bottom"`.
function stubRects(): void {
  Range.prototype.getClientRects = function (this: Range) {
    const el = (this.startContainer.nodeType === Node.TEXT_NODE ? this.startContainer.parentElement : (this.startContainer as Element))!;
    const holder = el.closest('[data-rect]');
    const [left, top, right, bottom] = (holder?.getAttribute('data-rect') ?? '0 0 0 0').split(' ').map(Number) as number[];
    const rect = { left, top, right, bottom, width: right! - left!, height: bottom! - top!, x: left, y: top };
    return [rect] as unknown as DOMRectList;
  };
}

function section(body: string): Document {
  document.body.innerHTML = body;
  return document;
}

function rangeOver(doc: Document, from: string, to: string): Range {
  const range = doc.createRange();
  range.setStart(doc.getElementById(from)!.firstChild!, 1);
  range.setEnd(doc.getElementById(to)!.firstChild!, 2);
  return range;
}

const texts = (pieces: Range[]) => pieces.map((piece) => piece.toString());
const box = (left: number, top: number, right: number, bottom: number): OverlayRect => ({ left, top, right, bottom, width: right - left, height: bottom - top });

describe('splitting a range into block pieces', () => {
  test.each([
    ['two paragraphs', '<p id="a">alpha</p><p id="b">bravo</p>', 'a', 'b', ['lpha', 'br']],
    ['paragraphs nested in a div split by the paragraph', '<div><p id="a">alpha</p><div><p id="b">bravo</p></div></div>', 'a', 'b', ['lpha', 'br']],
    ['inline elements only', '<span id="a">alpha</span> <em id="b">bravo</em>', 'a', 'b', ['lpha br']],
    ['inside one paragraph', '<p id="a">alpha <b id="b">bravo</b></p>', 'a', 'b', ['lpha br']],
    ['an empty block between', '<p id="a">alpha</p><div> </div><p id="b">bravo</p>', 'a', 'b', ['lpha', 'br']],
    ['list items and headings', '<h2 id="a">head</h2><ul><li id="b">item</li></ul>', 'a', 'b', ['ead', 'it']],
  ])('%s', (_name, body, from, to, expected) => {
    const doc = section(body);
    expect(texts(splitRange(rangeOver(doc, from, to)))).toEqual(expected);
  });
});

describe('Overlayer', () => {
  beforeEach(stubRects);
  afterEach(() => vi.restoreAllMocks());

  const BODY = '<p id="a" data-rect="0 0 100 20">alpha</p><p id="b" data-rect="0 40 100 60">bravo</p><p id="c" data-rect="0 80 100 100">charlie</p>';

  test('hit-testing answers the newest drawing first, with half-open rects', () => {
    const doc = section(BODY);
    const overlayer = new Overlayer(doc);
    const older = rangeOver(doc, 'a', 'b');
    const newer = rangeOver(doc, 'b', 'c');
    overlayer.add('older', older, Overlayer.highlight);
    overlayer.add('newer', newer, Overlayer.underline);
    expect(overlayer.hitTest({ x: 10, y: 45 })).toEqual(['newer', newer, false]);
    expect(overlayer.hitTest({ x: 10, y: 5 })).toEqual(['older', older, false]);
    expect(overlayer.hitTest({ x: 0, y: 0 })[0]).toBe('older');
    expect(overlayer.hitTest({ x: 100, y: 5 })).toEqual([]);
    expect(overlayer.hitTest({ x: 10, y: 20 })).toEqual([]);
    expect(overlayer.hitTest({ x: 10, y: 30 })).toEqual([]); // the gap between the paragraphs

    // Re-adding a key replaces that drawing and makes it the newest.
    overlayer.add('older', () => rangeOver(doc, 'b', 'c'), Overlayer.highlight);
    expect(overlayer.element.children).toHaveLength(2);
    expect(overlayer.hitTest({ x: 10, y: 45 })[0]).toBe('older');
    overlayer.remove('older');
    expect(overlayer.hitTest({ x: 10, y: 45 })[0]).toBe('newer');
    expect(overlayer.element.children).toHaveLength(1);
  });

  test('badges go on top and answer the badge flag; other drawings go below', () => {
    const doc = section(BODY);
    const overlayer = new Overlayer(doc);
    overlayer.add('note', rangeOver(doc, 'b', 'b'), Overlayer.highlight, { tailBadge: true });
    overlayer.add('mark', rangeOver(doc, 'a', 'a'), Overlayer.outline);
    overlayer.add('search', rangeOver(doc, 'c', 'c'), Overlayer.outline);
    const order = [...overlayer.element.children].map((g) => (g.querySelector('path') ? 'note' : g.querySelector('rect')!.getAttribute('y')));
    expect(order).toEqual(['80', '0', 'note']);
    // The badge hangs off the top right corner of the last rect: x 100 to 116, y 24 to 40.
    expect(overlayer.hitTest({ x: 108, y: 30 })).toEqual(['note', expect.any(Object), true]);
    expect(overlayer.hitTest({ x: 50, y: 50 })).toEqual(['note', expect.any(Object), false]);
    expect(overlayer.hitTest({ x: 116, y: 30 })).toEqual([]);
  });

  test('redraw measures again after a layout change, keeping keys and order', () => {
    const doc = section(BODY);
    const overlayer = new Overlayer(doc);
    overlayer.add('a', rangeOver(doc, 'a', 'a'), Overlayer.highlight);
    overlayer.add('b', rangeOver(doc, 'b', 'b'), Overlayer.highlight);
    doc.getElementById('a')!.setAttribute('data-rect', '200 0 300 20');
    overlayer.redraw();
    expect(overlayer.hitTest({ x: 10, y: 5 })).toEqual([]);
    expect(overlayer.hitTest({ x: 250, y: 5 })[0]).toBe('a');
    expect([...overlayer.element.querySelectorAll('rect')].map((r) => r.getAttribute('x'))).toEqual(['0', '200']);
  });

  test('queued drawings reach the layer together at the end of the task, in order, measured before any of them', async () => {
    const doc = section(BODY);
    const overlayer = new Overlayer(doc);
    const layer = overlayer.element;
    const measured = vi.spyOn(Range.prototype, 'getClientRects');
    overlayer.queue('a', rangeOver(doc, 'a', 'a'), Overlayer.highlight);
    overlayer.queue('b', rangeOver(doc, 'b', 'b'), Overlayer.highlight);
    overlayer.queue('a', rangeOver(doc, 'c', 'c'), Overlayer.highlight);
    expect(measured).toHaveBeenCalledTimes(3);
    expect(layer.childElementCount).toBe(0);
    await Promise.resolve();
    expect([...layer.querySelectorAll('rect')].map((r) => r.getAttribute('y'))).toEqual(['80', '40']);
    expect(overlayer.hitTest({ x: 10, y: 85 })[0]).toBe('a');
    // a plain change applies what is queued first
    overlayer.queue('c', rangeOver(doc, 'a', 'a'), Overlayer.highlight);
    overlayer.remove('b');
    expect([...layer.querySelectorAll('rect')].map((r) => r.getAttribute('y'))).toEqual(['0', '80']);
  });

  test.each([
    ['WebKit', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 2],
    ['Chromium', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36', 1],
  ])('on %s rects are scaled by the body zoom %d', (_name, userAgent, scale) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
    const computed = window.getComputedStyle;
    vi.spyOn(window, 'getComputedStyle').mockImplementation((el) => {
      const style = computed(el);
      return el === document.body ? ({ getPropertyValue: (name: string) => (name === 'zoom' ? '2' : style.getPropertyValue(name)) } as CSSStyleDeclaration) : style;
    });
    const doc = section(BODY);
    const overlayer = new Overlayer(doc);
    overlayer.add('a', rangeOver(doc, 'b', 'b'), Overlayer.highlight);
    const rect = overlayer.element.querySelector('rect')!;
    expect(['x', 'y', 'width', 'height'].map((n) => Number(rect.getAttribute(n)))).toEqual([0, 40 * scale, 100 * scale, 20 * scale]);
    expect(overlayer.hitTest({ x: 50, y: 40 * scale + 1 })[0]).toBe('a');
  });

  test('drawing functions follow their options and writing mode', () => {
    const rects = [box(10, 10, 60, 30)];
    const attrs = (el: Element) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
    expect(attrs(Overlayer.underline(rects, { width: 3 }).firstElementChild!)).toMatchObject({ x: '10', y: '27', width: '50', height: '3' });
    expect(attrs(Overlayer.underline(rects, { writingMode: 'vertical-rl' }).firstElementChild!)).toMatchObject({ x: '58', width: '2', height: '20' });
    expect(Overlayer.underline(rects, { dashed: true }).getAttribute('stroke-dasharray')).toBe('4 4');
    expect(attrs(Overlayer.strikethrough(rects).firstElementChild!)).toMatchObject({ y: '19', height: '2' });
    expect(attrs(Overlayer.outline(rects, { padding: 2 }).firstElementChild!)).toMatchObject({ x: '8', width: '54', rx: '3' });
    const highlight = Overlayer.highlight(rects, {});
    expect(highlight.getAttribute('fill')).toBe('red');
    expect(Overlayer.highlight(rects, { opacity: 0.5 }).style.opacity).toBe('0.5');
    // Amplitude 3 for width 2: round(50 / 3 / 1.5) = 11 segments.
    expect(Overlayer.squiggly(rects).querySelector('polyline')!.getAttribute('points')!.split(' ')).toHaveLength(12);
    expect(Overlayer.tailBadge([]).children).toHaveLength(0);
    expect(Overlayer.copyImage(rects, { src: 'blob:x' }).querySelector('image')!.getAttribute('href')).toBe('blob:x');
  });
});
