// Splitting a block's text into numbered words or sentences, each with its
// live range over the text nodes it came from.
import type { MakeRange } from '../text-walker/index.ts';

export type Granularity = 'word' | 'sentence';
export type MarkEntry = [name: string, range: Range];

interface Segment {
  index: number;
  segment: string;
  isWordLike?: boolean;
}

/** Line breaks become spaces one for one, so offsets stay those of the nodes. */
export function normalizeBreaks(text: string): string {
  return text.replace(/\r\n/g, '  ').replace(/[\r\n]/g, ' ');
}

// A title such as "Mr." or "Prof." ending a segment, and a capital opening the next.
const TITLE_END = /\b[A-Z][a-z]{1,5}\.$/;
const CAPITAL_START = /^[A-Z]/;

function* joinAbbreviations(segments: Iterable<Segment>): Generator<Segment> {
  let pending: Segment | null = null;
  for (const segment of segments) {
    if (pending && TITLE_END.test(pending.segment.trim()) && CAPITAL_START.test(segment.segment)) {
      pending = { index: pending.index, segment: pending.segment + segment.segment, isWordLike: true };
      continue;
    }
    if (pending) yield pending;
    pending = segment;
  }
  if (pending) yield pending;
}

function makeSegmenter(lang: string | null, granularity: Granularity): Intl.Segmenter {
  try {
    return new Intl.Segmenter(lang ?? 'en', { granularity });
  } catch {
    // A book's language tag may be anything; a bad one reads as English.
    return new Intl.Segmenter('en', { granularity });
  }
}

/** Maps ascending offsets of the joined text back to (node index, offset) pairs. */
function nodeLocator(strs: string[]) {
  let node = 0;
  let before = 0;
  return (position: number, isEnd: boolean): [number, number] => {
    for (;;) {
      const length = strs[node]!.length;
      const inside = isEnd ? position <= before + length : position < before + length;
      if (inside || node === strs.length - 1) return [node, position - before];
      before += length;
      node++;
    }
  };
}

/** A text-walker consumer naming every segment "0", "1", … in order. */
export function markSegments(lang: string | null, granularity: Granularity) {
  const segmenter = makeSegmenter(lang, granularity);
  return function* <R = ReturnType<MakeRange>>(
    strs: string[],
    makeRange: (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => R,
  ): Generator<[name: string, range: R]> {
    if (strs.length === 0) return;
    const text = normalizeBreaks(strs.join(''));
    const locate = nodeLocator(strs);
    let name = 0;
    for (const { index, segment, isWordLike } of joinAbbreviations(segmenter.segment(text))) {
      if (granularity === 'word' && !isWordLike) continue;
      const [startIndex, startOffset] = locate(index, false);
      const [endIndex, endOffset] = locate(index + segment.length, true);
      yield [String(name++), makeRange(startIndex, startOffset, endIndex, endOffset)];
    }
  };
}
