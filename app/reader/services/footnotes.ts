// Which book links are notes, and what of the target document is the note.
const NOTE_ROLES = ['doc-noteref', 'doc-biblioref', 'doc-glossref'];
const NOTE_TYPES = ['noteref', 'biblioref', 'glossref'];
const INLINE = new Set(['a', 'span', 'sup', 'sub', 'em', 'strong', 'i', 'b', 'small', 'big']);
const EPUB_NS = 'http://www.idpf.org/2007/ops';

const words = (value: string | null) => (value ?? '').split(/\s+/).filter(Boolean);
const epubType = (el: Element) => words(el.getAttributeNS(EPUB_NS, 'type') ?? el.getAttribute('epub:type'));

export function isNoteReference(a: Element): boolean {
  return words(a.getAttribute('role')).some((r) => NOTE_ROLES.includes(r)) || epubType(a).some((t) => NOTE_TYPES.includes(t));
}

function isSuperscript(el: Element | null): boolean {
  if (!el) return false;
  if (el.tagName.toLowerCase() === 'sup') return true;
  const align = el.ownerDocument.defaultView?.getComputedStyle(el).verticalAlign ?? '';
  return ['super', 'top', 'text-top'].includes(align) || /^-?\d/.test(align);
}

const isBackLink = (a: Element) => words(a.getAttribute('role')).includes('doc-backlink') || epubType(a).includes('backlink');

/** A superscript link (itself, its only child or its parent) that is not a back link. */
export function looksLikeFootnoteLink(a: Element): boolean {
  if (isBackLink(a)) return false;
  const only = a.children.length === 1 ? a.children[0]! : null;
  return isSuperscript(a) || isSuperscript(only) || isSuperscript(a.parentElement);
}

export type NoteKind = 'biblioentry' | 'definition' | 'endnote' | 'footnote' | 'note';

export function noteKindOf(el: Element): NoteKind {
  const marks = [...words(el.getAttribute('role')).map((r) => r.replace(/^doc-/, '')), ...epubType(el)];
  for (const kind of ['biblioentry', 'definition', 'endnote', 'footnote'] as const) if (marks.includes(kind)) return kind;
  return 'note';
}

/** The note a target element stands for: widened through inline parents. */
export function noteElementOf(target: Element): Element | null {
  let el: Element = target;
  while (el.parentElement && INLINE.has(el.tagName.toLowerCase())) el = el.parentElement;
  if (el.tagName.toLowerCase() !== 'body') return el;
  let next = target.nextElementSibling;
  while (next && INLINE.has(next.tagName.toLowerCase())) next = next.nextElementSibling;
  return next;
}

/** The note's text, runs of white space collapsed. */
export const noteText = (el: Element) => (el.textContent ?? '').replace(/\s+/g, ' ').trim();
