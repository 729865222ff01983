// The paragraph, offsets and language of a selection in a book document.
import type { SelectionText } from './selectionText.ts';

const BLOCKS = new Set(['P', 'LI', 'BLOCKQUOTE', 'DIV', 'SECTION', 'ARTICLE', 'TD', 'TH', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

function elementOf(node: Node): Element | null {
  return node.nodeType === 1 ? (node as Element) : node.parentElement;
}

function blockOf(node: Node): Element | null {
  for (let el = elementOf(node); el; el = el.parentElement) if (BLOCKS.has(el.tagName.toUpperCase())) return el;
  return node.ownerDocument?.body ?? null;
}

function textBetween(doc: Document, from: [Node, number], to: [Node, number]): string {
  const r = doc.createRange();
  r.setStart(from[0], from[1]);
  r.setEnd(to[0], to[1]);
  return r.toString();
}

function langOf(node: Node): string | undefined {
  for (let el = elementOf(node); el; el = el.parentElement) {
    const lang = el.getAttribute('lang') || el.getAttribute('xml:lang') || el.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang');
    if (lang) return lang;
  }
  return undefined;
}

export function extractSelection(range: Range): SelectionText {
  const doc = range.startContainer.ownerDocument!;
  const selected = range.toString();
  const startBlock = blockOf(range.startContainer);
  const endBlock = blockOf(range.endContainer);
  const elementLang = langOf(range.startContainer);
  if (!startBlock || !endBlock) return { paragraph: selected.trim(), selected, elementLang };
  if (startBlock !== endBlock) {
    const before = textBetween(doc, [startBlock, 0], [range.startContainer, range.startOffset]).replace(/^\s+/, '');
    const after = textBetween(doc, [range.endContainer, range.endOffset], [endBlock, endBlock.childNodes.length]).replace(/\s+$/, '');
    return { paragraph: before + selected + after, start: before.length, end: before.length + selected.length, selected, elementLang };
  }
  const whole = startBlock.textContent ?? '';
  const lead = whole.length - whole.replace(/^\s+/, '').length;
  const paragraph = whole.trim();
  const start = textBetween(doc, [startBlock, 0], [range.startContainer, range.startOffset]).length - lead;
  const end = start + selected.length;
  if (start < 0 || paragraph.slice(start, end) !== selected) return { paragraph, selected, elementLang };
  return { paragraph, start, end, selected, elementLang };
}
