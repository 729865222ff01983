import { describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { pickSourcePdfUrl, readySourcePdf, type SourcePdfDeps } from './sourcePdf.ts';

const pdf = (b: Partial<ShelfBook> = {}) => ({ hash: 'hp', bookId: 'p1', format: 'PDF', ...b }) as ShelfBook;
const blob = (text: string) => new Blob([text]);

function deps(local: Record<string, Blob | null>, details: SourcePdfDeps['details'] = async () => ({ sourceUrl: 'https://s.test/p.pdf' })) {
  return {
    readLocal: vi.fn(async (b: ShelfBook) => local[b.hash] ?? null),
    removeLocal: vi.fn(async () => {}),
    details: vi.fn(details),
    download: vi.fn(async () => {}),
  } satisfies SourcePdfDeps;
}

describe('the way back to a PDF', () => {
  test('a local file starting %PDF- opens as it is, the one holding it preferred', async () => {
    const d = deps({ a: blob('nope'), b: blob('%PDF-1.7 ...') });
    const { book, downloaded } = await readySourcePdf([pdf({ hash: 'a' }), pdf({ hash: 'b' })], d);
    expect([book.hash, downloaded]).toEqual(['b', false]);
    expect(d.download).not.toHaveBeenCalled();
  });

  test('a local file that is no PDF is removed and the PDF downloaded again', async () => {
    const d = deps({ hp: blob('<html>') });
    const { book, downloaded } = await readySourcePdf([pdf()], d);
    expect(d.removeLocal).toHaveBeenCalledTimes(1);
    expect(d.download).toHaveBeenCalledWith(expect.objectContaining({ url: 'https://s.test/p.pdf' }));
    expect(downloaded).toBe(true);
    expect(book.originalPdfUrl).toBe('https://s.test/p.pdf');
  });

  test('no URL at all, or no candidate, fails plainly', async () => {
    await expect(readySourcePdf([pdf()], deps({}, async () => ({ epubUrl: 'https://s.test/e.epub' })))).rejects.toThrow('Original PDF URL is unavailable');
    await expect(readySourcePdf([], deps({}))).rejects.toThrow('Source PDF is unavailable');
  });

  test.each<[string, Parameters<typeof pickSourcePdfUrl>[0], Partial<ShelfBook>, string | null]>([
    ['the source URL first', { sourceUrl: 'https://s/a.pdf', bookFile: 'https://s/b.pdf' }, {}, 'https://s/a.pdf'],
    ['a book file that is not the EPUB', { bookFile: 'https://s/e.epub', epubUrl: 'https://s/e.epub' }, { originalPdfUrl: 'https://s/o.pdf' }, 'https://s/o.pdf'],
    ['the book url unless it ends .epub', null, { url: 'https://s/x.epub' }, null],
    ['the book url', null, { url: 'https://s/x.pdf' }, 'https://s/x.pdf'],
  ])('%s', (_name, details, book, url) => {
    expect(pickSourcePdfUrl(details, book)).toBe(url);
  });
});
