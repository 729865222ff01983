// The service's bookmark record and the local bookmark it stands for.
import type { BookNote, LibraryBook } from './schema.ts';

const BOOK_TYPES = new Set(['epub', 'pdf', 'txt']);

export interface BookmarkSyncRecord {
  bookId: string | undefined;
  bookType: string;
  dataType: 'BOOKMARK';
  operation: string;
  clientOperationTime: number | undefined;
  data: string;
  syncId?: string;
}

interface BookmarkData {
  id?: string;
  chapter?: string;
  locator?: {
    type?: string;
    value?: { cfi?: string; chapterCFIPath?: string; page?: number; charIndex?: number; length?: number };
    fallback?: { content?: string; contentAfter?: string; contentBefore?: string };
  };
}

// The book's own format wins over what the bookmark says; a book converted
// from text is always "txt" to the service.
function bookmarkBookType(book: LibraryBook, bookmark: BookNote): string {
  if (book.sourceFileType?.toLowerCase() === 'txt') return 'txt';
  for (const wanted of [book.format, bookmark.bookType]) {
    const type = wanted?.toLowerCase();
    if (type && BOOK_TYPES.has(type)) return type;
  }
  return 'epub';
}

export function bookmarkSyncRecord(book: LibraryBook, bookmark: BookNote, operation: string): BookmarkSyncRecord {
  const bookType = bookmarkBookType(book, bookmark);
  const data: BookmarkData = {
    id: bookmark.id,
    chapter: bookmark.chapter,
    locator: {
      type: bookType,
      value: {
        cfi: bookmark.cfi,
        chapterCFIPath: bookmark.chapterCFIPath,
        page: bookmark.page,
        charIndex: bookmark.charIndex,
        length: bookmark.length,
      },
      fallback: { content: bookmark.text, contentAfter: bookmark.contentAfter, contentBefore: bookmark.contentBefore },
    },
  };
  return {
    bookId: book.sourceBookId || book.bookId || bookmark.bookId,
    bookType,
    dataType: 'BOOKMARK',
    operation,
    clientOperationTime: bookmark.updatedAt,
    data: JSON.stringify(data),
  };
}

export function bookmarkFromSyncRecord(record: {
  bookId?: string;
  bookType?: string;
  clientOperationTime?: number;
  data?: string | BookmarkData;
  syncId?: string;
}): BookNote | null {
  let data: BookmarkData;
  try {
    data = typeof record.data === 'string' ? (JSON.parse(record.data) as BookmarkData) : (record.data ?? {});
  } catch {
    return null;
  }
  const locator = data?.locator;
  if (!locator) return null;
  const fallback = locator.fallback ?? {};
  return {
    id: data.id ?? '',
    type: 'bookmark',
    bookId: record.bookId,
    bookType: record.bookType?.toLowerCase(),
    ...locator.value,
    text: fallback.content || fallback.contentAfter || fallback.contentBefore || '',
    note: '',
    createdAt: record.clientOperationTime,
    updatedAt: record.clientOperationTime,
    chapter: data.chapter,
    syncId: record.syncId,
  };
}
