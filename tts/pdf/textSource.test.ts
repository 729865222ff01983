import { describe, expect, it } from 'vitest';
import { TTSTextCursor } from '../text/textCursor.ts';
import { PdfTextSource, type PdfChunk, type PdfCursor } from './textSource.ts';

function book(chunks: Record<string, PdfChunk>) {
  const asked: [PdfCursor, number | undefined][] = [];
  return {
    asked,
    getPdfTTSChunk: async (cursor: PdfCursor, maxLength?: number) => {
      asked.push([cursor, maxLength]);
      return chunks[`${cursor.sectionIndex}:${cursor.textOffset}`]!;
    },
  };
}

const chunk = (page: number, text: string, next: PdfCursor): PdfChunk => ({
  text,
  cursor: next,
  startSectionIndex: page,
  startTextOffset: 0,
  locations: [
    { sectionIndex: page, blockIndex: 0, isHeading: true, textStart: 0, textEnd: 7, startTextOffset: 0 },
    { sectionIndex: page, blockIndex: 1, isHeading: false, textStart: 9, textEnd: text.length, startTextOffset: 9 },
  ],
  paragraphCount: 2,
  hasMore: true,
  waitingForParse: false,
});

const view = { book: { sections: [], isPDF: true }, renderer: { getContents: () => [{ index: 4, doc: {} as Document }] } };

describe('the PDF text source', () => {
  it('starts at the shown page (or a given cursor), normalises the chunk, and goes on from its cursor', async () => {
    const pages = book({
      '4:0': chunk(4, 'Heading\n\nBody   text', { sectionIndex: 5, textOffset: 0 }),
      '5:0': chunk(5, 'Another\n\nmore.', { sectionIndex: 6, textOffset: 0 }),
      '2:30': chunk(2, 'Clicked\n\nhere.', { sectionIndex: 3, textOffset: 0 }),
    });
    const source = new PdfTextSource(pages, 'k');
    const cursor = new TTSTextCursor({ bookKey: 'k', ttsConfigs: () => null, pdf: source });
    const first = await cursor.fetchInitialText(view, null);
    expect(first).toMatchObject({ text: 'Heading. Body text', cursor: { sectionIndex: 5, textOffset: 0 }, startSectionIndex: 4 });
    expect(source.viewState(view)).toMatchObject({ paragraphCount: 2, hasMore: true, waitingForParse: false });
    expect(source.viewState(view)!.locations.map((l) => [l.textStart, l.textEnd])).toEqual([[0, 8], [9, 18]]);
    expect((await cursor.fetchNextText(view))?.text).toBe('Another. more.');
    source.startAt({ sectionIndex: 2, textOffset: 30 });
    expect((await cursor.fetchInitialText(view, null))?.text).toBe('Clicked. here.');
    expect(pages.asked.map(([c, size]) => [c.sectionIndex, size])).toEqual([[4, 500], [5, 500], [2, 500]]);
  });
});
