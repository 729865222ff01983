// Finds a query in a section document: a plain substring search where the
// platform's collation adds nothing, else a window of segments compared by
// the collator, so case, accents and word bounds follow the options.
import type { NodeFilterFn, TextConsumer } from '../text-walker/index.ts';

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

/** A hit in a list of node texts: where it starts and ends, by node index and offset. */
export interface TextHit {
  startIndex: number;
  startOffset: number;
  endIndex: number;
  endOffset: number;
  excerpt: SearchExcerpt;
}

/** A section's text as the text walker hands it over, with the languages its document declares. */
export interface PlainText {
  strs: string[];
  bodyLang: string | null;
  rootLang: string | null;
}

export type TextWalker = <T>(doc: Document | Range, consumer: TextConsumer<T>, filter?: NodeFilterFn) => Generator<T>;
export interface Matcher {
  (doc: Document, query: string): Generator<SearchHit>;
  /** The same search over text kept from a document (the walker's node texts, no node filter). */
  text?(text: PlainText, query: string): Generator<TextHit>;
}

type MakeHit<T> = (startIndex: number, startOffset: number, endIndex: number, endOffset: number, excerpt: SearchExcerpt) => T;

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

// A book's lang attribute is untrusted text: one that is no locale tag is passed over.
function localeOf(bodyLang: string | null | undefined, rootLang: string | null | undefined, defaultLocale?: string): string {
  return canonicalTag(bodyLang ?? undefined) || canonicalTag(rootLang ?? undefined) || canonicalTag(defaultLocale) || 'en';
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
  hit<T>(makeHit: MakeHit<T>, start: number, end: number): T {
    const [si, so] = this.find(start, false);
    const [ei, eo] = this.find(end, true);
    return makeHit(si, so, ei, eo, excerptOf(this.strs, si, so, ei, eo, this.joined.slice(start, end)));
  }
}

// White space collapsed, cut to 50 characters with "…" where it was longer.
// Only as much of a long node is collapsed as the cut can need.
function before(text: string, end: number): string {
  for (let take = 128; ; take *= 2) {
    const from = Math.max(0, end - take);
    const part = text.slice(from, end).replace(/\s+/g, ' ');
    const whole = from === 0 ? part.trimStart() : part;
    if (whole.length > EXCERPT_LENGTH || from === 0) {
      return whole.length >= EXCERPT_LENGTH ? '…' + whole.slice(-EXCERPT_LENGTH) : whole;
    }
  }
}

function after(text: string, start: number): string {
  for (let take = 128; ; take *= 2) {
    const to = Math.min(text.length, start + take);
    const part = text.slice(start, to).replace(/\s+/g, ' ');
    const whole = to === text.length ? part.trimEnd() : part;
    if (whole.length > EXCERPT_LENGTH || to === text.length) {
      return whole.length >= EXCERPT_LENGTH ? whole.slice(0, EXCERPT_LENGTH) + '…' : whole;
    }
  }
}

