// Citation markers in a streamed answer: "[abcd]" or "【abcd】" around a
// four-character content id, replaced by numbered spans for the ids the
// answer's source map knows and removed for the others.

export interface SourceEntry {
  /** Citation number; -1 while uncited. */
  index: number;
  sourceName: string;
  sources: string;
  cfi?: string;
}

export type SourceMap = Record<string, SourceEntry>;

const MARKER = /[[【][^A-Za-z0-9\]】[【]*([A-Za-z0-9]{4})[^A-Za-z0-9\]】[【]*[\]】]/g;
const CITATION_SPAN = /<span data-source="source-[A-Za-z0-9]{4}" class="source-index">\d+<\/span>/g;

export function citationSpan(id: string, index: number): string {
  return `<span data-source="source-${id}" class="source-index">${index}</span>`;
}

/**
 * How far a streamed answer's markers are replaced for good. A marker holds
 * one opening bracket (its first character) and no other bracket, so no
 * marker can span the settled point: the raw text after it is replaced on
 * its own, carrying on the numbering.
 */
export interface CitationCursor {
  /** The raw text after the settled point. */
  tail: string;
  /** The raw text before the settled point with its markers replaced. */
  text: string;
  /** The source map with the numbers handed out so far. */
  numbered: SourceMap;
  next: number;
}

export function startCitations(sourceMap: SourceMap): CitationCursor {
  const numbered: SourceMap = {};
  for (const [id, entry] of Object.entries(sourceMap)) numbered[id] = { ...entry, index: -1 };
  return { tail: '', text: '', numbered, next: 1 };
}

// What may follow an opening bracket that could still become a marker.
const OPEN_MARKER_TAIL = /^[^A-Za-z0-9]*[A-Za-z0-9]{0,4}[^A-Za-z0-9]*$/;

function lastIndexOfAny(text: string, a: string, b: string): number {
  return Math.max(text.lastIndexOf(a), text.lastIndexOf(b));
}

/**
 * The text with `added` raw text appended, its markers replaced, and the
 * cursor moved as far as the markers are settled. Only the unsettled tail
 * and `added` are scanned, never the whole answer.
 */
export function advanceCitations(cursor: CitationCursor, added: string): { text: string; sourceMap: SourceMap; cursor: CitationCursor } {
  const tail = cursor.tail + added;
  const numbered: SourceMap = { ...cursor.numbered };
  let next = cursor.next;
  const replaced = tail.replace(MARKER, (_marker, id: string) => {
    const entry = numbered[id];
    if (!entry) return '';
    if (entry.index < 0) numbered[id] = { ...entry, index: next++ };
    return citationSpan(id, numbered[id]!.index);
  });
  // The last opening bracket with no bracket after it may still begin a
  // marker: the cursor stops there. Nothing after it was replaced.
  const open = lastIndexOfAny(tail, '[', '【');
  const pending = open > lastIndexOfAny(tail, ']', '】') && OPEN_MARKER_TAIL.test(tail.slice(open + 1));
  const settled = pending ? open : tail.length;
  const moved: CitationCursor = {
    tail: tail.slice(settled),
    text: cursor.text + replaced.slice(0, replaced.length - (tail.length - settled)),
    numbered,
    next,
  };
  return { text: cursor.text + replaced, sourceMap: numbered, cursor: moved };
}

/**
 * The raw accumulated text with its markers replaced. Numbers start at 1 per
 * answer in order of first use; the returned map carries them.
 */
export function replaceCitations(raw: string, sourceMap: SourceMap): { text: string; sourceMap: SourceMap } {
  const { text, sourceMap: numbered } = advanceCitations(startCitations(sourceMap), raw);
  return { text, sourceMap: numbered };
}

export function stripCitationSpans(text: string): string {
  return text.replace(CITATION_SPAN, '');
}

/** What Copy puts on the clipboard: no citations, "\n" sequences as line breaks. */
export function copyableAnswer(text: string): string {
  return stripCitationSpans(text).replace(/\\n/g, '\n');
}

/** The numbered sources in number order. */
export function numberedSources(sourceMap: SourceMap | undefined): [string, SourceEntry][] {
  return Object.entries(sourceMap ?? {})
    .filter(([, entry]) => entry.index > 0)
    .sort(([, a], [, b]) => a.index - b.index);
}
