// A section document's walked text with its text nodes, kept per document
// until the document changes, so a sentence is found in a large section by
// string search and a binary search instead of a walk of the whole body.
import { locate, walkSectionText, type TextPiece } from '../text/walk.ts';

export class SectionTextIndex {
  readonly text: string;
  private readonly pieces: TextPiece[];
  private readonly byNode = new Map<Text, TextPiece>();

  constructor(readonly doc: Document) {
    const walked = walkSectionText(doc);
    this.text = walked.text;
    this.pieces = walked.pieces;
    for (const piece of this.pieces) this.byNode.set(piece.node, piece);
  }

  private locate(offset: number, preferEnd: boolean): { node: Text; offset: number } | null {
    return locate(this.pieces, offset, preferEnd);
  }

  rangeAt(offset: number, length: number): Range | null {
    if (!this.pieces.length || offset < 0 || offset > this.text.length) return null;
    const from = this.locate(offset, false);
    const to = this.locate(Math.min(this.text.length, offset + Math.max(0, length)), true);
    if (!from || !to) return null;
    const range = this.doc.createRange();
    range.setStart(from.node, from.offset);
    range.setEnd(to.node, to.offset);
    if (range.collapsed && (from.node !== to.node || from.offset !== to.offset)) range.setEnd(from.node, from.offset);
    return range;
  }

  /** The walked-text offset of a DOM boundary inside a text node; -1 elsewhere. */
  offsetOf(node: Node, offset: number): number {
    const piece = node.nodeType === 3 ? this.byNode.get(node as Text) : undefined;
    return piece ? piece.start + offset : -1;
  }

  /** Every text node the range touches, clipped to the range. */
  textNodesOf(range: Range): Array<{ node: Text; start: number; end: number }> {
    const out: Array<{ node: Text; start: number; end: number }> = [];
    const from = this.offsetOf(range.startContainer, range.startOffset);
    const to = this.offsetOf(range.endContainer, range.endOffset);
    if (from < 0 || to < 0) return out;
    for (const piece of this.pieces) {
      const size = piece.node.nodeValue?.length ?? 0;
      if (piece.start + size <= from) continue;
      if (piece.start >= to) break;
      const start = Math.max(0, from - piece.start);
      const end = Math.min(size, to - piece.start);
      if (end > start) out.push({ node: piece.node, start, end });
    }
    return out;
  }
}

const indexes = new WeakMap<Document, SectionTextIndex>();
const watched = new WeakSet<Document>();

/** The document's index; inserted translations or other edits make a new one. */
export function sectionTextIndex(doc: Document): SectionTextIndex {
  let index = indexes.get(doc);
  if (index) return index;
  index = new SectionTextIndex(doc);
  indexes.set(doc, index);
  const Observer = doc.defaultView?.MutationObserver ?? globalThis.MutationObserver;
  if (Observer && !watched.has(doc) && doc.documentElement) {
    watched.add(doc);
    new Observer(() => indexes.delete(doc)).observe(doc.documentElement, { childList: true, subtree: true, characterData: true });
  }
  return index;
}
