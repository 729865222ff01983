// Text of a document (or of a range) as a flat list of node texts, with a way
// back from list positions to DOM ranges; search and speech marks work on it.

export type MakeRange = (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => Range;
export type NodeFilterFn = (node: Node) => number;
export type TextConsumer<T> = (strs: string[], makeRange: MakeRange) => Iterable<T>;

const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;
// NodeFilter's values, so the walker also runs where the global is missing.
const FILTER_ACCEPT = 1;
const FILTER_REJECT = 2;
const FILTER_SKIP = 3;
const SHOW_ELEMENT = 0x1;
const SHOW_TEXT = 0x4;
const SHOW_CDATA_SECTION = 0x8;

function isRange(x: Document | Range): x is Range {
  return 'commonAncestorContainer' in x;
}

/** The nodes whose texts the walker hands over, in order. */
export function collectTextNodes(target: Document | Range, filter?: NodeFilterFn): Node[] {
  const range = isRange(target) ? target : null;
  const doc = range ? (range.startContainer.ownerDocument ?? (range.startContainer as Document)) : (target as Document);
  const root = range ? range.commonAncestorContainer : (doc.body ?? doc.documentElement);
  if (!root) return [];
  const accept = (node: Node): number => {
    const own = filter?.(node);
    if (own !== undefined && own !== FILTER_ACCEPT) return own;
    if (node.nodeType === ELEMENT) {
      const name = (node as Element).localName.toLowerCase();
      return name === 'script' || name === 'style' ? FILTER_REJECT : FILTER_SKIP;
    }
    if (range && !range.intersectsNode(node)) return FILTER_REJECT;
    return FILTER_ACCEPT;
  };
  const nodes: Node[] = [];
  // The root itself is never visited by a tree walker; a range inside one text node has it as root.
  if (root.nodeType === TEXT || root.nodeType === CDATA) {
    if (accept(root) === FILTER_ACCEPT) nodes.push(root);
    return nodes;
  }
  const walker = doc.createTreeWalker(root, SHOW_ELEMENT | SHOW_TEXT | SHOW_CDATA_SECTION, { acceptNode: accept });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  return nodes;
}

/**
 * Hands the consumer the texts of the text nodes under a document's body (or
 * touched by a range), skipping script and style, and yields what it yields.
 */
export function* textWalker<T>(target: Document | Range, consumer: TextConsumer<T>, filter?: NodeFilterFn): Generator<T> {
  const nodes = collectTextNodes(target, filter);
  const strs = nodes.map((node) => node.nodeValue ?? '');
  const doc = nodes[0]?.ownerDocument;
  const makeRange: MakeRange = (startIndex, startOffset, endIndex, endOffset) => {
    const range = doc!.createRange();
    range.setStart(nodes[startIndex]!, startOffset);
    range.setEnd(nodes[endIndex]!, endOffset);
    return range;
  };
  yield* consumer(strs, makeRange);
}

export interface TextPosition {
  startNode: Node;
  startNodeOffset: number;
  node: Node;
  offset: number;
  parentElement: Element | null;
}

/**
 * Where the characters [start, start + length) of a range's text begin and
 * end, in the text nodes the range covers; null for a bad span or one that
 * runs past the range.
 */
export function textPositionInRange(range: Range, start: number, length: number): TextPosition | null {
  if (!Number.isSafeInteger(start) || start < 0 || !Number.isSafeInteger(length) || length <= 0) return null;
  const end = start + length;
  let before = 0;
  let found: { node: Node; offset: number } | null = null;
  for (const node of collectTextNodes(range)) {
    const text = node.nodeValue ?? '';
    const from = node === range.startContainer ? range.startOffset : 0;
    const to = node === range.endContainer ? range.endOffset : text.length;
    const count = Math.max(0, to - from);
    // The start goes to the node that holds its character, the end to the node that holds the last one.
    if (!found && start < before + count) found = { node, offset: from + start - before };
    if (found && end <= before + count) {
      return {
        startNode: found.node,
        startNodeOffset: found.offset,
        node,
        offset: from + end - before,
        parentElement: found.node.parentElement,
      };
    }
    before += count;
  }
  return null;
}
