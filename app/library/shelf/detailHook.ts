// The book detail refresh an open goes through; the reader installs the real one.
import type { ShelfBook } from '@/core/db';
import { readerHooks } from '@/app/reader/readerHooks.ts';

export async function shelfDetailRefresh(book: ShelfBook): Promise<ShelfBook> {
  return (await readerHooks().refreshShelfBook(book).catch(() => null)) ?? book;
}
