// The next batch of book text to synthesise: gathered across sections from a
// range or a saved cursor, with the skipped parts taken out, cut near the
// target size, and the cursor where the next batch begins.
import type { Section } from '@/reader-engine/model/index.ts';
import { countWords, cutTextToSpec, MAX_BATCH_CHARS, type SizeSpec } from './cut.ts';
import type { AutoSkipRule } from './rules.ts';
import {
  endForFilteredLength,
  extractSectionTextWithSkips,
  filterSkippedText,
  originalOffsetOf,
  type FilteredText,
  type SkipRange,
  type SkipSegment,
} from './skips.ts';
import { sectionPlainText, type WalkStart } from './walk.ts';

/** What extraction needs of the document view. */
export interface ReadingView {
  book: { sections: readonly Section[]; isPDF?: boolean };
  renderer?: { getContents(): Array<{ index?: number; doc: Document }> } | null;
  lastLocation?: { section?: { current?: number } } | null;
}

/** Where a batch begins, in the walked text of its section. */
export interface TextCursor {
  sectionIndex: number;
  textOffset: number;
}

export interface ChunkResult {
  text: string;
  cursor: TextCursor;
  startSectionIndex: number;
  startTextOffset: number;
  /** Plain extraction only. */
  hasMore?: boolean;
  lang: string;
  /** Extraction with skip rules only; insert offsets are in `text`. */
  skipPlan?: SkipSegment[];
}

/** One section's readable text, in the coordinates extraction works in. */
interface SectionText {
  text: string;
  ranges: readonly SkipRange[];
  /** Leading white space removed from the walked text. */
  lead: number;
  rangeStartIndex: number;
}

interface Gathered {
  sectionIndex: number;
  at: number;
  filtered: FilteredText;
  lead: number;
}

export function viewSectionIndex(view: ReadingView): number {
  return view.renderer?.getContents()[0]?.index ?? view.lastLocation?.section?.current ?? 0;
}

function readSection(doc: Document, index: number, rules: readonly AutoSkipRule[], start?: WalkStart | null): SectionText {
  if (!rules.length) {
    const plain = sectionPlainText(doc, start);
    return { text: plain.text, ranges: [], lead: 0, rangeStartIndex: plain.rangeStartIndex };
  }
  const withSkips = extractSectionTextWithSkips(doc, index, rules, start);
  return { text: withSkips.originalText, ranges: withSkips.skipRanges, lead: withSkips.leadingTrim, rangeStartIndex: withSkips.rangeStartIndex };
}

/**
 * Section texts by index, kept for the last few sections: reading moves
 * through a long section batch by batch, and walking it again each time
 * would cost as much as the whole section.
 */
export class SectionTextCache {
  private entries = new Map<string, SectionText | null>();
  constructor(private readonly size = 3) {}

  async get(sections: readonly Section[], index: number, rules: readonly AutoSkipRule[]): Promise<SectionText | null> {
    const key = `${index}:${rules.map((r) => r.name).join(',')}`;
    if (this.entries.has(key)) {
      const found = this.entries.get(key)!;
      this.entries.delete(key);
      this.entries.set(key, found);
      return found;
    }
    const section = sections[index];
    let text: SectionText | null = null;
    if (section && section.linear !== 'no' && section.createDocument) {
      try {
        text = readSection(await section.createDocument(), index, rules);
      } catch (error) {
        console.warn(`[TTS] section ${index} could not be loaded; it is not read`, error);
      }
    }
    this.entries.set(key, text);
    while (this.entries.size > this.size) this.entries.delete(this.entries.keys().next().value!);
    return text;
  }

  clear(): void {
    this.entries.clear();
  }
}

interface Budget {
  enough(chars: number, words: number): boolean;
  /** Characters still worth gathering. */
  chars(gathered: number): number;
  countsWords: boolean;
}

function budgetOf(spec: SizeSpec): Budget {
  if (typeof spec === 'number') {
    return { enough: (c, w) => c >= MAX_BATCH_CHARS || w >= 2 * spec, chars: (g) => MAX_BATCH_CHARS - g, countsWords: true };
  }
  // One character past the maximum tells a cut is due, not a whole text.
  if (spec.unit === 'character') return { enough: (c) => c > spec.maxLength, chars: (g) => spec.maxLength + 1 - g, countsWords: false };
  return { enough: (_, w) => w > spec.maxLength, chars: () => Math.max(1024, spec.maxLength * 8), countsWords: true };
}

