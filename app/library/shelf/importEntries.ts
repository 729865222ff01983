// Which import entries the grid shows, and which grid items they stand for.
import type { ShelfBook } from '@/core/db';
import type { ImportingBook } from '@/core/stores';

const matches = (book: ShelfBook, entry: ImportingBook) =>
  (!!entry.bookId && book.bookId === entry.bookId) || book.hash === entry.hash || (!!book.sourceFileMd5 && book.sourceFileMd5 === entry.hash);

const isReady = (book: ShelfBook) => !book.deletedAt && (book.status === undefined || book.status === 1);

/** What of the entries decides which of them the grid shows and in what order, as one text. */
export function entryShape(entries: readonly ImportingBook[]): string {
  return entries.map((e) => [e.hash, e.bookId, e.status, e.importStatus, e.groupId, e.createdAt].join('\u0001')).join('\u0000');
}

export function shownImportEntries(entries: readonly ImportingBook[], books: readonly ShelfBook[], selectedGroupId: string): ImportingBook[] {
  return entries
    .filter((entry) => entry.status !== 1 && entry.status !== 4 && entry.status !== 5)
    .filter((entry) => entry.importStatus === 'failed' || !books.some((book) => isReady(book) && matches(book, entry)))
    .filter((entry) => !((entry.status === 2 || entry.status === 3) && books.some((book) => matches(book, entry))))
    .filter((entry) => (selectedGroupId ? String(entry.groupId ?? '') === selectedGroupId : !entry.groupId))
    .sort((a, b) => b.createdAt - a.createdAt);
}

/** Whether a shown entry stands for this book, so the book is left out. */
export function standsFor(entries: readonly ImportingBook[], book: ShelfBook): boolean {
  return entries.some((entry) => matches(book, entry));
}
