// Highlighting the sentence the service voice speaks, and keeping the page
// with it unless the user is browsing elsewhere in the book.
import { Overlayer } from '@/reader-engine/overlayer/index.ts';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import type { TTSTextCursorLike } from '../controller/types.ts';
import { findOccurrence, findSentenceRange, findTextAcrossSections, needsScroll, rangeOffsets, splitByTextNode, type FoundSentence } from './sentenceRange.ts';
import { sectionTextIndex } from './textIndex.ts';

export const SENTENCE_HIGHLIGHT = 'tts-highlight';
const SENTENCE_COLOR = 'rgba(107,121,251,0.2)';

export type SearchDirection = 'forward' | 'backward' | null;

interface ShownContent {
  doc: Document;
  index?: number;
  overlayer?: { add: Overlayer['add']; remove: Overlayer['remove'] } | null;
}

/** What highlighting needs of the document view. */
export interface HighlightView {
  book?: { dir?: string; sections: ReadonlyArray<{ linear?: string; createDocument?: () => Document | Promise<Document> }> } | null;
  renderer?: {
    getContents(): ShownContent[];
    scrollToAnchor?(anchor: unknown, select?: boolean): Promise<void> | void;
    start?: number;
    end?: number;
    size?: number;
    scrolled?: boolean;
  } | null;
  goTo(target: number | string | { index: number; anchor?: unknown }): Promise<unknown>;
}

export interface HighlightHost {
  view: () => HighlightView | null;
  textCursor: () => TTSTextCursorLike | null;
  getPlayRange(): Range | null;
  setPlayRange(range: Range | null): void;
  onSentenceHighlighted(sectionIndex: number, range: Range): void;
  sleep(ms: number): Promise<void>;
}

/**
 * A rectangle's position along the reading axis, in the renderer's scroll
 * coordinates (paginated layouts keep one page before the first).
 */
export function axisPosition(doc: Document, rect: { top: number; left: number; right: number }, renderer: { scrolled?: boolean; size?: number }, rtl: boolean): number {
  if (renderer.scrolled) return rect.top;
  const width = doc.defaultView?.frameElement?.getBoundingClientRect().width ?? doc.documentElement.scrollWidth;
  return (rtl ? width - rect.right : rect.left) + (renderer.size ?? 0);
}

const trimSentence = (text: string) => text.replace(/\.\s*$/, '').trim();

export class SentenceHighlighter {
  direction: SearchDirection = null;
  private skip = false;
  private drawnParts = 0;
  private drawnOn: ShownContent['overlayer'] | null = null;

  constructor(private readonly host: HighlightHost) {}

  skipNext(): void {
    this.skip = true;
  }

  clear(): void {
    const overlayer = this.drawnOn;
    if (overlayer) {
      overlayer.remove(SENTENCE_HIGHLIGHT);
      for (let n = 1; n < this.drawnParts; n++) overlayer.remove(`${SENTENCE_HIGHLIGHT}-${n}`);
    }
    this.drawnParts = 0;
    this.drawnOn = null;
  }

  /** Draws a sentence range part by part and scrolls to it unless the user browses. */
  draw(shown: ShownContent, range: Range): void {
    this.clear();
    const overlayer = shown.overlayer;
    if (!overlayer) return;
    const parts = splitByTextNode(shown.doc, range);
    parts.forEach((part, n) => {
      overlayer.add(n === 0 ? SENTENCE_HIGHLIGHT : `${SENTENCE_HIGHLIGHT}-${n}`, part, Overlayer.highlight, { color: SENTENCE_COLOR });
    });
    this.drawnParts = parts.length;
    this.drawnOn = overlayer;
    const first = parts[0];
    if (first && !TTSSentenceCache.getUserBrowsing()) this.keepInView(shown.doc, first);
  }

  private keepInView(doc: Document, part: Range): void {
    const renderer = this.host.view()?.renderer;
    if (!renderer?.scrollToAnchor || renderer.start === undefined || renderer.end === undefined) return;
    const position = axisPosition(doc, part.getBoundingClientRect(), renderer, this.host.view()?.book?.dir === 'rtl');
    if (!needsScroll(position, renderer.start, renderer.end)) return;
    TTSSentenceCache.markTTSSelfNavigate(800);
    void renderer.scrollToAnchor(part);
  }

  private shownContent(): ShownContent | undefined {
    return this.host.view()?.renderer?.getContents()[0];
  }

