// A section's text with the parts the skip rules leave out, and the text
// that is actually spoken once they are taken out.
import { SECTION_TERMINATOR, enclosingNamed, walkSectionText, type WalkStart } from './walk.ts';
import { skipsMatch, type AutoSkipRule } from './rules.ts';

export type SkipSource = 'skipNames' | 'pattern';

export interface SkipRange {
  sectionIndex: number;
  originalStartOffset: number;
  originalEndOffset: number;
  ruleName: string;
  source: SkipSource;
}

export interface SectionTextWithSkips {
  sectionIndex: number;
  /** Leading white space removed, the section terminator appended. */
  originalText: string;
  rangeStartIndex: number;
  skipRanges: SkipRange[];
  /** White space removed from the front: walked-text offsets are this much larger. */
  leadingTrim: number;
}

export interface SkipSegment {
  id: string;
  text: string;
  sectionIndex: number;
  originalStartOffset: number;
  originalEndOffset: number;
  /** Offset in the filtered text where the segment was taken out. */
  filteredInsertOffset: number;
  ruleName: string;
  source: SkipSource;
}

/** Whether [start, end) meets one of the sorted, disjoint ranges. */
function overlaps(ranges: readonly SkipRange[], start: number, end: number): boolean {
  let low = 0;
  let high = ranges.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (ranges[mid]!.originalStartOffset < end) low = mid + 1;
    else high = mid;
  }
  // Ranges before `low` start before `end`; they are disjoint and sorted, so
  // only the last of them can reach past `start`.
  return low > 0 && ranges[low - 1]!.originalEndOffset > start;
}

function byStart(a: SkipRange, b: SkipRange) {
  return a.originalStartOffset - b.originalStartOffset || a.originalEndOffset - b.originalEndOffset;
}

/** Sorted, with overlapping or touching ranges merged; mixed sources count as a pattern. */
function mergeRanges(ranges: SkipRange[]): SkipRange[] {
  const sorted = [...ranges].sort(byStart);
  const merged: SkipRange[] = [];
  for (const range of sorted) {
    const last = merged.at(-1);
    if (last && range.originalStartOffset <= last.originalEndOffset) {
      last.originalEndOffset = Math.max(last.originalEndOffset, range.originalEndOffset);
      const names = last.ruleName.split(',');
      if (!names.includes(range.ruleName)) last.ruleName = [...names, range.ruleName].join(',');
      if (last.source !== range.source) last.source = 'pattern';
    } else merged.push({ ...range });
  }
  return merged;
}

function* matchesOf(rule: AutoSkipRule, text: string): Generator<[number, number]> {
  if (rule.findMatches) return yield* rule.findMatches(text);
  const pattern = new RegExp(rule.pattern!.source, rule.pattern!.flags.includes('g') ? rule.pattern!.flags : `${rule.pattern!.flags}g`);
  for (const match of text.matchAll(pattern)) yield [match.index, match.index + match[0].length];
}

export function extractSectionTextWithSkips(
  doc: Document,
  sectionIndex: number,
  rules: readonly AutoSkipRule[],
  start?: WalkStart | null,
): SectionTextWithSkips {
  const walked = walkSectionText(doc, start);
  const names = new Map<string, string>();
  for (const rule of rules) for (const name of rule.skipNames ?? []) if (!names.has(name.toLowerCase())) names.set(name.toLowerCase(), rule.name);

  const lead = walked.text.length - walked.text.trimStart().length;
  const originalText = walked.text.slice(lead) + SECTION_TERMINATOR;
  const clip = (offset: number) => Math.max(0, Math.min(originalText.length, offset - lead));

  let ranges: SkipRange[] = [];
  if (names.size) {
    for (const piece of walked.pieces) {
      const ruleName = enclosingNamed(piece, names);
      if (ruleName === undefined) continue;
      const from = clip(piece.start - (piece.separated ? 1 : 0));
      const to = clip(piece.start + (piece.node.nodeValue?.length ?? 0));
      if (to > from) ranges.push({ sectionIndex, originalStartOffset: from, originalEndOffset: to, ruleName, source: 'skipNames' });
    }
    ranges = mergeRanges(ranges);
  }
  for (const rule of rules) {
    if (!rule.pattern) continue;
    const found: SkipRange[] = [];
    for (const [from, to] of matchesOf(rule, originalText)) {
      if (!skipsMatch(rule, to - from) || overlaps(ranges, from, to)) continue;
      found.push({ sectionIndex, originalStartOffset: from, originalEndOffset: to, ruleName: rule.name, source: 'pattern' });
    }
    if (found.length) ranges = mergeRanges([...ranges, ...found]);
  }
  return {
    sectionIndex,
    originalText,
    rangeStartIndex: Math.max(0, walked.startIndex - lead),
    skipRanges: ranges,
    leadingTrim: lead,
  };
}

export interface FilteredText {
  text: string;
  segments: SkipSegment[];
  /** Original offsets the filtered text covers. */
  start: number;
  end: number;
}

/** The text of [start, end) with the ranges in it taken out, each recorded where it was. */
export function filterSkippedText(
  text: string,
  ranges: readonly SkipRange[],
  sectionIndex: number,
  start = 0,
  end = text.length,
): FilteredText {
  const parts: string[] = [];
  const segments: SkipSegment[] = [];
  let length = 0;
  let at = start;
  for (const range of ranges) {
    const from = Math.max(range.originalStartOffset, start);
    const to = Math.min(range.originalEndOffset, end);
    if (to <= from) continue;
    if (from > at) {
      parts.push(text.slice(at, from));
      length += from - at;
    }
    segments.push({
      id: `${sectionIndex}:${from}:${to}:${range.ruleName}`,
      text: text.slice(from, to),
      sectionIndex,
      originalStartOffset: from,
      originalEndOffset: to,
      filteredInsertOffset: length,
      ruleName: range.ruleName,
      source: range.source,
    });
    at = to;
  }
  if (end > at) parts.push(text.slice(at, end));
  return { text: parts.join(''), segments, start, end };
}

/** The original offset of a filtered offset: the lengths of the segments passed are added. */
export function originalOffsetOf(filtered: FilteredText, offset: number): number {
  let original = filtered.start + offset;
  for (const segment of filtered.segments) {
    if (segment.filteredInsertOffset > offset) break;
    original += segment.originalEndOffset - segment.originalStartOffset;
  }
  return Math.min(original, filtered.end);
}

/** The original end offset that gives at least `want` filtered characters from `start`. */
export function endForFilteredLength(text: string, ranges: readonly SkipRange[], start: number, want: number): number {
  let kept = 0;
  let at = start;
  for (const range of ranges) {
    if (range.originalEndOffset <= at) continue;
    const from = Math.max(range.originalStartOffset, at);
    if (kept + (from - at) >= want) return at + (want - kept);
    kept += from - at;
    at = range.originalEndOffset;
  }
  return Math.min(text.length, at + Math.max(0, want - kept));
}
