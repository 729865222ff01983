// A book and the books derived from it or read in its place (a PDF and the
// EPUB made from it, a book and the copy last read).
import { bookLocalId, type LibraryBook } from '@/core/db/index.ts';
import { sameId } from '@/core/utils/index.ts';

type Library = readonly LibraryBook[];

export function findCounterpartBook(library: Library, book: LibraryBook): LibraryBook | undefined {
  if (book.sourceBookId) {
    const sources = library.filter((b) => !b.sourceBookId);
    return (
      sources.find((b) => sameId(b.bookId, book.sourceBookId)) ?? sources.find((b) => sameId(b.hash, book.sourceBookId))
    );
  }
  const key = book.bookId || book.hash;
  return library.find((b) => sameId(b.epubBookId, key));
}

export function hasCounterpartWithOtherFile(library: Library, book: LibraryBook): boolean {
  const counterpart = findCounterpartBook(library, book);
  return counterpart !== undefined && counterpart.hash !== book.hash;
}

export function booksMatching(library: Library, target: LibraryBook): LibraryBook[] {
  const isTarget = (b: LibraryBook | undefined) =>
    b !== undefined && (target.bookId ? sameId(b.bookId, target.bookId) : sameId(b.hash, target.hash));
  return library.filter((b) => isTarget(b) || isTarget(findCounterpartBook(library, b)));
}

function points(from: LibraryBook, to: LibraryBook): boolean {
  return (
    from.bookId != null &&
    (sameId(from.bookId, to.sourceBookId) || sameId(from.bookId, to.epubBookId) || sameId(from.bookId, to.lastReadBookId))
  );
}

const related = (a: LibraryBook, b: LibraryBook) => sameId(a.hash, b.hash) || points(a, b) || points(b, a);

/** Every book reachable from this one, nearest first. */
export function bookFamily(library: Library, book: LibraryBook | null | undefined): LibraryBook[] {
  if (!book) return [];
  const seen = new Set([bookLocalId(book)]);
  const family = [book];
  for (let i = 0; i < family.length; i++) {
    for (const other of library) {
      const key = bookLocalId(other);
      if (seen.has(key) || !related(family[i]!, other)) continue;
      seen.add(key);
      family.push(other);
    }
  }
  return family;
}
