// While read-aloud plays, the sentence under the pointer is highlighted in
// the book's document, and a click on it reads aloud from there.
export const HOVER_HIGHLIGHT = 'hover-highlight';

const INLINE = /^inline/;
// Clicks on these keep their own meaning.
const INTERACTIVE = 'a, button, input, select, textarea, label, summary, audio, video, [contenteditable]:not([contenteditable="false"]), [tabindex]';

interface TextPiece {
  node: Text;
  start: number;
}

function blockOf(node: Node): Element | null {
  for (let el = node.parentElement; el; el = el.parentElement) {
    const display = el.ownerDocument.defaultView?.getComputedStyle(el).display ?? 'block';
    if (!INLINE.test(display) || el === el.ownerDocument.body) return el;
  }
  return null;
}

function piecesOf(block: Element): { pieces: TextPiece[]; text: string } {
  const walker = block.ownerDocument.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  const pieces: TextPiece[] = [];
  let text = '';
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    pieces.push({ node, start: text.length });
    text += node.data;
  }
  return { pieces, text };
}

function pointOf(pieces: TextPiece[], offset: number, end: boolean): { node: Text; offset: number } | null {
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    const stop = piece.start + piece.node.data.length;
    // An end on a piece boundary stays in the earlier piece.
    if (offset < stop || (offset === stop && (end || i === pieces.length - 1))) return { node: piece.node, offset: offset - piece.start };
  }
  return null;
}

function caretAt(doc: Document, x: number, y: number): { node: Node; offset: number } | null {
  const d = doc as Document & { caretPositionFromPoint?(x: number, y: number): { offsetNode: Node; offset: number } | null };
  if (typeof d.caretPositionFromPoint === 'function') {
    const position = d.caretPositionFromPoint(x, y);
    return position ? { node: position.offsetNode, offset: position.offset } : null;
  }
  const range = doc.caretRangeFromPoint?.(x, y);
  return range ? { node: range.startContainer, offset: range.startOffset } : null;
}

const inside = (range: Range, x: number, y: number) => [...range.getClientRects()].some((r) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);

/** The sentence whose text lies under the point; null over margins, pictures and blank space. */
export function sentenceRangeAt(doc: Document, x: number, y: number, lang?: string): Range | null {
  const caret = caretAt(doc, x, y);
  if (!caret || caret.node.nodeType !== Node.TEXT_NODE) return null;
  const block = blockOf(caret.node);
  if (!block) return null;
  const { pieces, text } = piecesOf(block);
  const at = (pieces.find((p) => p.node === caret.node)?.start ?? 0) + caret.offset;
  let segments: Iterable<{ segment: string; index: number }>;
  try {
    segments = new Intl.Segmenter(lang || undefined, { granularity: 'sentence' }).segment(text);
  } catch {
    segments = new Intl.Segmenter(undefined, { granularity: 'sentence' }).segment(text);
  }
  for (const { segment, index } of segments) {
    if (at < index || at > index + segment.length) continue;
    const trimmed = segment.trimEnd();
    const lead = segment.length - segment.trimStart().length;
    if (!trimmed.trim()) return null;
    const start = pointOf(pieces, index + lead, false);
    const end = pointOf(pieces, index + trimmed.length, true);
    if (!start || !end) return null;
    const range = doc.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    return inside(range, x, y) ? range : null;
  }
  return null;
}

type HighlightWindow = Window & { CSS?: { highlights?: Map<string, unknown> }; Highlight?: new (...ranges: Range[]) => unknown };

function showHover(doc: Document, range: Range | null): void {
  const win = doc.defaultView as HighlightWindow | null;
  const highlights = win?.CSS?.highlights;
  if (highlights && win?.Highlight) {
    if (range) highlights.set(HOVER_HIGHLIGHT, new win.Highlight(range));
    else highlights.delete(HOVER_HIGHLIGHT);
  }
  doc.documentElement.style.cursor = range ? 'pointer' : '';
}

export interface SentenceHoverDeps {
  /** Read-aloud plays for the book. */
  playing(): boolean;
  lang(): string | undefined;
  /** A selection or popup is active: clicks are the selection's. */
  selecting(): boolean;
  /** Reads aloud from the sentence (with the Listen checks). */
  readFrom(range: Range): void;
}

/** Follows the pointer in one book document; answers a function that clears the hover. */
export function attachSentenceHoverTo(doc: Document, deps: SentenceHoverDeps): () => void {
  let hovered: Range | null = null;
  let frame = 0;
  let last: { x: number; y: number } | null = null;
  const set = (range: Range | null) => {
    if (!range && !hovered) return;
    hovered = range;
    showHover(doc, range);
  };
  const update = () => {
    frame = 0;
    if (!last || !deps.playing()) return set(null);
    set(sentenceRangeAt(doc, last.x, last.y, deps.lang()));
  };
  doc.addEventListener('pointermove', (e) => {
    last = { x: e.clientX, y: e.clientY };
    if (!deps.playing()) return set(null);
    frame ||= (doc.defaultView ?? window).requestAnimationFrame(update);
  });
  doc.addEventListener('pointerleave', () => {
    last = null;
    set(null);
  });
  // Ahead of the reader's own click handling (bars, page turns), which the click then skips.
  doc.addEventListener(
    'click',
    (e) => {
      if (!hovered || !deps.playing() || deps.selecting() || e.button !== 0) return;
      const target = e.target as Element | null;
      if (target?.closest?.(INTERACTIVE)) return;
      if (!inside(hovered, e.clientX, e.clientY)) return;
      e.preventDefault();
      e.stopPropagation();
      const range = hovered;
      set(null);
      deps.readFrom(range);
    },
    true,
  );
  return () => set(null);
}
