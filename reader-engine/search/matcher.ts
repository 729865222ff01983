// Finds a query in a section document: a plain substring search where the
// platform's collation adds nothing, else a window of segments compared by
// the collator, so case, accents and word bounds follow the options.
import type { MakeRange, NodeFilterFn, TextConsumer } from '../text-walker/index.ts';

export interface SearchOptions {
  matchCase?: boolean;
  matchDiacritics?: boolean;
  matchWholeWords?: boolean;
  acceptNode?: NodeFilterFn;
  /** The book language. */
  defaultLocale?: string;
}

export interface SearchExcerpt {
  pre: string;
  match: string;
  post: string;
}

export interface SearchHit {
  range: Range;
  excerpt: SearchExcerpt;
}

export type TextWalker = <T>(doc: Document | Range, consumer: TextConsumer<T>, filter?: NodeFilterFn) => Generator<T>;
export type Matcher = (doc: Document, query: string) => Generator<SearchHit>;

type Sensitivity = 'variant' | 'accent' | 'case' | 'base';
type Granularity = 'word' | 'grapheme';

const EXCERPT_LENGTH = 50;
const BLANK = /^[\s\p{Cf}]*$/u;
const FORMAT_ONLY = /^\p{Cf}+$/u;
const SPACE_ONLY = /^\s+$/u;

export function sensitivityOf(options: SearchOptions): Sensitivity {
  if (options.matchDiacritics) return options.matchCase ? 'variant' : 'accent';
  return options.matchCase ? 'case' : 'base';
}

function canonicalTag(tag: string | undefined): string | undefined {
  if (!tag) return undefined;
  try {
    return Intl.getCanonicalLocales(tag)[0];
  } catch {
    return undefined;
  }
}

function localeOf(doc: Document, defaultLocale?: string): string {
  return doc.body?.getAttribute('lang') || doc.documentElement?.getAttribute('lang') || canonicalTag(defaultLocale) || 'en';
}

// Text positions in the joined text, mapped back to node and offset. An end
// position belongs to the node that holds the last character before it.
class Positions {
  readonly starts: number[] = [];
  readonly joined: string;
  constructor(readonly strs: string[]) {
    let at = 0;
    for (const s of strs) {
      this.starts.push(at);
      at += s.length;
    }
    this.joined = strs.join('');
  }
  private find(pos: number, isEnd: boolean): [number, number] {
    const starts = this.starts;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (isEnd ? starts[mid]! < pos : starts[mid]! <= pos) lo = mid;
      else hi = mid - 1;
    }
    return [lo, pos - starts[lo]!];
  }
  hit(makeRange: MakeRange, start: number, end: number): SearchHit {
    const [si, so] = this.find(start, false);
    const [ei, eo] = this.find(end, true);
    return { range: makeRange(si, so, ei, eo), excerpt: excerptOf(this.strs, si, so, ei, eo, this.joined.slice(start, end)) };
  }
}

function excerptOf(strs: string[], si: number, so: number, ei: number, eo: number, match: string): SearchExcerpt {
  const pre = strs[si]!.slice(0, so).replace(/\s+/g, ' ').trimStart();
  const post = strs[ei]!.slice(eo).replace(/\s+/g, ' ').trimEnd();
  return {
    pre: pre.length >= EXCERPT_LENGTH ? '…' + pre.slice(-EXCERPT_LENGTH) : pre,
    match,
    post: post.length >= EXCERPT_LENGTH ? post.slice(0, EXCERPT_LENGTH) + '…' : post,
  };
}

// Lower-casing that keeps every position where it was (a few letters grow when lowered).
function lowerKeepingLength(text: string, locale: string): string {
  const lowered = text.toLocaleLowerCase(locale);
  if (lowered.length === text.length) return lowered;
  let out = '';
  for (const ch of text) {
    const low = ch.toLocaleLowerCase(locale);
    out += low.length === ch.length ? low : ch;
  }
  return out;
}

