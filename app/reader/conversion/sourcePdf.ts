// The PDF a derived EPUB came from, made ready to open: the local copy when
// it really is a PDF, else fetched again from the service's file URLs.
import type { ShelfBook } from '@/core/db';

const PDF_HEADER = [0x25, 0x50, 0x44, 0x46, 0x2d]; // "%PDF-"

export async function startsWithPdfHeader(file: Blob): Promise<boolean> {
  const head = new Uint8Array(await file.slice(0, PDF_HEADER.length).arrayBuffer());
  return PDF_HEADER.every((byte, i) => head[i] === byte);
}

export interface BookFileUrls {
  sourceUrl?: string;
  bookFile?: string;
  epubUrl?: string;
}

const isEpubUrl = (url: string | undefined, epub: string | undefined) => !!url && (url === epub || /\.epub(?:$|[?#])/i.test(url));

/** The source URL, else a book file that is not the EPUB; the book's own URLs as fallbacks. */
export function pickSourcePdfUrl(details: BookFileUrls | null | undefined, book: Partial<ShelfBook>): string | null {
  const epub = details?.epubUrl || book.convertedEpubUrl;
  const candidates = [details?.sourceUrl, details?.bookFile, book.originalPdfUrl, book.url];
  for (const url of candidates) {
    if (typeof url === 'string' && url && !isEpubUrl(url, epub)) return url;
  }
  return null;
}

export interface SourcePdfDeps {
  /** The local file, or null. */
  readLocal(book: ShelfBook): Promise<Blob | null>;
  removeLocal(book: ShelfBook): Promise<void>;
  details(bookId: string): Promise<BookFileUrls | null>;
  download(book: ShelfBook): Promise<void>;
}

/** Answers the PDF book to open (with `originalPdfUrl`/`downloadedAt` updated after a download). */
export async function readySourcePdf(candidates: readonly ShelfBook[], deps: SourcePdfDeps): Promise<{ book: ShelfBook; downloaded: boolean }> {
  if (!candidates.length) throw new Error('Source PDF is unavailable');
  for (const book of candidates) {
    const local = await deps.readLocal(book);
    if (local && (await startsWithPdfHeader(local))) return { book, downloaded: false };
  }
  const book = candidates[0]!;
  const local = await deps.readLocal(book);
  // A file under the PDF's name that is no PDF would open as a broken book.
  if (local) await deps.removeLocal(book);
  const details = book.bookId ? await deps.details(String(book.bookId)).catch(() => null) : null;
  const url = pickSourcePdfUrl(details, book);
  if (!url) throw new Error('Original PDF URL is unavailable');
  const next = { ...book, url, originalPdfUrl: url } as ShelfBook;
  await deps.download(next);
  return { book: { ...next, downloadedAt: Date.now() } as ShelfBook, downloaded: true };
}
