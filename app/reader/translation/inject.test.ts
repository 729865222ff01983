// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { BookTranslation } from '@/core/appService';
import * as CFI from '@/reader-engine/epubcfi';
import { translationFilter } from '@/reader-engine/cfi-fallback';
import { isSanitizedMarkup, sanitizeBookMarkup } from '@/reader-engine/sanitize';
import type { Book, Section } from '@/reader-engine/model';
import { injectContent, installSectionTranslationInjection, type InjectionState } from './inject.ts';

const XHTML_PAGE = `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p id="one">First <em>line</em>.</p><p>Second line.</p><table><tr><td>cell</td></tr></table></body></html>`;
const HTML_PAGE = `<!DOCTYPE html><html><head><title>t</title></head><body><p id="one">First <em>line</em>.</p><p>Second line.</p></body></html>`;

function cfiOf(doc: Document, selector: string): string {
  const range = doc.createRange();
  range.selectNodeContents(doc.querySelector(selector)!);
  return CFI.fromRange(range, translationFilter());
}

const keyOf = (_index: number, el: Element) => {
  const range = el.ownerDocument.createRange();
  range.selectNodeContents(el);
  return CFI.fromRange(range, translationFilter());
};

function state(translations: Record<string, string>, index = 0): InjectionState {
  const record: BookTranslation = {
    hash: `h-${Math.random()}`,
    books: [],
    createTime: 0,
    updateTime: 0,
    translations: Object.fromEntries(Object.entries(translations).map(([cfi, html]) => [cfi, { segmentId: 's', originalText: '', createTime: 0, updateTime: 0, translation: { fr: html } }])),
  };
  return {
    active: true,
    target: 'fr',
    hash: record.hash,
    index,
    resolve: (cfi) => ({ index: 0, anchor: (doc) => CFI.toRange(doc, cfi, translationFilter()) }),
    readRecord: async () => record,
  };
}

describe('section injection', () => {
  it.each([
    ['XHTML', XHTML_PAGE, 'application/xhtml+xml', false],
    ['HTML', HTML_PAGE, 'text/html', false],
    ['XHTML found by key', XHTML_PAGE, 'application/xhtml+xml', true],
    ['HTML found by key', HTML_PAGE, 'text/html', true],
  ] as const)('%s: stored translations go in once, pass the sanitiser and leave body CFIs where they were', async (_, page, type, keyed) => {
    const clean = sanitizeBookMarkup(page, type).markup;
    const before = new DOMParser().parseFromString(clean, type);
    const first = cfiOf(before, '#one');
    const second = cfiOf(before, 'p:nth-of-type(2)');
    const s = state({ [first]: 'Première <em>ligne</em>.', [second]: '<script>alert(1)</script>Deuxième <b onclick="x()">ligne</b>.' });
    if (keyed) s.cfiOf = keyOf;
    const out = await injectContent(clean, s);
    expect(isSanitizedMarkup(out)).toBe(true);
    const after = new DOMParser().parseFromString(out, type);
    const one = after.querySelector('#one')!;
    expect(one.querySelectorAll('br[data-translation="yes"]').length).toBe(1);
    const wrapper = one.querySelector('span[data-translation="yes"]')!;
    expect([wrapper.getAttribute('lang'), wrapper.getAttribute('dir'), wrapper.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ?? wrapper.getAttribute('xml:lang'), wrapper.textContent]).toEqual(['fr', 'ltr', 'fr', 'Première ligne.']);
    expect(after.querySelector('script')).toBeNull();
    expect(after.querySelector('[onclick]')).toBeNull();
    expect([cfiOf(after, '#one'), cfiOf(after, 'p:nth-of-type(2)')]).toEqual([first, second]);
    expect(await injectContent(out, s)).toBe(out);
  });

  it.each([false, true])('a malformed stored translation loses only its own paragraph (keys: %s)', async (keyed) => {
    const clean = sanitizeBookMarkup(XHTML_PAGE, 'application/xhtml+xml').markup;
    const before = new DOMParser().parseFromString(clean, 'application/xhtml+xml');
    const s = state({ [cfiOf(before, '#one')]: 'Une <em>ligne', [cfiOf(before, 'p:nth-of-type(2)')]: 'Deuxième.' });
    if (keyed) s.cfiOf = keyOf;
    const after = new DOMParser().parseFromString(await injectContent(clean, s), 'application/xhtml+xml');
    expect(after.querySelector('#one [data-translation]')).toBeNull();
    expect(after.querySelector('p:nth-of-type(2) span[data-translation="yes"]')?.textContent).toBe('Deuxième.');
  });

  it('leaves a section without stored translations, or while inactive, as it was', async () => {
    const clean = sanitizeBookMarkup(XHTML_PAGE, 'application/xhtml+xml').markup;
    expect(await injectContent(clean, state({}))).toBe(clean);
    expect(await injectContent(clean, { ...state({ '/4/2,/1:0,/3:1': 'x' }), active: false })).toBe(clean);
  });

  it('wraps a section loader once and follows the latest state', async () => {
    const clean = sanitizeBookMarkup(XHTML_PAGE, 'application/xhtml+xml').markup;
    const doc = new DOMParser().parseFromString(clean, 'application/xhtml+xml');
    const section: Section = { id: 'c1', size: 1, load: () => 'blob:x', loadContent: () => clean };
    const book = { sections: [section] } as unknown as Book;
    const s = state({ [cfiOf(doc, '#one')]: 'Une' });
    installSectionTranslationInjection(book, { ...s, active: false });
    const wrapped = section.loadContent;
    installSectionTranslationInjection(book, s);
    expect(section.loadContent).toBe(wrapped);
    expect(String(await section.loadContent!())).toContain('data-translation="yes"');
    installSectionTranslationInjection(book, { ...s, active: false });
    expect(await section.loadContent!()).toBe(clean);
  });

  it('a section loaded by address comes back as UTF-8 markup of its own type', async () => {
    // Latin-1 in its declaration: the frame would read the re-encoded text wrongly without the charset.
    const page = XHTML_PAGE.replace('encoding="UTF-8"', 'encoding="ISO-8859-1"').replace('Second line.', 'Seconde ligne, très.');
    const clean = sanitizeBookMarkup(page, 'application/xhtml+xml').markup;
    const doc = new DOMParser().parseFromString(clean, 'application/xhtml+xml');
    const original = URL.createObjectURL(new Blob([clean], { type: 'application/xhtml+xml;charset=utf-8' }));
    const section: Section = { id: 'c1', size: 1, load: () => original };
    const blobs: Blob[] = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob: Blob) => (blobs.push(blob), create(blob));
    try {
      installSectionTranslationInjection({ sections: [section] } as unknown as Book, state({ [cfiOf(doc, '#one')]: 'Une ligne' }));
      const url = await section.load();
      expect(url).not.toBe(original);
      expect(blobs.at(-1)!.type).toBe('application/xhtml+xml;charset=utf-8');
      const text = await (await fetch(url as string)).text();
      expect(text).toContain('Seconde ligne, très.');
      expect(text).toContain('Une ligne');
    } finally {
      URL.createObjectURL = create;
    }
  });
});
