// The paragraphs of a rendered section that whole-book translation reads.
import { markText, type FormatMarker } from './markers.ts';
import { isFootnoteMarkerText, isRetryButton, paragraphText, segmentIdOf } from './paragraphText.ts';

export const PARAGRAPH_LIMIT = 5000;
const PRELOAD_BLOCKS = 200;
const PRELOAD_MIN_WORDS = 20;
const PRELOAD_WORDS = 400;

const BLOCKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'dialog', 'dd', 'div', 'dl', 'dt', 'fieldset', 'figcaption', 'figure',
  'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section',
  'table', 'ul', 'separator', 'a',
]);
const LEAF_BLOCKS = new Set([...BLOCKS, 'td', 'th', 'caption'].filter((t) => !['a', 'table', 'tbody', 'thead', 'tfoot', 'tr'].includes(t)));
const CELLS = new Set(['td', 'th', 'caption']);

export interface TranslationParagraph {
  element: Element;
  segmentId: string;
  tag: string;
  html: string;
  text: string;
  markedText: string;
  formatMarkers: FormatMarker[];
  hasLiteralChild: boolean;
  cfi: string;
  sectionIndex: number;
  contentLength: number;
  isValidParagraph: boolean;
  isFullyInsidePageRange: boolean;
  hasInsertedTranslation: boolean;
  textIndent: string;
  isPreload: boolean;
}

const tagOf = (el: Element) => el.localName.toLowerCase();

function hasOwnText(el: Element): boolean {
  for (const n of el.childNodes) if ((n.nodeType === 3 || n.nodeType === 4) && n.nodeValue?.trim()) return true;
  return false;
}

function excluded(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (e.getAttribute('data-translation') === 'yes' || e.getAttribute('translate') === 'no') return true;
  }
  if (tagOf(el) === 'code') return true;
  const kids = [...el.children];
  return !hasOwnText(el) && kids.length > 0 && kids.every((k) => tagOf(k) === 'code' || tagOf(k) === 'pre');
}

export function isLeafBlock(el: Element): boolean {
  const tag = tagOf(el);
  if (!LEAF_BLOCKS.has(tag) || excluded(el)) return false;
  if (CELLS.has(tag) || hasOwnText(el)) return true;
  return ![...el.querySelectorAll('*')].some((d) => LEAF_BLOCKS.has(tagOf(d)));
}

export function leafBlocks(doc: Document): Element[] {
  const body = doc.body ?? doc.documentElement;
  return [...body.querySelectorAll('*')].filter(isLeafBlock);
}

export function hasInsertedTranslation(el: Element): boolean {
  return !!el.querySelector('[data-translation="yes"], [data-translation-retry="yes"]');
}

function blockAround(node: Node, set: Set<string>): Element | null {
  for (let el = node.nodeType === 1 ? (node as Element) : node.parentElement; el; el = el.parentElement) if (set.has(tagOf(el))) return el;
  return null;
}

/** The range widened to whole blocks; the range itself when that fails. */
export function widenRange(range: Range): Range {
  try {
    const wide = range.cloneRange();
    const start = blockAround(range.startContainer, BLOCKS);
    const end = blockAround(range.endContainer, BLOCKS);
    if (start) wide.setStartBefore(start.firstChild ?? start);
    if (end) wide.setEndAfter(end.lastChild ?? end);
    return wide;
  } catch (error) {
    console.warn('[book-translate] paragraphs: completing failed, using the original range:', error);
    return range;
  }
}

function contentsRange(el: Element): Range {
  const r = el.ownerDocument.createRange();
  r.selectNodeContents(el);
  return r;
}

function insideRange(el: Element, range: Range): boolean {
  const r = contentsRange(el);
  return range.compareBoundaryPoints(Range.START_TO_START, r) <= 0 && range.compareBoundaryPoints(Range.END_TO_END, r) >= 0;
}

function textIndentOf(el: Element): string {
  const inline = (el as HTMLElement).style?.textIndent;
  if (inline && parseFloat(inline) !== 0) return inline;
  const computed = el.ownerDocument.defaultView?.getComputedStyle(el).textIndent ?? '';
  return computed && parseFloat(computed) !== 0 ? computed : '';
}

export interface ParagraphContext {
  sectionIndex: number;
  cfiOf(el: Element): string;
  /** Leaf blocks with text, for block indices; computed once per document. */
  blocks: Element[];
}

