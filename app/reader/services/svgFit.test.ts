// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { fitSvgImages, refitSvgOnResize, SVG_REFIT_DELAY_MS } from './svgFit.ts';

const SVG = 'http://www.w3.org/2000/svg';

function bookDocument(): Document {
  const doc = document.implementation.createHTMLDocument('section');
  doc.body.innerHTML = `<svg id="picture" xmlns="${SVG}"><image href="cover.png"/></svg><svg id="drawing" xmlns="${SVG}"><rect/></svg>`;
  return doc;
}

const fitted = (doc: Document) => {
  const svg = doc.getElementById('picture') as unknown as SVGSVGElement;
  return svg.style.maxWidth === '100%' && svg.getAttribute('preserveAspectRatio') === 'xMidYMid meet';
};

describe('SVG pictures', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('only an SVG with images is fitted, its images too', () => {
    const doc = bookDocument();
    fitSvgImages(doc);
    expect(fitted(doc)).toBe(true);
    expect(doc.querySelector('#picture image')!.getAttribute('preserveAspectRatio')).toBe('xMidYMid meet');
    expect((doc.getElementById('drawing') as unknown as SVGSVGElement).style.maxWidth).toBe('');
    expect(doc.getElementById('drawing')!.hasAttribute('preserveAspectRatio')).toBe(false);
  });

  test('the shown documents are fitted again 100 ms after the last container resize, and not after the stop', () => {
    const docs = [bookDocument(), bookDocument()];
    const view = Object.assign(new EventTarget(), { renderer: { getContents: () => docs.map((doc) => ({ doc })) } });
    const stop = refitSvgOnResize(view);
    const resize = () => view.dispatchEvent(new CustomEvent('container-resize', { detail: { width: 500 } }));

    resize();
    vi.advanceTimersByTime(SVG_REFIT_DELAY_MS - 10);
    resize();
    vi.advanceTimersByTime(SVG_REFIT_DELAY_MS - 10);
    expect(docs.some(fitted)).toBe(false);
    vi.advanceTimersByTime(10);
    expect(docs.every(fitted)).toBe(true);

    const later = bookDocument();
    docs.splice(0, docs.length, later);
    resize();
    stop();
    vi.advanceTimersByTime(SVG_REFIT_DELAY_MS * 2);
    resize();
    vi.advanceTimersByTime(SVG_REFIT_DELAY_MS * 2);
    expect(fitted(later)).toBe(false);
  });
});
