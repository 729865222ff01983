// The PDF reading highlight: a sentence is drawn as its paragraph, a word as
// its characters, and the view follows reading unless the user has scrolled
// away to browse, in which case reading goes on without moving the view.
import type { PdfHighlighterLike } from '../controller/types.ts';

export const SELF_NAVIGATION_MS = 3000;
export const SENTENCE_IN_VIEW = 'tts-sentence-in-view';

type Hit = { pageIndex: number; matchedOffset: number; blockIndex: number };

export interface PdfHighlightBook {
  highlightPdfParagraph(pageIndex: number, textOffset: number, sentence: string): Hit | null | undefined;
  highlightPdfWord(pageIndex: number, textOffset: number, sentence: string, charIndex: number, charLength: number): { pageIndex: number; blockIndex: number } | null | undefined;
  clearPdfParagraphHighlight(): void;
}

export interface ParagraphViewportState {
  inView: boolean;
  inReadingArea: boolean;
  hasActiveCharacter: boolean;
  dir: 'before' | 'after';
}

export interface PdfReadingRenderer {
  getActiveParagraphViewportState(pageIndex: number, blockIndex?: number): ParagraphViewportState;
  scrollParagraphToReadingAreaTop(pageIndex: number, blockIndex?: number, smooth?: boolean): Promise<boolean>;
  hasRecentUserScroll(): boolean;
  setPdfReadingPage(pageIndex: number | null): void;
}

export interface PdfHighlighterOptions {
  bookKey: string;
  book: PdfHighlightBook;
  renderer(): PdfReadingRenderer | null;
  dispatch(name: string, detail: unknown): void;
  now?(): number;
}

const PUNCTUATION_ONLY = /^[\p{P}\p{S}\s]*$/u;

export class PdfHighlighter implements PdfHighlighterLike {
  /** The user scrolled the reading paragraph away: the view is left alone. */
  browsing = false;
  private selfNavigationUntil = 0;
  private scrolling = false;
  private reading: { pageIndex: number; blockIndex: number } | null = null;

  constructor(private readonly options: PdfHighlighterOptions) {}

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  get selfNavigating(): boolean {
    return this.now() < this.selfNavigationUntil;
  }

  highlightSentence(pageIndex: number, textOffset: number, text: string): Hit | null {
    const hit = this.options.book.highlightPdfParagraph(pageIndex, textOffset, text);
    if (!hit) return null;
    this.reading = { pageIndex: hit.pageIndex, blockIndex: hit.blockIndex };
    this.follow(hit.pageIndex, hit.blockIndex);
    return hit;
  }

  highlightWord(pageIndex: number, textOffset: number, text: string, charOffset: number, charLength: number): void {
    const word = text.slice(charOffset, charOffset + charLength);
    if (!word || PUNCTUATION_ONLY.test(word)) return;
    const hit = this.options.book.highlightPdfWord(pageIndex, textOffset, text, charOffset, charLength);
    if (!hit || !this.browsing) return;
    const state = this.options.renderer()?.getActiveParagraphViewportState(hit.pageIndex, hit.blockIndex);
    if (state?.inView && state.hasActiveCharacter) this.setBrowsing(false, state.dir);
  }

  clear(): void {
    this.options.book.clearPdfParagraphHighlight();
    this.options.renderer()?.setPdfReadingPage(null);
    this.reading = null;
  }

  /** The view moved while reading: a page other than the reading one means browsing. */
  onRelocate(shownPage: number): void {
    if (!this.reading || this.selfNavigating) return;
    if (shownPage === this.reading.pageIndex) return;
    const renderer = this.options.renderer();
    if (!renderer?.hasRecentUserScroll()) return;
    this.setBrowsing(true, shownPage < this.reading.pageIndex ? 'after' : 'before');
  }

  private setBrowsing(browsing: boolean, dir: 'before' | 'after'): void {
    if (this.browsing === browsing) return;
    this.browsing = browsing;
    this.options.dispatch(SENTENCE_IN_VIEW, { bookKey: this.options.bookKey, inView: !browsing, dir });
  }

  private follow(pageIndex: number, blockIndex: number): void {
    const renderer = this.options.renderer();
    if (!renderer) return;
    const state = renderer.getActiveParagraphViewportState(pageIndex, blockIndex);
    if (!state.inView && (this.browsing || (renderer.hasRecentUserScroll() && !this.selfNavigating))) {
      this.setBrowsing(true, state.dir);
      return;
    }
    if (state.inView && this.browsing && !state.hasActiveCharacter) this.setBrowsing(false, state.dir);
    if (this.browsing || state.inReadingArea || renderer.hasRecentUserScroll() || this.scrolling) return;
    this.scrolling = true;
    this.selfNavigationUntil = this.now() + SELF_NAVIGATION_MS;
    void renderer
      .scrollParagraphToReadingAreaTop(pageIndex, blockIndex, true)
      .catch(() => false)
      .finally(() => {
        this.scrolling = false;
      });
  }
}
