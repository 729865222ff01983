// Where a spoken sentence lies in a section document. The highlight cursor
// gives an offset that drifts when the service's sentence text differs a
// little from the book's, so a near miss is searched around and refined.
import { sectionTextIndex, type SectionTextIndex } from './textIndex.ts';

const TRAILING = /[.!?,;:。！？，、；：]+$/u;
const squeeze = (text: string) => text.replace(/\s+/g, '').replace(TRAILING, '');

export function sameSentence(a: string, b: string): boolean {
  return a === b || squeeze(a) === squeeze(b);
}

export interface FoundSentence {
  range: Range;
  /** Where the range was found in the walked text. */
  offset: number;
  /** The match is not at the offset asked for. */
  shifted: boolean;
  /** False when nothing matched and the range at the offset is answered as it is. */
  matched: boolean;
}

function refine(index: SectionTextIndex, offset: number, sentence: string): { range: Range; offset: number } | null {
  const length = sentence.length;
  const base = index.rangeAt(offset, length);
  if (!base) return null;
  if (sameSentence(base.toString().trim(), sentence.trim())) return { range: base, offset };
  for (let d = 1; d <= 4; d++) {
    for (const start of [offset + d, offset - d]) {
      if (start < 0) continue;
      const moved = index.rangeAt(start, length);
      if (moved && sameSentence(moved.toString().trim(), sentence.trim())) return { range: moved, offset: start };
    }
  }
  const end = offset + length;
  for (let d = 1; d <= 4; d++) {
    for (const start of [offset + d, offset - d]) {
      if (start < 0 || start >= end) continue;
      const moved = index.rangeAt(start, end - start);
      if (moved && sameSentence(moved.toString().trim(), sentence.trim())) return { range: moved, offset: start };
    }
  }
  return { range: base, offset };
}

function matchesAt(index: SectionTextIndex, offset: number, sentence: string): boolean {
  if (offset < 0 || offset > index.text.length) return false;
  // A match begins on the sentence's first character, not on the blank before it.
  if (/\s/.test(index.text[offset] ?? '') && !/^\s/.test(sentence)) return false;
  return sameSentence(index.text.slice(offset, offset + sentence.length).trim(), sentence.trim());
}

/** The sentence at (or near) an offset of the section's walked text. */
export function findSentenceRange(doc: Document, offset: number, length: number, sentence: string): FoundSentence | null {
  const index = sectionTextIndex(doc);
  if (matchesAt(index, offset, sentence)) {
    const refined = refine(index, offset, sentence);
    return refined && { ...refined, shifted: refined.offset !== offset, matched: true };
  }
  const k = Math.max(8, Math.floor(length / 4));
  const candidates: number[] = [];
  for (let d = 1; d <= k; d++) candidates.push(offset + d, offset - d);
  const window = Math.max(50, 2 * length);
  const wanted = sentence.trim();
  const occurrences = (from: number, to: number) => {
    const found: number[] = [];
    for (let at = index.text.indexOf(wanted, Math.max(0, from)); at >= 0 && at <= to; at = index.text.indexOf(wanted, at + 1)) found.push(at);
    return found;
  };
  const nearest = (list: number[]) => list.sort((a, b) => Math.abs(a - offset) - Math.abs(b - offset))[0];
  let anchor = nearest(occurrences(offset - window, offset + window));
  if (anchor === undefined) {
    const around = [index.text.indexOf(wanted, offset), index.text.lastIndexOf(wanted, offset)].filter((n) => n >= 0);
    const closest = nearest(around);
    if (closest !== undefined && Math.abs(closest - offset) <= 4096) anchor = closest;
  }
  if (anchor !== undefined) {
    candidates.push(anchor);
    for (let d = 1; d <= k; d++) candidates.push(anchor + d, anchor - d);
  }
  for (const candidate of candidates) {
    if (!matchesAt(index, candidate, sentence)) continue;
    const refined = refine(index, candidate, sentence);
    if (refined) return { ...refined, shifted: true, matched: true };
  }
  const kept = refine(index, offset, sentence);
  return kept && { ...kept, shifted: kept.offset !== offset, matched: false };
}

/** The first occurrence at or after `from` (backward: the last that starts before it). */
export function findOccurrence(doc: Document, sentence: string, from: number, backward = false): FoundSentence | null {
  const index = sectionTextIndex(doc);
  const wanted = sentence.trim();
  if (!wanted) return null;
  const at = backward ? index.text.lastIndexOf(wanted, Math.max(0, from - wanted.length)) : index.text.indexOf(wanted, Math.max(0, from));
  if (at < 0 || (backward && at + wanted.length > from)) return null;
  const range = index.rangeAt(at, wanted.length);
  return range && { range, offset: at, shifted: true, matched: true };
}

/** The walked-text offsets a range spans in its document; null for a range of another document. */
export function rangeOffsets(doc: Document, range: Range): { start: number; end: number } | null {
  if (range.startContainer.ownerDocument !== doc) return null;
  const index = sectionTextIndex(doc);
  const start = index.offsetOf(range.startContainer, range.startOffset);
  const end = index.offsetOf(range.endContainer, range.endOffset);
  return start < 0 || end < 0 ? null : { start, end };
}

/** One range per text node of the sentence; inserted translations are not walked, so never drawn. */
export function splitByTextNode(doc: Document, range: Range): Range[] {
  return sectionTextIndex(doc)
    .textNodesOf(range)
    .map(({ node, start, end }) => {
      const part = doc.createRange();
      part.setStart(node, start);
      part.setEnd(node, end);
      return part;
    });
}

/**
 * Whether the view must scroll to show a sentence that starts at `position`
 * along the reading axis (counted from the reading side, so right-to-left
 * passes its mirrored position).
 */
export function needsScroll(position: number, start: number, end: number): boolean {
  return position < start || position + 200 > end;
}

export interface SectionSource {
  sections: ReadonlyArray<{ linear?: string; createDocument?: () => Document | Promise<Document> }>;
}

/** The sentence in the sections after `fromSection` (the current one from `fromOffset`). */
export async function findTextAcrossSections(
  book: SectionSource,
  sentence: string,
  fromSection: number,
  fromOffset: number,
  docOf?: (index: number) => Document | null | undefined,
): Promise<{ sectionIndex: number; offset: number; doc: Document } | null> {
  const wanted = sentence.trim();
  if (!wanted) return null;
  for (let i = Math.max(0, fromSection); i < book.sections.length; i++) {
    const section = book.sections[i]!;
    if (section.linear === 'no') continue;
    let doc = docOf?.(i) ?? null;
    try {
      doc ??= (await section.createDocument?.()) ?? null;
    } catch {
      continue;
    }
    if (!doc) continue;
    const text = sectionTextIndex(doc).text;
    const at = text.indexOf(wanted, i === fromSection ? fromOffset : 0);
    if (at >= 0) return { sectionIndex: i, offset: at, doc };
  }
  return null;
}
