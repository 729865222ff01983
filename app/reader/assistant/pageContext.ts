// What a typed question without a selection is asked from: the text around
// the middle of the page shown, cut as the context of a selection is.
import { contextAround } from '../services/selectionPopup.ts';

/** The context of the page whose location range is given; empty when there is no text. */
export function pageContext(range: Range | null | undefined): string {
  const doc = range?.startContainer.ownerDocument;
  if (!range || !doc) return '';
  const common = range.commonAncestorContainer;
  const root = common.nodeType === Node.TEXT_NODE ? common.parentNode : common;
  if (!root) return '';
  const pieces: Text[] = [];
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (range.intersectsNode(node) && node.textContent?.trim()) pieces.push(node as Text);
  }
  const middle = pieces[Math.floor((pieces.length - 1) / 2)];
  if (!middle) return '';
  const piece = doc.createRange();
  piece.selectNodeContents(middle);
  const { before, after } = contextAround(piece);
  return before + piece.toString() + after;
}