function excerptOf(strs: string[], si: number, so: number, ei: number, eo: number, match: string): SearchExcerpt {
  return { pre: before(strs[si]!, so), match, post: after(strs[ei]!, eo) };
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

function* simpleSearch<T>(strs: string[], makeHit: MakeHit<T>, query: string, locale: string, sensitivity: Sensitivity) {
  const positions = new Positions(strs);
  const text = sensitivity === 'variant' ? positions.joined : lowerKeepingLength(positions.joined, locale);
  const needle = sensitivity === 'variant' ? query : lowerKeepingLength(query, locale);
  for (let i = text.indexOf(needle); i !== -1; i = text.indexOf(needle, i + 1)) {
    yield positions.hit(makeHit, i, i + needle.length);
  }
}

type OnSegment = (start: number, end: number, space: boolean) => void;

// Printable ASCII, tab and line feed never join a neighbour of the same kind
// into one grapheme, so only the text around other characters (with one
// character of context on each side) goes through the segmenter.
const OTHER_RUN = /[^\x20-\x7E\t\n](?:[\x20-\x7E\t\n]{0,2}[^\x20-\x7E\t\n])*/g;

// Hands over the segments as the comparison sees them: format characters
// gone, each run of white space one space (handed over once it has ended).
function scanSegments(text: string, segmenter: Intl.Segmenter, granularity: Granularity, onSegment: OnSegment): void {
  let spaceStart = -1;
  let spaceEnd = -1;
  const add = (start: number, end: number, space: boolean) => {
    if (space) {
      if (spaceStart < 0) spaceStart = start;
      spaceEnd = end;
      return;
    }
    if (spaceStart >= 0) onSegment(spaceStart, spaceEnd, true);
    spaceStart = -1;
    onSegment(start, end, false);
  };
  const segmentPart = (from: number, to: number) => {
    for (const { segment, index } of segmenter.segment(text.slice(from, to))) {
      if (!FORMAT_ONLY.test(segment)) add(from + index, from + index + segment.length, SPACE_ONLY.test(segment));
    }
  };
  const asciiPart = (from: number, to: number) => {
    for (let i = from; i < to; i++) {
      const code = text.charCodeAt(i);
      add(i, i + 1, code === 32 || code === 9 || code === 10);
    }
  };
  if (granularity === 'grapheme') {
    let at = 0;
    for (const match of text.matchAll(OTHER_RUN)) {
      const from = Math.max(at, match.index - 1);
      const to = Math.min(text.length, match.index + match[0].length + 1);
      asciiPart(at, from);
      segmentPart(from, to);
      at = to;
    }
    asciiPart(at, text.length);
  } else segmentPart(0, text.length);
  if (spaceStart >= 0) onSegment(spaceStart, spaceEnd, true);
}

interface IntlTools {
  segmenter: Intl.Segmenter;
  collator: Intl.Collator;
}

function makeIntl(locale: string, granularity: Granularity, sensitivity: Sensitivity): IntlTools {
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

function* segmentedSearch<T>(strs: string[], makeHit: MakeHit<T>, query: string, intl: IntlTools, granularity: Granularity) {
  const { segmenter, collator } = intl;
  const wanted: string[] = [];
  scanSegments(query, segmenter, granularity, (start, end, space) => wanted.push(space ? ' ' : query.slice(start, end)));
  const n = wanted.length;
  if (!n) return;
  const target = wanted.join('');
  // A window can only be equal when its first segment is; most windows end
  // there, on an answer cached per segment text.
  const first = n === 1 ? target : wanted[0]!;
  const asciiEqual = new Int8Array(128);
  const firstEqual = new Map<string, boolean>();
  const opens = (text: string) => {
    const code = text.length === 1 ? text.charCodeAt(0) : 128;
    if (code < 128 && asciiEqual[code]) return asciiEqual[code] === 1;
    let equal = firstEqual.get(text);
    if (equal === undefined) firstEqual.set(text, (equal = collator.compare(text, first) === 0));
    if (code < 128) asciiEqual[code] = equal ? 1 : 2;
    return equal;
  };
  const positions = new Positions(strs);
  const joined = positions.joined;
  // The last n segments, oldest at `count % n`.
  const texts: string[] = new Array(n).fill('');
  const starts: number[] = new Array(n).fill(0);
  const found: number[] = [];
  let count = 0;
  scanSegments(joined, segmenter, granularity, (start, end, space) => {
    const slot = count++ % n;
    texts[slot] = space ? ' ' : joined.slice(start, end);
    starts[slot] = start;
    if (count < n) return;
    const oldest = count % n;
    if (!opens(texts[oldest]!)) return;
    if (n > 1) {
      let text = '';
      for (let k = 0; k < n; k++) text += texts[(oldest + k) % n];
      if (collator.compare(text, target) !== 0) return;
    }
    found.push(starts[oldest]!, end);
  });
  for (let i = 0; i < found.length; i += 2) yield positions.hit(makeHit, found[i]!, found[i + 1]!);
}

/** A matcher over the documents the text walker reads; a blank query finds nothing. */
export function searchMatcher(walker: TextWalker, options: SearchOptions = {}): Matcher {
  const sensitivity = sensitivityOf(options);
  const granularity: Granularity = options.matchWholeWords ? 'word' : 'grapheme';
  const simple =
    typeof Intl.Segmenter !== 'function' || (granularity === 'grapheme' && (sensitivity === 'variant' || sensitivity === 'accent'));
  const intls = new Map<string, IntlTools>();
  const intlFor = (locale: string) => {
    let intl = intls.get(locale);
    if (!intl) intls.set(locale, (intl = makeIntl(locale, granularity, sensitivity)));
    return intl;
  };
  const search = <T>(strs: string[], makeHit: MakeHit<T>, query: string, locale: string) =>
    simple ? simpleSearch(strs, makeHit, query, locale, sensitivity) : segmentedSearch(strs, makeHit, query, intlFor(locale), granularity);
  const matcher: Matcher = function* (doc, query) {
    if (!query || BLANK.test(query)) return;
    const locale = localeOf(doc.body?.getAttribute('lang'), doc.documentElement?.getAttribute('lang'), options.defaultLocale);
    yield* walker(
      doc,
      (strs, makeRange) => search(strs, (si, so, ei, eo, excerpt): SearchHit => ({ range: makeRange(si, so, ei, eo), excerpt }), query, locale),
      options.acceptNode,
    );
  };
  // Kept text was read without a node filter; a filtered search reads documents.
  if (!options.acceptNode) {
    matcher.text = function* (text, query) {
      if (!query || BLANK.test(query)) return;
      const locale = localeOf(text.bodyLang, text.rootLang, options.defaultLocale);
      yield* search(text.strs, (startIndex, startOffset, endIndex, endOffset, excerpt): TextHit => ({ startIndex, startOffset, endIndex, endOffset, excerpt }), query, locale);
    };
  }
  return matcher;
}
