// Cover pictures of stored books, and the covers converted books borrow.
import { coverPathOf, safeCoverUrl } from '@/core/books/index.ts';
import type { LibraryBook } from '@/core/db/index.ts';
import type { AppFileSystem } from './file-system.ts';

export async function generateCoverImageUrl(fs: AppFileSystem, book: LibraryBook): Promise<string | null> {
  const path = coverPathOf(book);
  return (await fs.exists(path, 'Books')) ? fs.getBlobURL(path, 'Books') : null;
}

export async function generateCoverImageResource(fs: AppFileSystem, book: LibraryBook): Promise<{ url: string; bytes: number }> {
  const path = coverPathOf(book);
  if (!(await fs.exists(path, 'Books'))) return { url: '', bytes: 0 };
  const blob = await fs.readBlob(path, 'Books');
  return { url: URL.createObjectURL(blob), bytes: blob.size };
}

function concerns(book: LibraryBook, source: LibraryBook, changed: LibraryBook | undefined): boolean {
  if (!changed) return true;
  const same = (other: LibraryBook) =>
    (!!changed.bookId && other.bookId === changed.bookId) || (!!changed.hash && other.hash === changed.hash);
  return same(book) || same(source);
}

// A converted book shows the cover of the book it was made from.
export async function alignConvertedDerivedBookCovers<B extends LibraryBook>(
  fs: AppFileSystem,
  books: readonly B[],
  changed?: LibraryBook,
): Promise<B[]> {
  const sources = new Map(books.filter((b) => !b.sourceBookId && b.bookId).map((b) => [b.bookId!, b]));
  const aligned: B[] = [];
  for (const book of books) {
    const source = book.sourceBookId ? sources.get(book.sourceBookId) : undefined;
    if (!book.sourceBookId) aligned.push(book);
    else if (!source) aligned.push({ ...book, coverImageUrl: (await generateCoverImageUrl(fs, book)) ?? undefined });
    else if (!concerns(book, source, changed)) aligned.push(book);
    else {
      const remote = safeCoverUrl(source.remoteCoverImageUrl);
      aligned.push({ ...book, ...(remote ? { remoteCoverImageUrl: remote } : {}), coverImageUrl: source.coverImageUrl });
    }
  }
  return aligned;
}

/** Where a missing cover is fetched from. */
export function usableCoverUrl(book: LibraryBook): string | null {
  return safeCoverUrl(book.remoteCoverImageUrl) ?? (book.coverImageUrl || null);
}