export interface BatchRequest {
  view: ReadingView;
  /** A range to start from (in the shown section), or the cursor of the last batch. */
  from: { range: Range; sectionIndex: number } | { cursor: TextCursor };
  rules: readonly AutoSkipRule[];
  spec: SizeSpec;
  lang: string;
  bookKey?: string | null;
  cache: SectionTextCache;
}

/** The next batch, or null when the book has no more text from there. */
export async function extractBatch(request: BatchRequest): Promise<ChunkResult | null> {
  const { view, rules, spec, lang, bookKey, cache, from } = request;
  const sections = view.book.sections;
  const budget = budgetOf(spec);
  const parts: Gathered[] = [];
  const texts: string[] = [];
  let chars = 0;
  let words = 0;

  let index: number;
  let offset: number;
  let first: SectionText | null = null;
  if ('range' in from) {
    index = from.sectionIndex;
    const { startContainer, startOffset } = from.range;
    first = readSection(startContainer.ownerDocument ?? (startContainer as Document), index, rules, { container: startContainer, offset: startOffset });
    offset = first.rangeStartIndex;
  } else {
    index = from.cursor.sectionIndex;
    offset = from.cursor.textOffset;
  }

  while (index < sections.length && !budget.enough(chars, words)) {
    const section = first ?? (await cache.get(sections, index, rules));
    // A cursor is in walked-text offsets; the section text lacks its leading white space.
    let at = first || !section ? offset : Math.max(0, offset - section.lead);
    if (section && at < section.text.length) {
      while (at < section.text.length && !budget.enough(chars, words)) {
        const end = endForFilteredLength(section.text, section.ranges, at, Math.max(1, budget.chars(chars)));
        const filtered = filterSkippedText(section.text, section.ranges, index, at, end);
        parts.push({ sectionIndex: index, at: chars, filtered, lead: section.lead });
        texts.push(filtered.text);
        chars += filtered.text.length;
        if (budget.countsWords) words += countWords(filtered.text, lang);
        at = end;
      }
      offset = 0;
    } else if (section && !first) {
      // A cursor past this section's text runs on into the next one.
      offset -= section.lead + section.text.length;
    }
    // Sections that cannot be read are passed over with the offset kept.
    first = null;
    index++;
  }
  if (!parts.length) return null;

  const gathered = texts.join('');
  const leadTrim = gathered.length - gathered.trimStart().length;
  const cut = cutTextToSpec(gathered.slice(leadTrim), spec, lang, bookKey);
  if (!cut) return null;
  const end = leadTrim + cut.length;

  // The part the cut ends in: the last one starting at or before it, so a
  // segment removed right at the cut goes with this batch and is passed.
  let last = parts[0]!;
  for (const part of parts) if (part.at <= end) last = part;
  const original = originalOffsetOf(last.filtered, end - last.at);
  const cursor = { sectionIndex: last.sectionIndex, textOffset: original + last.lead };
  const head = parts[0]!;
  const result: ChunkResult = {
    text: cut,
    cursor,
    startSectionIndex: head.sectionIndex,
    startTextOffset: head.filtered.start + head.lead,
    lang,
  };
  if (rules.length) {
    result.skipPlan = parts.flatMap((part) =>
      part.filtered.segments
        .map((segment) => ({ ...segment, filteredInsertOffset: part.at + segment.filteredInsertOffset - leadTrim }))
        .filter((segment) => segment.filteredInsertOffset <= cut.length)
        .map((segment) => ({ ...segment, filteredInsertOffset: Math.max(0, segment.filteredInsertOffset) })),
    );
  } else {
    const lastText = await cache.get(sections, cursor.sectionIndex, rules);
    const lastReadable = lastReadableSection(sections);
    result.hasMore = cursor.sectionIndex < lastReadable || (!!lastText && cursor.textOffset < lastText.text.length);
  }
  return result;
}

function lastReadableSection(sections: readonly Section[]): number {
  for (let i = sections.length - 1; i >= 0; i--) if (sections[i]!.linear !== 'no') return i;
  return -1;
}
