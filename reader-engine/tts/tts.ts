// Speakable text of a section document: each block as SSML with a numbered
// mark before every word or sentence, and the live ranges of those marks so
// that the spoken text can be highlighted while it is on screen.
import { Overlayer } from '../overlayer/index.ts';
import { textPositionInRange, type MakeRange } from '../text-walker/index.ts';
import { BlockCursor, blockRanges } from './blocks.ts';
import { markSegments, normalizeBreaks, type Granularity, type MarkEntry } from './segment.ts';
import {
  MARK_TAG,
  alphabetOf,
  languageOf,
  serializeSSML,
  skippedNames,
  toSSML,
  trimBeforeMark,
  type SsmlRule,
} from './ssml.ts';

export type TextWalker = <T>(
  target: Document | Range,
  consumer: (strs: string[], makeRange: MakeRange) => Iterable<T>,
) => Iterable<T>;

export type TTSOverlayer = Pick<Overlayer, 'add' | 'remove'>;

export interface TTSRenderer {
  getContents(): { doc: Document; index?: number; overlayer?: TTSOverlayer | null }[];
  /** The element that scrolls the shown document, when there is one. */
  scrollContainer?: Element | null;
}

export interface TTSOptions {
  ssmlRules?: SsmlRule[];
}

export interface WordHighlightOptions {
  charIndex?: number;
  charLength?: number;
  plainText?: string;
  currentChar?: string;
}

export interface TargetState {
  intersecting: boolean;
  sectionIndex?: number;
  dir?: 'before' | 'after';
  mark?: string;
  doc?: Document;
}

export interface TargetIntersectingDetail {
  intersecting: boolean;
  sectionIndex: number | undefined;
  dir?: 'before' | 'after';
  range: Range | undefined;
  mark: string;
}

interface Block {
  range: Range;
  marks: Map<string, Range>;
  /** A copy of the block's contents with a mark element at the start of every segment. */
  marked: DocumentFragment;
  lang: string | null;
  alphabet: string | null;
}

const WORD_HIGHLIGHT = 'wordHighlight';
const WORD_COLOR = 'rgba(107,121,251,0.4)';

export class TTS {
  readonly #doc: Document;
  readonly #walk: TextWalker;
  readonly #highlight: (range: Range) => void;
  readonly #granularity: Granularity;
  #renderer: TTSRenderer | null;
  #rules: SsmlRule[];
  readonly #blocks: BlockCursor<Range, Block>;
  #mark: string | null = null;
  #lastWordIndex = 0;
  #intersecting = true;
  #observer: IntersectionObserver | null = null;
  #observed: Element | null = null;
  #observeSuppressed = false;

  constructor(
    doc: Document,
    textWalker: TextWalker,
    highlight: (range: Range) => void,
    granularity: Granularity = 'word',
    renderer: TTSRenderer | null = null,
    options: TTSOptions = {},
  ) {
    this.#doc = doc;
    this.#walk = textWalker;
    this.#highlight = highlight;
    this.#granularity = granularity;
    this.#renderer = renderer;
    this.#rules = options.ssmlRules ?? [];
    this.#blocks = new BlockCursor(blockRanges(doc), (range) => this.#prepare(range));
  }

