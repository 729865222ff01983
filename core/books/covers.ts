// Which picture stands for a book on the shelf.
import type { LibraryBook } from '@/core/db/index.ts';

const COVERS = 7;

function coverNumberFromDigits(value: string): number {
  const digits = value.replace(/\D/g, '').slice(-2);
  return (Number(digits || 0) % COVERS) + 1;
}

/** One of the built-in covers, fixed for a given book. */
export function defaultCoverOf(book: Partial<LibraryBook>): string {
  const present = (value: unknown): value is string => typeof value === 'string' && value !== '';
  let n = 1;
  const words = book.recommendedWords;
  if (words != null && typeof (words as { length?: unknown }).length === 'number') {
    n = ((words as { length: number }).length % COVERS) + 1;
  } else if (present(book.sourceS3Id)) n = coverNumberFromDigits(book.sourceS3Id);
  else if (present(book.hash)) n = coverNumberFromDigits(book.hash);
  else if (present(book.sourceFileMd5)) n = coverNumberFromDigits(book.sourceFileMd5);
  else if (present(book.title)) n = (book.title.length % COVERS) + 1;
  return `/bookCover${n}.webp`;
}

/** A cover address that may be shown as is: web or inline image data. */
export function safeCoverUrl(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const url = value.trim();
  return /^https?:\/\//i.test(url) || url.startsWith('data:image/') ? url : null;
}

export function coverUrlOf(value: unknown): string | null {
  const safe = safeCoverUrl(value);
  if (safe) return safe;
  const url = typeof value === 'string' ? value.trim() : '';
  return url.startsWith('blob:') ? url : null;
}

export function coverImageSrcOf(book: Partial<LibraryBook>): string {
  return coverUrlOf(book.remoteCoverImageUrl) ?? (book.coverImageUrl || defaultCoverOf(book));
}
