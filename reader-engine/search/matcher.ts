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

// Printable ASCII, tab and line feed never join a neighbour of the same kind
// into one grapheme, so only the text around other characters (with one
// character of context on each side) goes through the segmenter.
const OTHER_RUN = /[^\x20-\x7E\t\n](?:[\x20-\x7E\t\n]{0,2}[^\x20-\x7E\t\n])*/g;

// A segment's kind beside its bounds: the code of a one-character ASCII
// segment, a run of white space, or any other text.
const SPACE = -2;
const OTHER = -1;

// The segments as the comparison sees them: format characters gone, each run
// of white space one space. Kept in typed arrays, reused from section to
// section: a book's search goes through millions of them.
class Segments {
  count = 0;
  starts = new Int32Array(1024);
  ends = new Int32Array(1024);
  codes = new Int32Array(1024);
  #spaceStart = -1;
  #spaceEnd = -1;

  #push(start: number, end: number, code: number): void {
    const i = this.count++;
    this.starts[i] = start;
    this.ends[i] = end;
    this.codes[i] = code;
  }

  // A text has at most one segment per character.
  #reserve(length: number): void {
    if (length < this.starts.length) return;
    const size = Math.max(length + 1, this.starts.length * 2);
    this.starts = new Int32Array(size);
    this.ends = new Int32Array(size);
    this.codes = new Int32Array(size);
  }

  #add(start: number, end: number, code: number): void {
    if (code === SPACE) {
      if (this.#spaceStart < 0) this.#spaceStart = start;
      this.#spaceEnd = end;
      return;
    }
    if (this.#spaceStart >= 0) this.#push(this.#spaceStart, this.#spaceEnd, SPACE);
    this.#spaceStart = -1;
    this.#push(start, end, code);
  }

  #segment(text: string, segmenter: Intl.Segmenter, from: number, to: number): void {
    for (const { segment, index } of segmenter.segment(text.slice(from, to))) {
      if (FORMAT_ONLY.test(segment)) continue;
      const code = SPACE_ONLY.test(segment) ? SPACE : segment.length === 1 && segment.charCodeAt(0) < 128 ? segment.charCodeAt(0) : OTHER;
      this.#add(from + index, from + index + segment.length, code);
    }
  }

  #ascii(text: string, from: number, to: number): void {
    const { starts, ends, codes } = this;
    let count = this.count;
    let spaceStart = this.#spaceStart;
    let spaceEnd = this.#spaceEnd;
    for (let i = from; i < to; i++) {
      const code = text.charCodeAt(i);
      if (code === 32 || code === 9 || code === 10) {
        if (spaceStart < 0) spaceStart = i;
        spaceEnd = i + 1;
        continue;
      }
      if (spaceStart >= 0) {
        starts[count] = spaceStart;
        ends[count] = spaceEnd;
        codes[count++] = SPACE;
        spaceStart = -1;
      }
      starts[count] = i;
      ends[count] = i + 1;
      codes[count++] = code;
    }
    this.count = count;
    this.#spaceStart = spaceStart;
    this.#spaceEnd = spaceEnd;
  }

  scan(text: string, segmenter: Intl.Segmenter, granularity: Granularity): this {
    this.#reserve(text.length);
    this.count = 0;
    this.#spaceStart = -1;
    if (granularity === 'grapheme') {
      let at = 0;
      for (const match of text.matchAll(OTHER_RUN)) {
        const from = Math.max(at, match.index - 1);
        const to = Math.min(text.length, match.index + match[0].length + 1);
        this.#ascii(text, at, from);
        this.#segment(text, segmenter, from, to);
        at = to;
      }
      this.#ascii(text, at, text.length);
    } else this.#segment(text, segmenter, 0, text.length);
    if (this.#spaceStart >= 0) this.#push(this.#spaceStart, this.#spaceEnd, SPACE);
    return this;
  }

  text(source: string, i: number): string {
    return this.codes[i] === SPACE ? ' ' : source.slice(this.starts[i], this.ends[i]);
  }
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

// Whether a segment equals one wanted segment: the collator's answer for
// every ASCII character at once, cached per text for the other segments.
class SegmentTest {
  readonly ascii = new Uint8Array(128);
  readonly #others = new Map<string, boolean>();
  readonly space: boolean;
  constructor(
    private readonly collator: Intl.Collator,
    private readonly wanted: string,
  ) {
    for (let code = 0; code < 128; code++) this.ascii[code] = collator.compare(String.fromCharCode(code), wanted) === 0 ? 1 : 0;
    this.space = collator.compare(' ', wanted) === 0;
  }
  test(segments: Segments, source: string, i: number): boolean {
    const code = segments.codes[i]!;
    if (code >= 0) return this.ascii[code] === 1;
    if (code === SPACE) return this.space;
    const text = source.slice(segments.starts[i], segments.ends[i]);
    let equal = this.#others.get(text);
    if (equal === undefined) this.#others.set(text, (equal = this.collator.compare(text, this.wanted) === 0));
    return equal;
  }
}

const scratch = new Segments();

const NOT_PLAIN_ASCII = /[^\x20-\x7E\t\n]/;
const WHITE_RUN = /[ \t\n]+/g;
const escapeClass = (c: string) => (/[\\\]^-]/.test(c) ? '\\' + c : c);

