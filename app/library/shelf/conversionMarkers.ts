// Which books have a "conversion finished" notice pending or already shown,
// kept per user so that a notice appears once and only for the same upload.
import type { LibraryBook } from '@/core/db';
import { getCache, setCache } from '@/core/theme';

export const PENDING_KEY = 'pdf2epub-completion-pending';
export const SHOWN_KEY = 'pdf2epub-completion-shown';

type Book = Pick<LibraryBook, 'bookId' | 'hash' | 'createdAt' | 'uploadedAt'>;

// Unreadable stored values read as absent.
function readMap(key: string): Record<string, unknown> {
  const value = getCache<unknown>(key);
  return value && typeof value === 'object' && !Array.isArray(value) ? { ...(value as Record<string, unknown>) } : {};
}

const markerId = (book: Book) => book.bookId || book.hash;

export function conversionSignature(book: Book): string {
  return [book.bookId ?? '', book.hash ?? '', book.createdAt || 0, book.uploadedAt || 0].join('|');
}

const wasShown = (book: Book) => {
  const shown = readMap(SHOWN_KEY);
  return (!!book.bookId && shown[book.bookId] === true) || (!!book.hash && shown[book.hash] === true);
};

export function markConversionPending(book: Book): void {
  if (wasShown(book)) return;
  const pending = readMap(PENDING_KEY);
  pending[markerId(book)] = conversionSignature(book);
  setCache(PENDING_KEY, pending);
}

/** True when a pending marker existed for this very upload; the marker is removed either way. */
export function takeConversionPending(book: Book): boolean {
  const pending = readMap(PENDING_KEY);
  const id = markerId(book);
  if (!(id in pending)) return false;
  const matches = pending[id] === conversionSignature(book);
  delete pending[id];
  setCache(PENDING_KEY, pending);
  return matches;
}

function dropFrom(key: string, books: readonly Book[]): void {
  const map = readMap(key);
  let changed = false;
  for (const book of books) {
    for (const id of [book.bookId, book.hash]) {
      if (id && id in map) {
        delete map[id];
        changed = true;
      }
    }
  }
  if (changed) setCache(key, map);
}

export function clearConversionPending(books: readonly Book[]): void {
  dropFrom(PENDING_KEY, books);
}

export function clearConversionMarkers(books: readonly Book[]): void {
  dropFrom(PENDING_KEY, books);
  dropFrom(SHOWN_KEY, books);
}

export function markConversionShown(book: Book): void {
  const shown = readMap(SHOWN_KEY);
  if (book.bookId) shown[book.bookId] = true;
  if (book.hash) shown[book.hash] = true;
  setCache(SHOWN_KEY, shown);
}
