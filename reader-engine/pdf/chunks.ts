// Speech text in chunks that follow the reading order across pages, joining
// a paragraph that continues on the next page and starting a new chunk at
// every heading.
import { paragraphAt, readableEnd } from './page-text.ts';
import type { ParagraphModel } from './paragraph-model.ts';
import type { PdfTTSChunk, PdfTTSChunkLocation, PdfTTSCursor } from './types.ts';

const nonNegative = (n: unknown) => (typeof n === 'number' && n > 0 ? Math.trunc(n) : 0);

export async function speechChunk(model: ParagraphModel, cursor: PdfTTSCursor, maxLength = 500): Promise<PdfTTSChunk> {
  let page = nonNegative(cursor?.sectionIndex);
  let offset = nonNegative(cursor?.textOffset);
  let text = '';
  let start: { page: number; offset: number } | null = null;
  let pending = false;
  const locations: PdfTTSChunkLocation[] = [];
  const pairs = new Set<string>();

  while (page < model.pageCount && (text.length < maxLength || pending)) {
    let record = model.speechRecord(page);
    if (!record) {
      await model.waitForPage(page);
      record = model.speechRecord(page);
      if (!record) break;
    }
    const readable = readableEnd(record);
    if (offset >= readable) {
      page++;
      offset = 0;
      pending = false;
      continue;
    }
    const here = paragraphAt(record, offset);
    if (text && here?.isHeading) break;

    const continues = model.continuationFrom(page) !== null;
    const readEnd = continues ? readable : record.text.length;
    let takeEnd = readEnd;
    const room = Math.max(1, maxLength - text.length);
    if (pending && text.length >= maxLength) {
      takeEnd = Math.min(readEnd, record.paragraphs[0]?.end ?? readEnd);
    } else if (readEnd - offset > room) {
      const blank = record.text.indexOf('\n\n', offset + room);
      takeEnd = blank < 0 ? readEnd : Math.min(readEnd, blank + 2);
    }
    if (here?.isHeading) {
      takeEnd = Math.min(readEnd, here.end);
    } else {
      const next = record.paragraphs.find((p) => p.isHeading && p.start > offset);
      if (next) takeEnd = Math.min(takeEnd, next.start);
    }

    if (takeEnd > offset) {
      start ??= { page, offset };
      for (const p of record.paragraphs) {
        if (p.start >= takeEnd || p.end <= offset) continue;
        const from = Math.max(p.start, offset);
        locations.push({
          sectionIndex: page,
          blockIndex: p.blockIndex,
          isHeading: p.isHeading,
          textStart: text.length + from - offset,
          textEnd: text.length + Math.min(p.end, takeEnd) - offset,
          startTextOffset: from,
        });
        pairs.add(`${page}:${p.blockIndex}`);
      }
      text += record.text.slice(offset, takeEnd);
    }
    offset = takeEnd;
    if (offset < readEnd) break;
    pending = continues;
    page++;
    offset = 0;
  }

  return {
    text,
    cursor: { sectionIndex: page, textOffset: offset },
    startSectionIndex: start?.page ?? page,
    startTextOffset: start?.offset ?? offset,
    locations,
    paragraphCount: pairs.size,
    hasMore: hasMore(model, page, offset),
    waitingForParse: text === '' && page < model.pageCount,
  };
}

function hasMore(model: ParagraphModel, page: number, offset: number): boolean {
  const last = model.pageCount - 1;
  if (page < last) return true;
  if (page > last) return false;
  const record = model.speechRecord(page);
  return !record || offset < readableEnd(record);
}
