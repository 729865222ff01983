// Finding a book and its partner on the shelf: a derived book (converted by
// the service) shares its `bookId` with the source book it came from.
import type { ShelfBook } from '@/core/db';

export const isDerived = (book: Pick<ShelfBook, 'sourceBookId'>) => !!book.sourceBookId;

/** The book a key opens: a source book by id, then any book by hash, then any by id. */
export function findShelfBook<B extends ShelfBook>(library: readonly B[], key: string): B | undefined {
  if (!key) return undefined;
  return (
    library.find((b) => !isDerived(b) && b.bookId === key) ?? library.find((b) => b.hash === key) ?? library.find((b) => b.bookId === key)
  );
}

/** The entry a config belongs to: by hash, else a source book by id. */
export function findConfigOwner<B extends ShelfBook>(library: readonly B[], key: string): B | undefined {
  return library.find((b) => b.hash === key) ?? library.find((b) => !isDerived(b) && b.bookId === key);
}

export function findPartner<B extends ShelfBook>(library: readonly B[], book: ShelfBook): B | undefined {
  if (isDerived(book)) {
    if (!book.bookId) return undefined;
    return library.find((b) => !isDerived(b) && b.bookId === book.bookId) ?? library.find((b) => !isDerived(b) && b.epubBookId === book.bookId);
  }
  return book.bookId ? library.find((b) => isDerived(b) && b.bookId === book.bookId) : undefined;
}

/** Whether two entries are the same shelf book, as the projection keys them. */
export function sameShelfBook(a: ShelfBook, b: ShelfBook): boolean {
  if (isDerived(a) || isDerived(b)) return a.hash === b.hash;
  return a.bookId ? a.bookId === b.bookId : a.hash === b.hash;
}
