// Inline formatting carried through the service as "[[FMT_n]]" markers.
import { isSkippedElement, normalizeText } from './paragraphText.ts';

export interface FormatMarker {
  id: string;
  tag: string;
  attrs: [string, string][];
  lockedText: string;
  isVoid: boolean;
}

export interface MarkedText {
  markedText: string;
  formatMarkers: FormatMarker[];
  hasLiteralChild: boolean;
}

const VOID = new Set(['br', 'hr', 'wbr']);
const LOCKED = new Set(['code', 'kbd', 'samp']);
export const INLINE_TAGS = new Set([
  'a', 'abbr', 'b', 'bdi', 'bdo', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'i', 'ins', 'kbd', 'li', 'mark', 'ol', 'q', 's', 'samp',
  'small', 'span', 'strong', 'sub', 'sup', 'time', 'u', 'ul', 'var',
]);

const attrsOf = (el: Element): [string, string][] => [...el.attributes].map((a) => [a.name, a.value]);

export function markText(el: Element): MarkedText {
  const formatMarkers: FormatMarker[] = [];
  let hasLiteralChild = false;
  let out = '';
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3 || child.nodeType === 4) {
        out += child.nodeValue ?? '';
        continue;
      }
      if (child.nodeType !== 1) continue;
      const e = child as Element;
      const tag = e.localName.toLowerCase();
      if (e.getAttribute('data-translation') === 'yes') continue;
      if (VOID.has(tag)) {
        const id = String(formatMarkers.length + 1);
        formatMarkers.push({ id, tag, attrs: attrsOf(e), lockedText: '', isVoid: true });
        out += `[[FMT_${id}]][[/FMT_${id}]]`;
        continue;
      }
      if (isSkippedElement(e)) continue;
      if (!INLINE_TAGS.has(tag)) {
        walk(e);
        continue;
      }
      const id = String(formatMarkers.length + 1);
      const locked = LOCKED.has(tag);
      formatMarkers.push({ id, tag, attrs: attrsOf(e), lockedText: locked ? (e.textContent ?? '') : '', isVoid: false });
      out += `[[FMT_${id}]]`;
      if (locked) {
        hasLiteralChild = true;
        out += e.textContent ?? '';
      } else walk(e);
      out += `[[/FMT_${id}]]`;
    }
  };
  walk(el);
  return { markedText: normalizeText(out), formatMarkers, hasLiteralChild };
}

const MARKER = /\[\[(\/?)FMT_(\d+)\]\]/g;
const XHTML = 'http://www.w3.org/1999/xhtml';

function safeCreateElement(doc: Document, tag: string): Element {
  const known = INLINE_TAGS.has(tag) || VOID.has(tag);
  if (!known) console.warn('[book-translate] safeCreateElement fallback to span:', tag);
  const name = known ? tag : 'span';
  const ns = doc.documentElement?.namespaceURI ?? XHTML;
  return ns === XHTML ? doc.createElementNS(XHTML, name) : doc.createElement(name);
}

function copyAttrs(el: Element, attrs: [string, string][]): void {
  for (const [name, value] of attrs) {
    try {
      if (name === 'xmlns' || name.startsWith('xmlns:')) continue;
      el.setAttribute(name, value);
    } catch (error) {
      console.warn('[book-translate] copyAttrs setAttribute failed:', name, error);
    }
  }
}

export const stripMarkers = (text: string) => text.replace(MARKER, '');

/** The translation as a fragment of `doc`: text nodes, and elements only from the paragraph's own markers. */
export function restoreFormatMarkers(doc: Document, translation: string, markers: FormatMarker[]): DocumentFragment {
  const fragment = doc.createDocumentFragment();
  if (!translation) return fragment;
  try {
    const byId = new Map(markers.map((m) => [m.id, m]));
    const tokens = [...translation.matchAll(MARKER)];
    const closingAfter = (id: string, from: number) => tokens.findIndex((t, i) => i > from && t[1] === '/' && t[2] === id);
    const stack: { id: string; previous: Node }[] = [];
    let current: Node = fragment;
    const addText = (text: string) => {
      if (text) current.appendChild(doc.createTextNode(text));
    };
    let at = 0;
    for (let i = 0; i < tokens.length; i++) {
      const token = tokens[i]!;
      addText(translation.slice(at, token.index));
      at = token.index! + token[0].length;
      const id = token[2]!;
      if (token[1] === '/') {
        const open = stack.map((s) => s.id).lastIndexOf(id);
        if (open >= 0) {
          current = stack[open]!.previous;
          stack.length = open;
        }
        continue;
      }
      const marker = byId.get(id);
      if (!marker) continue;
      const el = safeCreateElement(doc, marker.tag);
      copyAttrs(el, marker.attrs);
      current.appendChild(el);
      const close = closingAfter(id, i);
      if (marker.isVoid || marker.lockedText) {
        if (marker.lockedText) el.textContent = marker.lockedText;
        if (close < 0) continue;
        // The void element's inner text stays beside it; locked text replaces whatever came back.
        if (marker.isVoid) addText(stripMarkers(translation.slice(at, tokens[close]!.index)));
        at = tokens[close]!.index! + tokens[close]![0].length;
        i = close;
        continue;
      }
      stack.push({ id, previous: current });
      current = el;
    }
    addText(translation.slice(at));
    return fragment;
  } catch (error) {
    console.warn('[book-translate] restoreFormatMarkers failed, fallback to plain text:', error);
    const plain = doc.createDocumentFragment();
    const text = stripMarkers(translation);
    if (text) plain.appendChild(doc.createTextNode(text));
    return plain;
  }
}
