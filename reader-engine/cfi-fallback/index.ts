// Translated text is injected into shown documents as marked elements, so a
// CFI taken on one version of a document may miss on another. These find the
// nearest sensible position while leaving the injected nodes out.
import * as CFI from '../epubcfi/index.ts';

export interface CFIFilterConfig {
  attrName: string;
  attrValue: string;
  enabled: boolean;
}

const config: CFIFilterConfig = { attrName: 'data-translation', attrValue: 'yes', enabled: true };

export function setCFIFilterConfig(partial: Partial<CFIFilterConfig>): void {
  Object.assign(config, partial);
}

export function getCFIFilterConfig(): CFIFilterConfig {
  return { ...config };
}

const ELEMENT = 1;
const TEXT = 3;

export function isInTranslation(node: Node | null): boolean {
  for (let n = node; n; n = n.parentNode) {
    if (n.nodeType === ELEMENT && (n as Element).getAttribute(config.attrName) === config.attrValue) return true;
  }
  return false;
}

/** Leaves translation elements out of CFI numbering; undefined while disabled. */
export function translationFilter(): CFI.NodeFilterFn | undefined {
  if (!config.enabled) return undefined;
  return (node) =>
    node.nodeType === ELEMENT && (node as Element).getAttribute(config.attrName) === config.attrValue
      ? CFI.FILTER.REJECT
      : CFI.FILTER.ACCEPT;
}

const BLOCKS = new Set(['P', 'LI', 'BLOCKQUOTE', 'DD', 'DT', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'FIGCAPTION', 'DIV']);
const blank = (text: string | null) => !text || !text.trim();

function isBlock(el: Element): boolean {
  if (!BLOCKS.has(el.localName.toUpperCase())) return false;
  for (let c = el.firstChild; c; c = c.nextSibling) {
    if (c.nodeType === ELEMENT) return true;
    if (c.nodeType === TEXT && !blank(c.nodeValue)) return true;
  }
  return false;
}

export function blockOf(node: Node | null): Element | null {
  for (let n = node; n; n = n.parentNode) if (n.nodeType === ELEMENT && isBlock(n as Element)) return n as Element;
  return null;
}

function blockAfter(block: Element): Element | null {
  for (let s = block.nextElementSibling; s; s = s.nextElementSibling) if (isBlock(s) && !isInTranslation(s)) return s;
  // past the block's own subtree, in document order
  let n: Node | null = block;
  while (n && !n.nextSibling) n = n.parentNode;
  n = n?.nextSibling ?? null;
  const doc = block.ownerDocument;
  while (n) {
    if (n.nodeType === ELEMENT && isBlock(n as Element) && !isInTranslation(n)) return n as Element;
    n = nextInOrder(n, doc.documentElement);
  }
  return null;
}

function nextInOrder(node: Node, root: Node): Node | null {
  if (node.firstChild) return node.firstChild;
  for (let n: Node | null = node; n && n !== root; n = n.parentNode) if (n.nextSibling) return n.nextSibling;
  return null;
}

function textNodes(block: Element): Text[] {
  const out: Text[] = [];
  for (let n: Node | null = block.firstChild; n; ) {
    if (n.nodeType === TEXT && !isInTranslation(n)) out.push(n as Text);
    if (n.firstChild && !(n.nodeType === ELEMENT && isInTranslation(n))) n = n.firstChild;
    else {
      while (n && n !== block && !n.nextSibling) n = n.parentNode;
      n = n && n !== block ? n.nextSibling : null;
    }
  }
  return out;
}

const firstText = (block: Element, preferNonBlank: boolean) => {
  const all = textNodes(block);
  return (preferNonBlank ? all.find((t) => !blank(t.nodeValue)) : undefined) ?? all[0] ?? null;
};
const lastNonBlankText = (block: Element) => textNodes(block).findLast((t) => !blank(t.nodeValue)) ?? null;

