// Books open in the reader follow what the shelf changes about them.
import type { ShelfBook } from '@/core/db';
import { useBookDataStore } from '@/app/reader/store/bookData.ts';

// Derived books are matched by their hash, others by id or hash.
function isOpenCopy(open: ShelfBook, book: ShelfBook): boolean {
  if (book.sourceBookId) return open.hash === book.hash;
  return (!!book.bookId && !open.sourceBookId && open.bookId === book.bookId) || open.hash === book.hash;
}

/** Open reader copies of a book take the changed fields (and configuration). */
export function updateOpenReaders(book: ShelfBook, fields: Partial<ShelfBook> = book, config?: Record<string, unknown>): void {
  const store = useBookDataStore.getState();
  for (const [key, data] of Object.entries(store.booksData)) {
    if (!data.book || !isOpenCopy(data.book, book)) continue;
    store.updateBookData(key, { ...fields, localId: data.book.localId });
    if (config && data.config) store.setConfig(key, { ...data.config, ...config } as never);
  }
}
