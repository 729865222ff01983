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
 * The raw accumulated text with its markers replaced. Numbers start at 1 per
 * answer in order of first use; the returned map carries them.
 */
export function replaceCitations(raw: string, sourceMap: SourceMap): { text: string; sourceMap: SourceMap } {
  const numbered: SourceMap = {};
  for (const [id, entry] of Object.entries(sourceMap)) numbered[id] = { ...entry, index: -1 };
  let next = 1;
  const text = raw.replace(MARKER, (_marker, id: string) => {
    const entry = numbered[id];
    if (!entry) return '';
    if (entry.index < 0) entry.index = next++;
    return citationSpan(id, entry.index);
  });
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
