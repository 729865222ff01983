// A book's files in the store: the book, its original text and its cover.
import { bookFileName, configPathOf, coverPathOf, findBookFile, type BookFileSystem } from '@/core/books/index.ts';
import type { LibraryBook } from '@/core/db/index.ts';
import type { AppFileSystem } from './file-system.ts';

const BOOKS = 'Books';

export const isTextBook = (book: Pick<LibraryBook, 'sourceFileType'>) => book.sourceFileType?.toLowerCase() === 'txt';

/** The original text of a converted text book sits beside its EPUB. */
export const originalTextPath = (book: LibraryBook) => bookFileName({ ...book, format: 'TXT' });

function finder(fs: AppFileSystem): BookFileSystem {
  return {
    exists: (path, base) => fs.exists(path, base),
    readDirectory: async (path, base) => (await fs.readDir(path, base)).map((entry) => ({ path: entry.path, isFile: true })),
  };
}

export function bookFilePath(fs: AppFileSystem, book: LibraryBook): Promise<string> {
  return findBookFile(book, finder(fs), BOOKS);
}

const lastSegment = (path: string) => path.split('/').pop() ?? path;

/** Whether the book's own file is stored, without reading it. */
export async function hasBookFile(fs: AppFileSystem, book: LibraryBook): Promise<boolean> {
  return fs.exists(await bookFilePath(fs, book), BOOKS);
}

/** The stored book file, or null when there is none. */
export async function readBookFile(fs: AppFileSystem, book: LibraryBook): Promise<File | null> {
  const path = await bookFilePath(fs, book);
  if (!(await fs.exists(path, BOOKS))) return null;
  const blob = await fs.readBlob(path, BOOKS);
  return new File([blob], lastSegment(path), { type: blob.type });
}

/** A converted text book's original text, or null when it was not kept. */
export async function readOriginalText(fs: AppFileSystem, book: LibraryBook): Promise<Blob | null> {
  if (!isTextBook(book)) return null;
  const path = originalTextPath(book);
  return (await fs.exists(path, BOOKS)) ? fs.readBlob(path, BOOKS) : null;
}

export async function deleteBookLocalData(fs: AppFileSystem, book: LibraryBook): Promise<void> {
  const paths = [await bookFilePath(fs, book), coverPathOf(book), configPathOf(book)];
  if (isTextBook(book)) paths.push(originalTextPath(book));
  for (const path of paths) {
    if (await fs.exists(path, BOOKS)) await fs.removeFile(path, BOOKS);
  }
  await deleteBookChatRecords(fs, book);
}

export async function deleteBookChatRecords(fs: AppFileSystem, book: LibraryBook): Promise<void> {
  for (const id of new Set([book.hash, book.bookId].filter((id): id is string => !!id))) await fs.delChatRecord(id);
}
