// The books of a format switch: the source (PDF or text) and the EPUB made
// from it, found in the library, and the source's last-read state.
import type { ShelfBook } from '@/core/db';
import { sameId } from '@/core/utils';

type Library = readonly ShelfBook[];
const fmt = (b: ShelfBook) => String(b.format ?? '').toUpperCase();

/** The source of the open book: the library book without `sourceBookId` with its hash, else its bookId. */
export function findSource(library: Library, open: ShelfBook): ShelfBook | undefined {
  const sources = library.filter((b) => !b.sourceBookId);
  return sources.find((b) => sameId(b.hash, open.hash)) ?? (open.bookId ? sources.find((b) => sameId(b.bookId, open.bookId)) : undefined);
}

/** The converted EPUB of a PDF source, in the order the switch looks for it. */
export function findConvertedEpub(library: Library, source: ShelfBook): ShelfBook | undefined {
  const epubs = library.filter((b) => fmt(b) === 'EPUB' && !sameId(b.hash, source.hash));
  const key = (b: ShelfBook) => [b.bookId, b.hash];
  return (
    epubs.find((b) => b.sourceBookId && (sameId(b.sourceBookId, source.bookId) || sameId(b.sourceBookId, source.hash))) ??
    (source.lastReadBookHash ? epubs.find((b) => sameId(b.hash, source.lastReadBookHash)) : undefined) ??
    (source.epubBookId ? epubs.find((b) => key(b).some((k) => sameId(k, source.epubBookId))) : undefined) ??
    (source.bookId ? epubs.find((b) => sameId(b.bookId, source.bookId)) : undefined)
  );
}

/**
 * The original of a derived book with its last-read state put back on
 * itself, or null when nothing changes.
 */
export function restoredSource(library: Library, derivedOrHash: ShelfBook | string): ShelfBook | null {
  const derived =
    typeof derivedOrHash === 'string' ? library.find((b) => b.sourceBookId && sameId(b.hash, derivedOrHash)) : derivedOrHash;
  if (!derived?.sourceBookId) return null;
  const original = library.find(
    (b) =>
      !b.sourceBookId &&
      (sameId(b.bookId, derived.sourceBookId) || sameId(b.hash, derived.sourceBookId) || (!!derived.bookId && sameId(b.epubBookId, derived.bookId))),
  );
  if (!original) return null;
  const own = original.bookId || original.hash;
  if (!original.lastReadBookHash && sameId(original.lastReadBookId, own)) return null;
  return { ...original, lastReadBookHash: undefined, lastReadBookId: own };
}

/** The saved positions of a switch: the book's own (with location) and the other's (fraction only). */
export function carriedPositions(fraction: unknown, startFraction: unknown): number | null {
  const value = typeof startFraction === 'number' ? startFraction : fraction;
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 1 ? value : null;
}

/** The re-typeset EPUB of a text book, in the order the switch looks for it. */
export function findDerivedOfText(library: Library, original: ShelfBook): ShelfBook | undefined {
  const others = library.filter((b) => !sameId(b.hash, original.hash));
  return (
    others.find(
      (b) =>
        b.sourceBookId &&
        (sameId(b.sourceBookId, original.bookId) || sameId(b.sourceBookId, original.hash) || (!!original.bookId && sameId(b.bookId, original.bookId))),
    ) ??
    (original.epubBookId ? others.find((b) => sameId(b.bookId, original.epubBookId) || sameId(b.hash, original.epubBookId)) : undefined) ??
    (original.lastReadBookHash ? others.find((b) => b.sourceBookId && sameId(b.hash, original.lastReadBookHash)) : undefined)
  );
}

/** The original a derived book came from: by its `bookId`, else its hash. */
export function findOriginalOf(library: Library, derived: ShelfBook, isOriginal: (b: ShelfBook) => boolean): ShelfBook | undefined {
  const id = derived.sourceBookId;
  if (!id) return undefined;
  const originals = library.filter((b) => !b.sourceBookId && isOriginal(b));
  return originals.find((b) => sameId(b.bookId, id)) ?? originals.find((b) => sameId(b.hash, id));
}