// In text of printable ASCII, tab and line feed alone every character but
// white space is a segment of its own, so a window whose segments each equal
// theirs is a match of this expression; each is then compared whole. Null
// where some wanted segment could also be white space of another kind.
function plainWindow(wanted: string[], tests: SegmentTest[]): RegExp | null {
  let source = '';
  for (const [k, test] of tests.entries()) {
    const space = wanted[k] === ' ';
    let chars = '';
    for (let code = 0x21; code < 0x7f; code++) if (test.ascii[code] === 1) chars += escapeClass(String.fromCharCode(code));
    if (space !== test.space || (space && chars)) return null;
    if (space) source += (k === 0 ? '(?<![ \\t\\n])' : '') + '[ \\t\\n]+' + (k === wanted.length - 1 ? '(?![ \\t\\n])' : '');
    else if (!chars) return /(?!)/g;
    else source += `[${chars}]`;
  }
  return new RegExp(source, 'g');
}

function* segmentedSearch<T>(strs: string[], makeHit: MakeHit<T>, query: string, intl: IntlTools, granularity: Granularity, cache: WindowCache) {
  const { segmenter, collator } = intl;
  let plan = cache.get(query);
  if (!plan) {
    const querySegments = new Segments().scan(query, segmenter, granularity);
    const wanted = Array.from({ length: querySegments.count }, (_, k) => querySegments.text(query, k));
    const tests = wanted.map((w) => new SegmentTest(collator, w));
    plan = { wanted, target: wanted.join(''), tests, plain: granularity === 'grapheme' && wanted.length ? plainWindow(wanted, tests) : null };
    cache.set(query, plan);
  }
  const { wanted, target, tests, plain } = plan;
  const n = wanted.length;
  if (!n) return;
  const positions = new Positions(strs);
  const joined = positions.joined;
  const found: number[] = [];
  if (plain && !NOT_PLAIN_ASCII.test(joined)) {
    plain.lastIndex = 0;
    for (let m = plain.exec(joined); m; m = plain.exec(joined)) {
      plain.lastIndex = m.index + 1;
      if (n === 1 || collator.compare(m[0].replace(WHITE_RUN, ' '), target) === 0) found.push(m.index, m.index + m[0].length);
    }
  } else {
    // A window can only be equal when each of its segments is; most windows
    // end at the first, without building their text.
    const segments = scratch.scan(joined, segmenter, granularity);
    const { codes, starts, ends } = segments;
    const opening = tests[0]!.ascii;
    for (let i = 0, last = segments.count - n; i <= last; i++) {
      const code = codes[i]!;
      if (code >= 0 ? opening[code] !== 1 : !tests[0]!.test(segments, joined, i)) continue;
      if (n > 1) {
        let k = 1;
        while (k < n && tests[k]!.test(segments, joined, i + k)) k++;
        if (k < n) continue;
        let text = '';
        for (k = 0; k < n; k++) text += segments.text(joined, i + k);
        if (collator.compare(text, target) !== 0) continue;
      }
      found.push(starts[i]!, ends[i + n - 1]!);
    }
  }
  for (let i = 0; i < found.length; i += 2) yield positions.hit(makeHit, found[i]!, found[i + 1]!);
}

interface WindowPlan {
  wanted: string[];
  target: string;
  tests: SegmentTest[];
  plain: RegExp | null;
}
type WindowCache = Map<string, WindowPlan>;

/** A matcher over the documents the text walker reads; a blank query finds nothing. */
export function searchMatcher(walker: TextWalker, options: SearchOptions = {}): Matcher {
  const sensitivity = sensitivityOf(options);
  const granularity: Granularity = options.matchWholeWords ? 'word' : 'grapheme';
  const simple =
    typeof Intl.Segmenter !== 'function' || (granularity === 'grapheme' && (sensitivity === 'variant' || sensitivity === 'accent'));
  const intls = new Map<string, { intl: IntlTools; plans: WindowCache }>();
  const intlFor = (locale: string) => {
    let entry = intls.get(locale);
    if (!entry) intls.set(locale, (entry = { intl: makeIntl(locale, granularity, sensitivity), plans: new Map() }));
    return entry;
  };
  const search = <T>(strs: string[], makeHit: MakeHit<T>, query: string, locale: string) => {
    if (simple) return simpleSearch(strs, makeHit, query, locale, sensitivity);
    const { intl, plans } = intlFor(locale);
    return segmentedSearch(strs, makeHit, query, intl, granularity, plans);
  };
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