  #prepare(range: Range): Block {
    const ancestor = range.commonAncestorContainer;
    const lang = languageOf(ancestor);
    const alphabet = alphabetOf(ancestor);
    const segments = markSegments(lang, this.#granularity);
    const marks = new Map<string, Range>(this.#walk(range, segments));
    const marked = range.cloneContents();
    const whole = this.#doc.createRange();
    whole.selectNodeContents(marked);
    // From the end backwards, so that splitting a text node leaves the ranges still to come intact.
    for (const [name, at] of [...this.#walk<MarkEntry>(whole, segments)].reverse()) {
      const mark = this.#doc.createElement(MARK_TAG);
      mark.setAttribute('data-name', name);
      at.insertNode(mark);
    }
    return { range, marks, marked, lang, alphabet };
  }

  #speak(block: Block | undefined, mark?: string | null): string | undefined {
    if (!block) return undefined;
    const ssml = toSSML(block.marked, block, skippedNames(this.#rules));
    return serializeSSML(mark == null ? ssml : trimBeforeMark(ssml, mark), this.#rules);
  }

  #marks(): Map<string, Range> | undefined {
    return this.#blocks.current()?.marks;
  }

  #show(range: Range): void {
    if (this.#intersecting) this.#highlight(range.cloneRange());
  }

  #resetPosition(): void {
    this.#mark = null;
    this.#lastWordIndex = 0;
  }

  #prepared<T>(suppressObserve: boolean, move: () => T): T {
    this.#observeSuppressed = suppressObserve;
    try {
      return move();
    } finally {
      this.#observeSuppressed = false;
    }
  }

  updateConfigs({ ssmlRules }: { ssmlRules?: SsmlRule[] } = {}): void {
    if (ssmlRules) this.#rules = ssmlRules;
  }

  start(): string | undefined {
    this.#resetPosition();
    const block = this.#blocks.first();
    return block ? this.#speak(block) : this.next();
  }

  resume(): string | undefined {
    const block = this.#blocks.current();
    return block ? this.#speak(block, this.#mark) : this.next();
  }

  #moveBlock(forward: boolean, highlightBlock: boolean, keepMark: boolean): string | undefined {
    if (!keepMark) this.#resetPosition();
    const block = this.#prepared(keepMark, () => (forward ? this.#blocks.next() : this.#blocks.prev()));
    if (block && highlightBlock) this.#show(block.range);
    return this.#speak(block);
  }

  next(highlightBlock = false, keepMark = false): string | undefined {
    return this.#moveBlock(true, highlightBlock, keepMark);
  }

  prev(highlightBlock = false, keepMark = false): string | undefined {
    return this.#moveBlock(false, highlightBlock, keepMark);
  }

