// Opening shelf books: one run per transfer key, each new open making the
// previous one obsolete, the file fetched first when only the service has it.
import type { ShelfBook } from '@/core/db';
import { bookTransferKey } from './items.ts';

export interface OpenGateDeps {
  /** Fetches the book's file; false when it failed. */
  makeAvailable(book: ShelfBook, isCurrent: () => boolean): Promise<boolean>;
  /** May replace the book by the service's newer record. */
  refresh(book: ShelfBook): Promise<ShelfBook>;
  resolveTarget(book: ShelfBook): ShelfBook;
  open(book: ShelfBook): void;
  onFetching(key: string, fetching: boolean): void;
}

export interface OpenGate {
  open(book: ShelfBook): Promise<void>;
  /** Leaving the page makes any pending open obsolete. */
  cancel(): void;
}

export function createOpenGate(deps: OpenGateDeps): OpenGate {
  let generation = 0;
  const running = new Set<string>();
  return {
    async open(book) {
      const key = bookTransferKey(book);
      if (running.has(key)) return;
      const mine = ++generation;
      running.add(key);
      try {
        if (book.uploadedAt && !book.downloadedAt) {
          deps.onFetching(key, true);
          const fetched = await deps.makeAvailable(book, () => mine === generation).finally(() => deps.onFetching(key, false));
          if (!fetched || mine !== generation) return;
        }
        let target = deps.resolveTarget(book);
        target = await deps.refresh(target).catch(() => target);
        if (mine === generation) deps.open(target);
      } finally {
        running.delete(key);
      }
    },
    cancel() {
      generation++;
    },
  };
}

/** The book an open lands on: the derived copy last read, or the book last read instead. */
export function openTarget(library: readonly ShelfBook[], book: ShelfBook): ShelfBook {
  const derived = library.find(
    (other) =>
      !!book.lastReadBookHash &&
      other.hash === book.lastReadBookHash &&
      !!other.sourceBookId &&
      (other.sourceBookId === book.bookId || other.sourceBookId === book.hash),
  );
  if (derived) return derived;
  if (book.lastReadBookId && book.lastReadBookId !== book.bookId) {
    return library.find((other) => other.bookId === book.lastReadBookId) ?? book;
  }
  return book;
}
