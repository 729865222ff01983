// Where a book's file, cover and settings live in the app's storage.
import type { LibraryBook } from '@/core/db/index.ts';
import { sanitizeFileName } from '@/core/utils/index.ts';
import { BookFormatExtensions, type BookFormat } from '@/reader-engine/book/index.ts';

type BookRef = Pick<LibraryBook, 'hash' | 'format' | 'title'>;

/** What `findBookFile` needs of the app service's file system. */
export interface BookFileSystem {
  exists(path: string, base: string): Promise<boolean>;
  readDirectory(path: string, base: string): Promise<unknown>;
}

export const bookDirOf = (book: Pick<LibraryBook, 'hash'>) => book.hash;

function extensionOfFormat(format: string | undefined): string {
  return BookFormatExtensions[(format ?? '') as BookFormat] ?? '';
}

export function bookFileName(book: BookRef): string {
  const title = book.title ?? '';
  const dot = title.lastIndexOf('.');
  const name = sanitizeFileName(dot < 0 ? title : title.slice(0, dot));
  return `${book.hash}/${name}.${extensionOfFormat(book.format)}`;
}

interface ListedEntry {
  path?: unknown;
  name?: unknown;
  isFile?: unknown;
}

const lastSegment = (path: string) => path.replace(/\\/g, '/').split('/').pop() ?? '';

// An older build may have named the file differently; any file of the right
// type in the book's directory is taken before giving up on the usual name.
export async function findBookFile(book: BookRef, fs: BookFileSystem, base = 'Books'): Promise<string> {
  const expected = bookFileName(book);
  try {
    if (await fs.exists(expected, base)) return expected;
    const listing = await fs.readDirectory(bookDirOf(book), base);
    if (!Array.isArray(listing)) return expected;
    const suffix = `.${extensionOfFormat(book.format)}`.toLowerCase();
    for (const entry of listing as ListedEntry[]) {
      if (!entry || entry.isFile !== true) continue;
      const raw = typeof entry.name === 'string' ? entry.name : typeof entry.path === 'string' ? entry.path : '';
      const name = lastSegment(raw);
      if (name.toLowerCase().endsWith(suffix)) return `${book.hash}/${name}`;
    }
  } catch (error) {
    console.error('Error finding book file by pattern:', error);
  }
  return expected;
}

export const coverPathOf = (book: Pick<LibraryBook, 'hash'>) => `${book.hash}/cover.png`;

export function bookKeyOf(book: Pick<LibraryBook, 'hash' | 'bookId' | 'sourceBookId'>): string {
  if (book.sourceBookId) return book.hash;
  return book.bookId || book.hash;
}

export const configPathOf = (book: Pick<LibraryBook, 'hash' | 'bookId' | 'sourceBookId'>) => `${bookKeyOf(book)}/config.json`;

export interface BookConfig {
  updatedAt: number;
  sideBar: unknown;
  [key: string]: unknown;
}

export const defaultBookConfig: Readonly<BookConfig> = Object.freeze({ updatedAt: 0, sideBar: null });