  nextSentence(): string | undefined {
    const block = this.#blocks.current();
    const next = String(Number(this.#mark ?? 0) + 1);
    if (block?.marks.has(next)) {
      this.setMark(next);
      return this.#speak(block, next);
    }
    this.#resetPosition();
    const following = this.#blocks.next();
    if (!following) return undefined;
    this.setMark('0');
    return this.#speak(following);
  }

  prevSentence(fromEnd = false): string | undefined {
    const block = this.#blocks.current();
    const previous = String(Number(this.#mark ?? 0) - 1);
    if (block?.marks.has(previous)) {
      this.setMark(previous);
      return this.#speak(block, previous);
    }
    this.#resetPosition();
    const preceding = fromEnd ? this.#blocks.last() : this.#blocks.prev();
    if (!preceding) return undefined;
    if (preceding.marks.size === 0) return this.#speak(preceding);
    const last = String(preceding.marks.size - 1);
    this.setMark(last);
    return this.#speak(preceding, last);
  }

  from(range: Range, highlightMark = false, { highlight = true }: { highlight?: boolean } = {}): string | undefined {
    try {
      const block = this.#prepared(!highlight, () =>
        this.#blocks.find((candidate) => candidate.compareBoundaryPoints(Range.START_TO_END, range) >= 0),
      );
      if (!block) return undefined;
      this.#resetPosition();
      let mark: string | undefined;
      for (const [name, markRange] of block.marks) {
        if (markRange.compareBoundaryPoints(Range.START_TO_START, range) >= 0) {
          mark = name;
          break;
        }
      }
      if (mark !== undefined && highlightMark && highlight) this.setMark(mark);
      return this.#speak(block, mark);
    } catch (error) {
      console.error('Could not read from the range', error);
      return undefined;
    }
  }

  getCurrentRange(): Range | undefined {
    return this.#marks()?.get(this.#mark ?? '0')?.cloneRange();
  }

  setMark(mark: string): Range | undefined {
    const range = this.#marks()?.get(mark);
    if (!range) return undefined;
    if (mark !== this.#mark) {
      this.#lastWordIndex = 0;
      this.#show(range);
      this.#dispatch({ intersecting: this.#intersecting, mark });
    }
    this.#mark = mark;
    const element = range.startContainer.nodeType === 1 ? (range.startContainer as Element) : range.startContainer.parentElement;
    if (element) this.listenTargetInViewport(element);
    return range;
  }

  setHighlightWords(mark: string, options: WordHighlightOptions): (() => void) | undefined {
    return this.setHighlightWordsByRange(this.#marks()?.get(mark), options);
  }

  setHighlightWordsByRange(
    range: Range | null | undefined,
    { charIndex, charLength, plainText, currentChar }: WordHighlightOptions = {},
  ): (() => void) | undefined {
    if (!range || charIndex === -1) return undefined;
    const word = normalizeBreaks(currentChar ?? plainText?.substring(charIndex ?? 0, (charIndex ?? 0) + (charLength ?? 0)) ?? '');
    if (!word) return undefined;
    const index = normalizeBreaks(range.toString()).indexOf(word, this.#lastWordIndex);
    if (index < 0) return undefined;
    const position = textPositionInRange(range, index, word.length);
    if (!position) return undefined;
    const wordRange = range.startContainer.ownerDocument!.createRange();
    wordRange.setStart(position.startNode, position.startNodeOffset);
    wordRange.setEnd(position.node, position.offset);
    if (normalizeBreaks(wordRange.toString()) !== word) return undefined;
    this.#lastWordIndex = index;
    const overlayer = this.#renderer?.getContents()[0]?.overlayer;
    if (!overlayer) return undefined;
    overlayer.add(WORD_HIGHLIGHT, wordRange, Overlayer.highlight, { color: WORD_COLOR, opacity: 1 });
    return () => overlayer.remove(WORD_HIGHLIGHT);
  }

  resetLastVoiceTextIndex(): void {
    this.#lastWordIndex = 0;
  }

  listenTargetInViewport(element: Element): void {
    if (this.#observeSuppressed || element === this.#observed) return;
    const Observer = globalThis.IntersectionObserver;
    if (!Observer) return;
    this.#observer ??= new Observer((entries) => this.#onIntersection(entries), { threshold: 0.5 });
    if (this.#observed) this.#observer.unobserve(this.#observed);
    this.#observed = element;
    this.#observer.observe(element);
  }

  #onIntersection(entries: IntersectionObserverEntry[]): void {
    const entry = entries.filter((candidate) => candidate.target === this.#observed).at(-1);
    if (!entry || entry.isIntersecting === this.#intersecting) return;
    this.#intersecting = entry.isIntersecting;
    if (entry.isIntersecting) {
      const range = this.#marks()?.get(this.#mark ?? '0');
      if (range) this.#show(range);
      this.#dispatch({ intersecting: true });
      return;
    }
    const container = this.#renderer?.scrollContainer;
    if (container) this.#dispatch({ intersecting: false, dir: passedDirection(entry.target, container) });
  }

  fireTtsTargetIntersecting(state: TargetState, remember = false): void {
    if (!this.#observed) return;
    this.#dispatch(state);
    if (remember) this.#intersecting = state.intersecting;
  }

  #dispatch({ intersecting, sectionIndex, dir, mark, doc }: TargetState): void {
    const name = mark ?? this.#mark ?? '0';
    const detail: TargetIntersectingDetail = {
      intersecting,
      sectionIndex: sectionIndex ?? this.#renderer?.getContents()[0]?.index,
      range: this.#marks()?.get(name),
      mark: name,
    };
    if (!intersecting && dir) detail.dir = dir;
    const target = doc ?? this.#doc;
    const Event = target.defaultView?.CustomEvent ?? CustomEvent;
    target.dispatchEvent(new Event('tts-target-intersecting', { detail }));
  }

  destroyObserve(): void {
    this.#observer?.disconnect();
    this.#observer = null;
    this.#observed = null;
    this.#intersecting = true;
    this.#dispatch({ intersecting: true, doc: this.#renderer?.getContents()[0]?.doc });
  }

  destroy(): void {
    this.destroyObserve();
    this.#renderer = null;
  }
}

/** "before" when the scroll container has moved past the element's top or left edge. */
function passedDirection(element: Element, container: Element): 'before' | 'after' {
  const rect = element.getBoundingClientRect();
  const frame = element.ownerDocument.defaultView?.frameElement?.getBoundingClientRect();
  const box = container.getBoundingClientRect();
  const left = rect.left + (frame?.left ?? 0);
  const top = rect.top + (frame?.top ?? 0);
  return left < box.left || top < box.top ? 'before' : 'after';
}
