import { describe, expect, it, vi } from 'vitest';
import type { PdfTextLocation } from '../audio/preload.ts';
import { BOOK_FINISHED, HIGHLIGHT_SENTENCE, PdfNativeVoiceReader, placeSentences, type NativeChunk, type SpeechHandlers } from './nativeReader.ts';

const loc = (sectionIndex: number, textStart: number, textEnd: number, startTextOffset: number, isHeading = false): PdfTextLocation => ({
  sectionIndex, textStart, textEnd, startTextOffset, blockIndex: 0, isHeading,
});

function reader(chunks: (NativeChunk | null)[] = []) {
  const spoken: { text: string; h: SpeechHandlers }[] = [];
  const events: [string, unknown][] = [];
  const words: number[] = [];
  const sentences: [number, number, string][] = [];
  const r = new PdfNativeVoiceReader({
    bookKey: 'k',
    lang: () => 'en',
    speech: { speak: (text, _lang, h) => void spoken.push({ text, h }), cancel: vi.fn() },
    highlighter: {
      highlightSentence: (p, o, t) => (sentences.push([p, o, t]), null),
      highlightWord: (_p, _o, _t, charOffset) => void words.push(charOffset),
      clear: () => {},
    },
    nextChunk: async () => chunks.shift() ?? null,
    dispatch: (name, detail) => void events.push([name, detail]),
    sleep: async () => {},
  });
  const states: string[] = [];
  r.onStateChange((s) => states.push(s));
  return { r, spoken, events, words, sentences, states, last: () => spoken.at(-1)! };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('reading a PDF with a system voice', () => {
  it('places each sentence on the page of its location', () => {
    const text = 'One here. Two there. Three on the next page.';
    expect(placeSentences(text, [loc(4, 0, 20, 100), loc(5, 21, text.length, 0)], 'en')).toEqual([
      { text: 'One here.', pageIndex: 4, textOffset: 100 },
      { text: 'Two there.', pageIndex: 4, textOffset: 110 },
      { text: 'Three on the next page.', pageIndex: 5, textOffset: 0 },
    ]);
  });

  it('highlights and speaks sentence by sentence, words moving forward only, then fetches the next chunk and finishes', async () => {
    const t = reader([{ text: 'Last one.', locations: [loc(1, 0, 9, 0)], hasMore: false, waitingForParse: false }]);
    await t.r.start('First part. Second part.', [loc(0, 0, 24, 0)]);
    expect(t.last().text).toBe('First part.');
    t.last().h.onBoundary(6, 4, 'word');
    t.last().h.onBoundary(0, 5, 'word');
    t.last().h.onBoundary(6, 4, 'sentence');
    expect(t.words).toEqual([6]);
    t.last().h.onEnd();
    await flush();
    expect(t.last().text).toBe('Second part.');
    t.last().h.onEnd();
    await flush();
    expect(t.last().text).toBe('Last one.');
    t.last().h.onEnd();
    await flush();
    expect(t.sentences.map((s) => s[0])).toEqual([0, 0, 1]);
    expect(t.events.filter(([n]) => n === HIGHLIGHT_SENTENCE)).toHaveLength(3);
    expect(t.events.at(-1)).toEqual([BOOK_FINISHED, { bookKey: 'k', isEnd: true }]);
    expect(t.states).toEqual(['playing', 'stopped']);
  });

  it('resumes a paused sentence from the last word, and keeps waiting while pages are still parsed', async () => {
    const t = reader([{ text: '', locations: [], hasMore: true, waitingForParse: true }, { text: 'Later.', locations: [loc(2, 0, 6, 0)], hasMore: false, waitingForParse: false }]);
    await t.r.start('Alpha beta gamma.', [loc(0, 0, 17, 0)]);
    t.last().h.onBoundary(6, 4, 'word');
    t.r.pause();
    t.last().h.onError('interrupted');
    t.r.resume();
    expect(t.last().text).toBe('beta gamma.');
    t.last().h.onEnd();
    await flush();
    await flush();
    expect(t.last().text).toBe('Later.');
  });

  it('stops with isEnd false on a speech error other than an interruption', async () => {
    const t = reader();
    await t.r.start('Alpha.', [loc(0, 0, 6, 0)]);
    t.last().h.onError('synthesis-failed');
    expect(t.events.at(-1)).toEqual([BOOK_FINISHED, { bookKey: 'k', isEnd: false }]);
    expect(t.states.at(-1)).toBe('stopped');
  });
});
