// The plain text read aloud from a section document. Extraction, the skip
// rules and the highlight's offsets all count characters by this one walk,
// so an offset means the same text everywhere.

/** Ends every section's text, so the voice pauses and the cache sees the section end. */
export const SECTION_TERMINATOR = '. \n\n\n';

/** A sentence ending in a full stop and three line breaks closes its section. */
export function endsSection(text: string): boolean {
  const body = text.trimEnd();
  if (!body.endsWith('.')) return false;
  let breaks = 0;
  for (let i = body.length; i < text.length; i++) if (text[i] === '\n') breaks++;
  return breaks >= 3;
}

const BLOCKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'dialog', 'dd', 'div', 'dl', 'dt', 'fieldset',
  'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr',
  'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'table', 'ul', 'separator', 'a',
]);
const UNREAD = new Set(['script', 'style', 'noscript']);

const ELEMENT = 1;
const TEXT = 3;

/** One text node as it lands in the walked text. */
export interface TextPiece {
  node: Text;
  /** Where the node's text begins in the walked text. */
  start: number;
  /** A block's first text is preceded by one space (at `start` − 1). */
  separated: boolean;
}

export interface WalkedText {
  text: string;
  pieces: TextPiece[];
  /** Offset where reading starts (0 without a start). */
  startIndex: number;
}

/** Where reading starts: a DOM position, as a range's start gives it. */
export interface WalkStart {
  container: Node;
  offset: number;
}

const isTranslation = (element: Element) =>
  element.getAttribute('data-translation') === 'yes' || element.getAttribute('data-translation-retry') === 'yes';

const nameOf = (element: Element) => element.localName.toLowerCase();

/** The node the walk starts at for a DOM position; text nodes keep their offset. */
function startNode(start: WalkStart): { node: Node | null; offset: number } {
  const { container, offset } = start;
  if (container.nodeType === TEXT) return { node: container, offset };
  const child = container.childNodes[offset];
  if (child) return { node: child, offset: 0 };
  // Past the last child (or in an empty element): the next node after it.
  for (let node: Node | null = container; node; node = node.parentNode) {
    if (node.nextSibling) return { node: node.nextSibling, offset: 0 };
  }
  return { node: null, offset: 0 };
}

/**
 * Walks a section document. The start is not split off in the document (it
 * may be the one shown): its offset is counted into `startIndex` instead.
 */
export function walkSectionText(doc: Document, start?: WalkStart | null): WalkedText {
  const root = doc.body ?? doc.documentElement;
  const parts: string[] = [];
  const pieces: TextPiece[] = [];
  let length = 0;
  const begin = start ? startNode(start) : null;
  let startIndex = begin ? -1 : 0;

  // Reading starts at the first text at or after the start node, past its separator.
  let started = false;
  const visit = (node: Node): boolean => {
    // Answers false when a marked line break ends the parent's reading.
    if (node === begin?.node) started = true;
    if (node.nodeType === TEXT) {
      const text = node.nodeValue ?? '';
      if (!text.trim()) return true;
      const parent = node.parentElement;
      const separated = length > 0 && !!parent && parent.firstChild === node && BLOCKS.has(nameOf(parent));
      if (separated) {
        parts.push(' ');
        length += 1;
      }
      if (started && startIndex < 0) startIndex = length + (node === begin?.node ? Math.min(begin.offset, text.length) : 0);
      pieces.push({ node: node as Text, start: length, separated });
      parts.push(text);
      length += text.length;
      return true;
    }
    if (node.nodeType !== ELEMENT) return true;
    const element = node as Element;
    const name = nameOf(element);
    if (UNREAD.has(name)) return true;
    if (isTranslation(element)) return name !== 'br';
    for (let child = element.firstChild; child; child = child.nextSibling) {
      if (!visit(child)) break;
    }
    return true;
  };
  if (root) visit(root);
  // A start after all text reads nothing.
  if (startIndex < 0) startIndex = length;
  return { text: parts.join(''), pieces, startIndex };
}

/** The closest element of a piece whose name is in `names` (up to the body). */
export function enclosingNamed(piece: TextPiece, names: ReadonlyMap<string, string>): string | undefined {
  for (let element = piece.node.parentElement; element; element = element.parentElement) {
    const name = nameOf(element);
    if (name === 'body') return undefined;
    const rule = names.get(name);
    if (rule !== undefined) return rule;
  }
  return undefined;
}

/** Plain text of a section and, with a start, where reading starts in it. */
export function sectionPlainText(doc: Document, start?: WalkStart | null): { text: string; rangeStartIndex: number } {
  const walked = walkSectionText(doc, start);
  return { text: walked.text + SECTION_TERMINATOR, rangeStartIndex: walked.startIndex };
}

/** The piece holding a text offset; an offset on a separator moves to the next piece. */
export function locate(pieces: readonly TextPiece[], offset: number, preferEnd: boolean): { node: Text; offset: number } | null {
  let low = 0;
  let high = pieces.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (pieces[mid]!.start <= offset) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  if (found < 0) return pieces[0] ? { node: pieces[0].node, offset: 0 } : null;
  const piece = pieces[found]!;
  const within = offset - piece.start;
  const size = piece.node.nodeValue?.length ?? 0;
  // An end that falls on the next piece's separator stays at this piece's end.
  if (preferEnd && within === 0 && found > 0 && piece.separated) {
    const before = pieces[found - 1]!;
    return { node: before.node, offset: before.node.nodeValue?.length ?? 0 };
  }
  if (within <= size) return { node: piece.node, offset: within };
  const next = pieces[found + 1];
  if (next && !preferEnd) return { node: next.node, offset: 0 };
  return { node: piece.node, offset: size };
}

/** A range over `length` characters of the section's walked text from `offset`. */
export function rangeFromTextOffset(doc: Document, offset: number, length: number): Range | null {
  const { text, pieces } = walkSectionText(doc);
  if (!pieces.length || offset < 0 || offset > text.length) return null;
  const from = locate(pieces, offset, false);
  const to = locate(pieces, Math.min(text.length, offset + Math.max(0, length)), true);
  if (!from || !to) return null;
  const range = doc.createRange();
  range.setStart(from.node, from.offset);
  range.setEnd(to.node, to.offset);
  if (range.collapsed && (from.node !== to.node || from.offset !== to.offset)) range.setEnd(from.node, from.offset);
  return range;
}