function* simpleSearch(strs: string[], makeRange: MakeRange, query: string, locale: string, sensitivity: Sensitivity) {
  const positions = new Positions(strs);
  const text = sensitivity === 'variant' ? positions.joined : lowerKeepingLength(positions.joined, locale);
  const needle = sensitivity === 'variant' ? query : lowerKeepingLength(query, locale);
  for (let i = text.indexOf(needle); i !== -1; i = text.indexOf(needle, i + 1)) {
    yield positions.hit(makeRange, i, i + needle.length);
  }
}

interface Segment {
  text: string;
  start: number;
  end: number;
}

// Segments as the comparison sees them: format characters gone, each run of white space one space.
function* comparable(segments: Iterable<{ segment: string; index: number }>): Generator<Segment> {
  let space: Segment | null = null;
  for (const { segment, index } of segments) {
    if (FORMAT_ONLY.test(segment)) continue;
    if (SPACE_ONLY.test(segment)) {
      if (space) space.end = index + segment.length;
      else space = { text: ' ', start: index, end: index + segment.length };
      continue;
    }
    if (space) yield space;
    space = null;
    yield { text: segment, start: index, end: index + segment.length };
  }
  if (space) yield space;
}

function makeIntl(locale: string, granularity: Granularity, sensitivity: Sensitivity) {
  const make = (tag: string) => ({
    segmenter: new Intl.Segmenter(tag, { granularity }),
    collator: new Intl.Collator(tag, { sensitivity, usage: 'search' }),
  });
  try {
    return make(locale);
  } catch (error) {
    console.warn(`Search: locale ${locale} not supported, using en`, error);
    return make('en');
  }
}

function* segmentedSearch(
  strs: string[],
  makeRange: MakeRange,
  query: string,
  locale: string,
  granularity: Granularity,
  sensitivity: Sensitivity,
) {
  const { segmenter, collator } = makeIntl(locale, granularity, sensitivity);
  const wanted = [...comparable(segmenter.segment(query))];
  const n = wanted.length;
  if (!n) return;
  const target = wanted.map((s) => s.text).join('');
  // A window can only be equal when its first segment is; most windows end there.
  const first = wanted[0]!.text;
  const firstEqual = new Map<string, boolean>();
  const opens = (text: string) => {
    let equal = firstEqual.get(text);
    if (equal === undefined) firstEqual.set(text, (equal = n === 1 ? collator.compare(text, target) === 0 : collator.compare(text, first) === 0));
    return equal;
  };
  const positions = new Positions(strs);
  const frame: Segment[] = [];
  for (const segment of comparable(segmenter.segment(positions.joined))) {
    frame.push(segment);
    if (frame.length > n) frame.shift();
    if (frame.length < n || !opens(frame[0]!.text)) continue;
    if (n > 1 && collator.compare(frame.map((s) => s.text).join(''), target) !== 0) continue;
    yield positions.hit(makeRange, frame[0]!.start, frame[n - 1]!.end);
  }
}

/** A matcher over the documents the text walker reads; a blank query finds nothing. */
export function searchMatcher(walker: TextWalker, options: SearchOptions = {}): Matcher {
  const sensitivity = sensitivityOf(options);
  const granularity: Granularity = options.matchWholeWords ? 'word' : 'grapheme';
  const simple =
    typeof Intl.Segmenter !== 'function' || (granularity === 'grapheme' && (sensitivity === 'variant' || sensitivity === 'accent'));
  return function* (doc, query) {
    if (!query || BLANK.test(query)) return;
    const locale = localeOf(doc, options.defaultLocale);
    yield* walker(
      doc,
      (strs, makeRange) =>
        simple
          ? simpleSearch(strs, makeRange, query, locale, sensitivity)
          : segmentedSearch(strs, makeRange, query, locale, granularity, sensitivity),
      options.acceptNode,
    );
  };
}
