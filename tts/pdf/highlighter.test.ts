import { describe, expect, it, vi } from 'vitest';
import { PdfHighlighter, SENTENCE_IN_VIEW, type ParagraphViewportState } from './highlighter.ts';

function setup(state: Partial<ParagraphViewportState>, recentScroll = false) {
  const events: unknown[] = [];
  const scroll = vi.fn(async () => true);
  const view: ParagraphViewportState = { inView: true, inReadingArea: true, hasActiveCharacter: false, dir: 'after', ...state };
  const words: string[] = [];
  let now = 0;
  const h = new PdfHighlighter({
    bookKey: 'k',
    book: {
      highlightPdfParagraph: (pageIndex, textOffset) => ({ pageIndex, matchedOffset: textOffset, blockIndex: 2 }),
      highlightPdfWord: (pageIndex, _o, text, charIndex, charLength) => (words.push(text.slice(charIndex, charIndex + charLength)), { pageIndex, blockIndex: 2 }),
      clearPdfParagraphHighlight: () => {},
    },
    renderer: () => ({
      getActiveParagraphViewportState: () => view,
      scrollParagraphToReadingAreaTop: scroll,
      hasRecentUserScroll: () => recentScroll,
      setPdfReadingPage: () => {},
    }),
    dispatch: (name, detail) => name === SENTENCE_IN_VIEW && events.push(detail),
    now: () => now,
  });
  return { h, events, scroll, view, words, tick: (ms: number) => (now += ms) };
}

describe('PDF highlighting and browsing', () => {
  it('scrolls a paragraph outside the reading area to its top, one scroll at a time', () => {
    const t = setup({ inView: false, inReadingArea: false });
    t.h.highlightSentence(3, 10, 'A sentence.');
    t.h.highlightSentence(3, 22, 'Another.');
    expect(t.scroll).toHaveBeenCalledTimes(1);
    expect(t.events).toEqual([]);
  });

  it('leaves the view alone while the user browses, and clears browsing when the active word is back in view', () => {
    const t = setup({ inView: false, inReadingArea: false, dir: 'before' }, true);
    t.h.highlightSentence(3, 10, 'A sentence here.');
    expect(t.scroll).not.toHaveBeenCalled();
    expect(t.events).toEqual([{ bookKey: 'k', inView: false, dir: 'before' }]);
    Object.assign(t.view, { inView: true, hasActiveCharacter: true });
    t.h.highlightWord(3, 10, 'A sentence here.', 2, 8);
    expect(t.h.browsing).toBe(false);
    expect(t.events.at(-1)).toEqual({ bookKey: 'k', inView: true, dir: 'before' });
  });

  it('skips punctuation-only words', () => {
    const t = setup({});
    t.h.highlightWord(0, 0, 'Yes — “no”.', 4, 1);
    t.h.highlightWord(0, 0, 'Yes — “no”.', 0, 3);
    expect(t.words).toEqual(['Yes']);
  });
});