// An element or text node that the whole path names in this document.
function exactPoint(doc: Document, path: CFI.Path, filter: CFI.NodeFilterFn): CFI.Point | null {
  const last = path.at(-1);
  if (!last) return null;
  const parent = path.length > 1 ? CFI.toElement(doc, path.slice(0, -1), filter) : doc.documentElement;
  if (!parent || parent.nodeType !== ELEMENT) return null;
  const slot = CFI.indexChildNodes(parent, filter)[last.index];
  if (!slot || typeof slot !== 'object') return null;
  if (!Array.isArray(slot)) return { node: slot, offset: 0 };
  return slot.length ? CFI.pointInRun(slot, last.offset ?? 0) : null;
}

const prefixBlock = (doc: Document, path: CFI.Path, filter?: CFI.NodeFilterFn) =>
  blockOf(CFI.resolvePrefix(doc, path, filter)?.node ?? null);

const before = (a: Node, b: Node) => !!(a.compareDocumentPosition(b) & 4);

function parsed(parts: string | CFI.CFI): CFI.CFI {
  return typeof parts === 'string' ? CFI.parse(parts) : parts;
}

/** For a document holding both the source and its translation. */
export function mixedTranslationFallback(doc: Document, parts: string | CFI.CFI): Range | null {
  const filter = translationFilter();
  if (!filter) return null;
  try {
    const [startPath, endPath] = CFI.sidePaths(parsed(parts));
    const start = exactPoint(doc, startPath, filter);
    const end = exactPoint(doc, endPath, filter);
    if (!start && !end) return null;
    const range = doc.createRange();
    if (start && end) {
      range.setStart(start.node, start.offset);
      range.setEnd(end.node, end.offset);
      return range;
    }
    if (start) {
      const block = prefixBlock(doc, endPath, filter) ?? blockOf(start.node);
      const text = block && lastNonBlankText(block);
      range.setStart(start.node, start.offset);
      if (text) range.setEnd(text, text.length);
      if (range.collapsed) range.setEnd(start.node, start.offset);
      return range;
    }
    const found = end!;
    const startBlock = prefixBlock(doc, startPath, filter);
    const next = startBlock && blockAfter(startBlock);
    const block = next ?? blockOf(found.node);
    const text = block && firstText(block, true);
    range.setEnd(found.node, found.offset);
    if (text) range.setStart(text, 0);
    if (range.collapsed) range.setStart(found.node, found.offset);
    return range;
  } catch (e) {
    console.warn('[cfi-br-fallback] mixed-translation fallback failed:', e);
    return null;
  }
}

/** For a document showing translations in place of the source text. */
export function allTranslationFallback(doc: Document, parts: string | CFI.CFI): Range | null {
  const filter = translationFilter();
  if (!filter) return null;
  try {
    const [startPath, endPath] = CFI.sidePaths(parsed(parts));
    const startBlock = prefixBlock(doc, startPath, filter);
    const endBlock = prefixBlock(doc, endPath, filter);
    let target: Element | null;
    if (!startBlock) target = endBlock;
    else if (startBlock === endBlock) target = startBlock;
    else {
      const next = blockAfter(startBlock);
      target = next && endBlock && before(endBlock, next) ? endBlock : (next ?? endBlock);
    }
    target ??= prefixBlock(doc, startPath) ?? prefixBlock(doc, endPath);
    const text = target && firstText(target, false);
    if (!text) return null;
    const range = doc.createRange();
    range.setStart(text, 0);
    range.collapse(true);
    return range;
  } catch (e) {
    console.warn('[cfi-br-fallback] all-translation fallback failed:', e);
    return null;
  }
}

/**
 * The anchor of a CFI inside a section document: strict first; only when that
 * throws, the mixed fallback; then the all-translation one.
 */
export function anchorWithFallbacks(doc: Document, parts: CFI.CFI, label: string): Range | null {
  let strict: Range | null | undefined;
  let threw = false;
  try {
    strict = CFI.toRange(doc, parts);
  } catch {
    threw = true;
  }
  if (strict) return strict;
  if (threw) {
    try {
      const mixed = mixedTranslationFallback(doc, parts);
      if (mixed) return mixed;
    } catch (e) {
      console.warn(`[mixed-translation-fallback] CFI ${label} threw:`, e);
    }
  }
  try {
    return allTranslationFallback(doc, parts);
  } catch (e) {
    console.warn(`[all-translation-fallback] CFI ${label} threw:`, e);
    return null;
  }
}