  private announce(sectionIndex: number, range: Range): void {
    this.host.setPlayRange(range);
    this.host.onSentenceHighlighted(sectionIndex, range);
  }

  private async goToSection(sectionIndex: number, anchor?: Range): Promise<void> {
    const view = this.host.view();
    if (!view) return;
    TTSSentenceCache.markTTSSelfNavigate(1200);
    await view.goTo(anchor ? { index: sectionIndex, anchor } : sectionIndex);
    await this.host.sleep(300);
  }

  /** Finds and draws the spoken sentence; the highlight cursor then moves past it. */
  async highlight(text: string): Promise<void> {
    if (this.skip) {
      this.skip = false;
      return;
    }
    try {
      await this.place(text);
    } finally {
      this.host.textCursor()?.updateHighlightCursor(text);
    }
  }

  private async place(text: string): Promise<void> {
    const sentence = trimSentence(text);
    const cursor = this.host.textCursor();
    if (!sentence || !cursor) return;
    const section = TTSSentenceCache.getReadingSection() ?? cursor.getHighlightSection();
    const offset = cursor.getHighlightTextOffset();
    let shown = this.shownContent();
    if (!shown) return;
    let changedSection = false;
    if (shown.index !== section) {
      if (TTSSentenceCache.getUserBrowsing()) {
        const doc = await this.sectionDocument(section);
        if (!doc) return;
        const near = findSentenceRange(doc, offset, sentence.length, sentence);
        const found = near?.matched ? near : findOccurrence(doc, sentence, 0);
        if (!found) return;
        this.announce(section, found.range);
        cursor.resetHighlightBase(section, found.offset);
        return;
      }
      await this.goToSection(section);
      shown = this.shownContent();
      if (!shown || shown.index !== section) return;
      changedSection = true;
    }
    const found = this.search(shown.doc, sentence, offset, changedSection);
    if (found) {
      this.draw(shown, found.range);
      this.announce(section, found.range);
      if (found.offset !== offset) cursor.resetHighlightBase(section, found.offset);
      return;
    }
    await this.searchElsewhere(sentence, section);
  }

  private search(doc: Document, sentence: string, offset: number, changedSection: boolean): FoundSentence | null {
    const previous = this.host.getPlayRange();
    const backward = this.direction === 'backward';
    const around = previous ? rangeOffsets(doc, previous) : null;
    if (around) {
      const hit = backward ? findOccurrence(doc, sentence, around.start, true) : findOccurrence(doc, sentence, around.end);
      if (hit) return hit;
    }
    if (changedSection && TTSSentenceCache.getUserBrowsing()) {
      const first = findOccurrence(doc, sentence, 0);
      if (first) return first;
    }
    const length = sectionTextIndex(doc).text.length;
    if (offset + sentence.length <= length) {
      const near = findSentenceRange(doc, offset, sentence.length, sentence);
      if (near?.matched) return near;
    }
    return findOccurrence(doc, sentence, offset, backward);
  }

  private async searchElsewhere(sentence: string, section: number): Promise<void> {
    const view = this.host.view();
    const book = view?.book;
    const last = this.host.textCursor()?.getLastSentencePosition();
    if (!view || !book) return;
    const hit = await findTextAcrossSections(book, sentence, last?.sectionIndex ?? section, last?.textOffset ?? 0, (i) => {
      const shown = this.shownContent();
      return shown?.index === i ? shown.doc : null;
    });
    if (!hit) return;
    const range = sectionTextIndex(hit.doc).rangeAt(hit.offset, sentence.length);
    if (!range) return;
    if (TTSSentenceCache.getUserBrowsing()) {
      this.host.setPlayRange(range);
      return;
    }
    const shownBefore = this.shownContent();
    if (shownBefore?.index !== hit.sectionIndex) await this.goToSection(hit.sectionIndex);
    const shown = this.shownContent();
    if (!shown || shown.index !== hit.sectionIndex) return;
    const there = findOccurrence(shown.doc, sentence, hit.offset) ?? findOccurrence(shown.doc, sentence, 0);
    if (!there) return;
    TTSSentenceCache.setReadingSection(hit.sectionIndex);
    this.draw(shown, there.range);
    this.announce(hit.sectionIndex, there.range);
    this.host.textCursor()?.resetHighlightBase(hit.sectionIndex, there.offset);
  }

  private async sectionDocument(index: number): Promise<Document | null> {
    const section = this.host.view()?.book?.sections[index];
    try {
      return (await section?.createDocument?.()) ?? null;
    } catch {
      return null;
    }
  }
}