export function toParagraph(el: Element, ctx: ParagraphContext, range: Range | null, isPreload: boolean, fallbackIndex: number): TranslationParagraph | null {
  const text = paragraphText(el);
  if (!text) return null;
  const at = ctx.blocks.indexOf(el);
  let cfi = '';
  try {
    cfi = ctx.cfiOf(el);
  } catch (error) {
    console.warn('[book-translate] the paragraph CFI could not be made:', error);
  }
  const marked = markText(el);
  const html = el.outerHTML.replace(/\sxmlns="http:\/\/www\.w3\.org\/1999\/xhtml"/, '');
  return {
    element: el,
    segmentId: segmentIdOf(ctx.sectionIndex, at >= 0 ? at : fallbackIndex, el.getAttribute('id')),
    tag: tagOf(el),
    html,
    text,
    ...marked,
    cfi,
    sectionIndex: ctx.sectionIndex,
    contentLength: text.length,
    isValidParagraph: text.length <= PARAGRAPH_LIMIT,
    isFullyInsidePageRange: range ? insideRange(el, range) : false,
    hasInsertedTranslation: hasInsertedTranslation(el),
    textIndent: textIndentOf(el),
    isPreload,
  };
}

export function documentBlocks(doc: Document): Element[] {
  return leafBlocks(doc).filter((el) => paragraphText(el));
}

/** The paragraphs the visible range touches, in document order. */
export function collectVisible(range: Range, ctx: ParagraphContext, scrolled = false): TranslationParagraph[] {
  let wide = widenRange(range);
  if (scrolled) wide = extendScrolled(wide);
  const picked: Element[] = [];
  // Blocks without text would be dropped below and never hide a nested block.
  for (const el of ctx.blocks) {
    if (!wide.intersectsNode(el)) continue;
    if (picked.some((p) => p.contains(el) && hasOwnText(p))) continue;
    picked.push(el);
  }
  if (picked.length === 0) {
    const holder = blockAround(range.commonAncestorContainer, LEAF_BLOCKS);
    if (holder) picked.push(holder);
  }
  return picked.map((el, i) => toParagraph(el, ctx, range, false, i)).filter((p): p is TranslationParagraph => !!p);
}

function extendScrolled(range: Range): Range {
  try {
    const blocks = leafBlocks(range.startContainer.ownerDocument!);
    const endBlock = blockAround(range.endContainer, LEAF_BLOCKS);
    const at = endBlock ? blocks.indexOf(endBlock) : -1;
    const next = blocks[at + 1];
    if (at < 0 || !next) return range;
    const wide = range.cloneRange();
    const last = (next.textContent ?? '').trim().length < 100 && blocks[at + 2] ? blocks[at + 2]! : next;
    wide.setEndAfter(last);
    return wide;
  } catch (error) {
    console.warn('[book-translate] paragraphs: appending in scroll mode failed:', error);
    return range;
  }
}

/** Paragraphs after the page, up to about as many words as the page shows. */
export function collectPreload(range: Range, visible: TranslationParagraph[], ctx: ParagraphContext, countWords: (text: string) => number): TranslationParagraph[] {
  try {
    const doc = range.startContainer.ownerDocument!;
    const blocks = leafBlocks(doc);
    let tail = blockAround(range.endContainer, LEAF_BLOCKS);
    if (!tail || !blocks.includes(tail)) {
      const lastText = visible.at(-1)?.text ?? '';
      tail =
        [...blocks].reverse().find((b) => paragraphText(b) === lastText) ??
        [...blocks].reverse().find((b) => lastText && (paragraphText(b).includes(lastText) || lastText.includes(paragraphText(b)))) ??
        null;
    }
    if (!tail) return [];
    const seen = visible.reduce((n, p) => n + countWords(p.text), 0);
    const target = seen < PRELOAD_MIN_WORDS ? PRELOAD_WORDS : seen;
    const out: TranslationParagraph[] = [];
    let words = 0;
    let walked = 0;
    for (const el of blocks.slice(blocks.indexOf(tail) + 1)) {
      if (++walked > PRELOAD_BLOCKS || words >= target) break;
      if (hasInsertedTranslation(el) || visible.some((v) => v.element === el)) continue;
      const p = toParagraph(el, ctx, null, true, walked);
      if (!p) continue;
      out.push(p);
      words += countWords(p.text);
    }
    return out;
  } catch (error) {
    console.warn('[book-translate] collecting the preloaded paragraphs failed:', error);
    return [];
  }
}

const SKIP_FIRST = new Set(['script', 'style', 'noscript', 'template', 'metadata', 'nav', 'sup']);

/** Whether a paragraph is worth a request. */
export function isCandidate(p: TranslationParagraph): boolean {
  if (!p.cfi || !p.html || p.hasInsertedTranslation) return false;
  const el = p.element;
  const tag = tagOf(el);
  if (SKIP_FIRST.has(tag) || el.getAttribute('translate') === 'no' || el.getAttribute('data-translation') === 'yes' || tag === 'code') return false;
  if (el.classList?.contains('epub-translation') || hasInsertedTranslation(el) || excluded(el)) return false;
  if (isFootnoteMarkerText(p.text)) return false;
  const bare = p.text.replace(/[\p{P}\p{S}\s]/gu, '');
  return bare.length > 0 && !isRetryButton(el);
}
