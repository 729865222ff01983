// The text of a book paragraph as whole-book translation reads it.
const SKIPPED_TAGS = new Set(['script', 'style', 'noscript', 'template', 'metadata', 'img', 'sup']);

const FOOTNOTE_TEXT = /^[\s\d()[\]{}【】（）]+$/;

/** Text such as "[12]" or "(3)": a digit, a bracket and nothing else. */
export function isFootnoteMarkerText(text: string): boolean {
  return /\d/.test(text) && /[()[\]{}【】（）]/.test(text) && FOOTNOTE_TEXT.test(text);
}

export const isRetryButton = (el: Element) => el.getAttribute('data-translation-retry') === 'yes';

export function isFootnoteMarker(el: Element): boolean {
  const type = `${el.getAttribute('epub:type') ?? ''} ${el.getAttributeNS('http://www.idpf.org/2007/ops', 'type') ?? ''} ${el.getAttribute('role') ?? ''}`;
  if (/\bnoteref\b/.test(type)) return true;
  return el.children.length === 0 && isFootnoteMarkerText(el.textContent ?? '');
}

/** Whether an element's text stays out of the paragraph's text. */
export function isSkippedElement(el: Element): boolean {
  return SKIPPED_TAGS.has(el.localName.toLowerCase()) || isRetryButton(el) || isFootnoteMarker(el);
}

export function normalizeText(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/\u00a0/g, ' ')
    .replace(/[^\S\n]+/g, ' ')
    .replace(/ *\n */g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** The element's text without skipped elements, `br` read as a line break. */
export function paragraphText(el: Element): string {
  let out = '';
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3 || child.nodeType === 4) out += child.nodeValue ?? '';
      else if (child.nodeType === 1) {
        const e = child as Element;
        if (e.localName.toLowerCase() === 'br') out += '\n';
        else if (e.getAttribute('data-translation') === 'yes') continue;
        else if (!isSkippedElement(e)) walk(e);
      }
    }
  };
  walk(el);
  return normalizeText(out);
}

const RTL = new Set(['ar', 'he', 'iw', 'fa', 'ur', 'ps', 'sd', 'yi', 'ji', 'ku', 'ckb', 'dv', 'arc', 'syr', 'nqo', 'sam', 'mnd', 'man', 'prs', 'ug']);

export function directionOf(language: string): 'rtl' | 'ltr' {
  return RTL.has(language.toLowerCase().split(/[-_]/)[0]!) ? 'rtl' : 'ltr';
}

/** The stored snippet of an original: whole up to 10 graphemes, else 10 + "..." + 10. */
export function snippetOf(text: string, language?: string): string {
  const trimmed = text.trim();
  let parts: string[];
  try {
    const seg = new Intl.Segmenter(language || undefined, { granularity: 'grapheme' });
    parts = [...seg.segment(trimmed)].map((s) => s.segment);
  } catch {
    try {
      parts = [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(trimmed)].map((s) => s.segment);
    } catch {
      parts = [...trimmed];
    }
  }
  return parts.length <= 10 ? trimmed : `${parts.slice(0, 10).join('')}...${parts.slice(-10).join('')}`;
}

/** "section-<n>-block-<m>[-<id>]" with each part slugged. */
export function segmentIdOf(sectionIndex: number, blockIndex: number, id?: string | null): string {
  const base = `section-${sectionIndex >= 0 ? sectionIndex : 0}-block-${blockIndex}`;
  return id ? `${slug(base)}-${slug(id)}` : slug(base);
}

export function slug(value: string): string {
  const cut = value.split(/[?#]/, 1)[0]!.replace(/\.[A-Za-z0-9]+$/, '');
  const s = cut.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '').toLowerCase();
  return s || 'section';
}
