// Namespaces and small XML helpers shared by the EPUB reader's parts.
import { checkMarkup, type MarkupMode } from '../sanitize/index.ts';

export const NS = {
  CONTAINER: 'urn:oasis:names:tc:opendocument:xmlns:container',
  OPF: 'http://www.idpf.org/2007/opf',
  DC: 'http://purl.org/dc/elements/1.1/',
  XHTML: 'http://www.w3.org/1999/xhtml',
  EPUB: 'http://www.idpf.org/2007/ops',
  NCX: 'http://www.daisy.org/z3986/2005/ncx/',
  SMIL: 'http://www.w3.org/ns/SMIL',
  XLINK: 'http://www.w3.org/1999/xlink',
  SVG: 'http://www.w3.org/2000/svg',
  ENC: 'http://www.w3.org/2001/04/xmlenc#',
} as const;

export const MIME = {
  XHTML: 'application/xhtml+xml',
  HTML: 'text/html',
  SVG: 'image/svg+xml',
  CSS: 'text/css',
  NCX: 'application/x-dtbncx+xml',
  SMIL: 'application/smil+xml',
  OPF: 'application/oebps-package+xml',
} as const;

/** Refuses book text that would hold the parser (entity declarations, runaway nesting). */
export function checkText(text: string, mode: MarkupMode, name: string): void {
  checkMarkup(text, mode, (problem) => new Error(`Invalid EPUB: ${name} ${problem}`));
}

export function parseXML(text: string, name: string): Document {
  checkText(text, 'xml', name);
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  const error = doc.getElementsByTagNameNS('*', 'parsererror')[0];
  if (error) throw new Error(`XML parsing error: ${name}\n${error.textContent ?? ''}`);
  return doc;
}

// Walked by sibling links: jsdom's live collections are slow to copy, which
// shows in packages with thousands of items.
export function elementChildren(parent: Element | null | undefined): Element[] {
  const out: Element[] = [];
  for (let c = parent?.firstElementChild ?? null; c; c = c.nextElementSibling) out.push(c);
  return out;
}

/** Element children named `name`, whatever namespace or prefix the book used. */
export const childrenNamed = (parent: Element | null | undefined, name: string): Element[] =>
  elementChildren(parent).filter((c) => c.localName === name);

export const childNamed = (parent: Element | null | undefined, name: string): Element | null =>
  childrenNamed(parent, name)[0] ?? null;

export function descendantsNamed(root: Document | Element, name: string): Element[] {
  const out: Element[] = [];
  const top = root.nodeType === 9 ? (root as Document).documentElement : (root as Element);
  if (!top) return out;
  const stack: Element[] = root === top ? elementChildren(top).reverse() : [top];
  while (stack.length) {
    const el = stack.pop()!;
    if (el.localName === name) out.push(el);
    for (let c = el.lastElementChild; c; c = c.previousElementSibling) stack.push(c);
  }
  return out;
}

/** Whitespace collapsed, as labels and metadata are shown. */
export const normalize = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

// Prefixed attributes (opf:role, epub:type) are read by local name, so books
// that declare the prefix oddly or not at all still work.
export function attr(el: Element, name: string): string | null {
  if (el.hasAttribute(name)) return el.getAttribute(name);
  for (const a of Array.from(el.attributes)) if (a.localName === name || a.name.endsWith(`:${name}`)) return a.value;
  return null;
}

export const words = (value: string | null | undefined) => (value ?? '').split(/\s+/).filter(Boolean);
