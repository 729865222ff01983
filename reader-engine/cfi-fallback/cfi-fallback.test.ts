// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import * as CFI from '../epubcfi/index.ts';
import {
  allTranslationFallback,
  anchorWithFallbacks,
  getCFIFilterConfig,
  mixedTranslationFallback,
  setCFIFilterConfig,
  translationFilter,
} from './index.ts';

const doc = (body: string) =>
  new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>${body}</body></html>`, 'application/xhtml+xml');

const T = (text: string) => `<span data-translation="yes">${text}</span>`;

// The source: three paragraphs. CFIs are taken on it with the filter.
const SOURCE = '<p>alpha one</p><p>beta two</p><p>gamma three</p>';

function cfiOn(d: Document, p: number, offset: number, endP?: number, endOffset?: number): string {
  const range = d.createRange();
  range.setStart(d.querySelectorAll('p')[p]!.firstChild!, offset);
  if (endP != null) range.setEnd(d.querySelectorAll('p')[endP]!.firstChild!, endOffset!);
  return CFI.fromRange(range, translationFilter());
}

const text = (r: Range | null) => r && [r.startContainer.nodeValue, r.startOffset, r.endContainer.nodeValue, r.endOffset];

afterEach(() => setCFIFilterConfig({ enabled: true }));

describe('filter settings', () => {
  test('default to data-translation="yes" and merge changes', () => {
    expect(getCFIFilterConfig()).toEqual({ attrName: 'data-translation', attrValue: 'yes', enabled: true });
    setCFIFilterConfig({ attrValue: 'y' });
    expect(getCFIFilterConfig()).toEqual({ attrName: 'data-translation', attrValue: 'y', enabled: true });
    setCFIFilterConfig({ attrValue: 'yes' });
  });
});

describe('mixed-translation fallback', () => {
  test('both ends found: the range between them, translations left out of the numbering', () => {
    const cfi = cfiOn(doc(SOURCE), 0, 2, 2, 5);
    const mixed = doc(`<p>alpha one</p>${T('un')}<p>beta two</p>${T('deux')}<p>gamma three</p>`);
    expect(text(mixedTranslationFallback(mixed, cfi))).toEqual(['alpha one', 2, 'gamma three', 5]);
  });

  test('only the start found: ends at the last non-blank text of the block the end reaches', () => {
    // the end names a position inside the div that this version lacks
    const d = doc(`<p>alpha one</p><p>beta two</p><div><p>gamma three</p> </div>`);
    const r = mixedTranslationFallback(d, 'epubcfi(/4,/2/1:2,/6/4/1:3)');
    expect(text(r)).toEqual(['alpha one', 2, 'gamma three', 11]);
  });

  test('only the end found: starts at the first text of the block after the start block', () => {
    const d = doc(SOURCE);
    const r = mixedTranslationFallback(d, 'epubcfi(/4,/2/5:1,/6/1:3)');
    expect(text(r)).toEqual(['beta two', 0, 'gamma three', 3]);
  });

  test('a text offset is clamped and nothing found answers null', () => {
    const d = doc(SOURCE);
    expect(text(mixedTranslationFallback(d, 'epubcfi(/4/2/1:99)'))).toEqual(['alpha one', 9, 'alpha one', 9]);
    expect(mixedTranslationFallback(d, 'epubcfi(/4/20/1:0)')).toBeNull();
  });

  test('a failure is logged and answers null', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(mixedTranslationFallback(doc(SOURCE), 'epubcfi(/4/x)')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[cfi-br-fallback] mixed-translation fallback failed:', expect.any(Error));
    warn.mockRestore();
  });
});

describe('all-translation fallback', () => {
  // the source text replaced by translations; each block keeps a marker text
  const translated = () => doc(`<p>${T('un')}<b>1</b></p><p>${T('deux')}<b>2</b></p><p>${T('trois')}<b>3</b></p>`);

  test('a point goes to offset 0 of the first untranslated text of its block', () => {
    const r = allTranslationFallback(translated(), cfiOn(doc(SOURCE), 1, 4));
    expect(r?.collapsed).toBe(true);
    expect(text(r)).toEqual(['2', 0, '2', 0]);
  });

  test.each([
    ['the block after the start block', 0, 2, '2'],
    ['the end block when it comes first', 1, 1, '2'],
  ])('a range across blocks goes to %s', (_, startP, endP, expected) => {
    const cfi = `epubcfi(/4,/${2 * (startP + 1)}/1:1,/${2 * (endP + 1)}/1:2)`;
    expect(text(allTranslationFallback(translated(), cfi))?.[0]).toBe(expected);
  });

  test('a block holding only translated text answers null', () => {
    expect(allTranslationFallback(doc(`<p>${T('un')}</p>`), 'epubcfi(/4/2/1:3)')).toBeNull();
  });

  test('a failure is logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(allTranslationFallback(doc(SOURCE), 'epubcfi(/4,/2)')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[cfi-br-fallback] all-translation fallback failed:', expect.any(Error));
    warn.mockRestore();
  });
});

describe('anchoring with fallbacks', () => {
  test('a CFI that resolves strictly is used as is', () => {
    const d = doc(SOURCE);
    expect(text(anchorWithFallbacks(d, CFI.parse('epubcfi(/4/4/1:3)'), 'x'))).toEqual(['beta two', 3, 'beta two', 3]);
  });

  test('an unresolvable point lands on the first untranslated text of its prefix block', () => {
    const d = doc(`<p>alpha one</p><p>${T('deux')}<i>kept</i></p>`);
    expect(text(anchorWithFallbacks(d, CFI.parse('epubcfi(/4/4/7:3)'), 'x'))).toEqual(['kept', 0, 'kept', 0]);
  });

  test('with the filter disabled both fallbacks answer null and nothing anchors', () => {
    setCFIFilterConfig({ enabled: false });
    const d = doc(`<p>${T('un')}<i>kept</i></p>`);
    expect(mixedTranslationFallback(d, 'epubcfi(/4/2/1:0)')).toBeNull();
    expect(allTranslationFallback(d, 'epubcfi(/4/2/1:0)')).toBeNull();
    expect(anchorWithFallbacks(d, CFI.parse('epubcfi(/4/2/9:0)'), 'x')).toBeNull();
  });
});
