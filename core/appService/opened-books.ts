// A book opened before the reader asks for it: the one an import has just
// opened, or one the reader's route began to open while its code loads. A
// large book is then read and parsed once. One book at a time, for its own
// profile, for a minute.
import type { Book } from '@/reader-engine/book/index.ts';

export interface OpenedBookFile {
  file: File;
  book: Book;
}

const KEEP_MS = 60_000;

let kept: { db: string; hash: string; opened: Promise<OpenedBookFile | null>; timer: ReturnType<typeof setTimeout> } | null = null;

export function forgetOpenedBook(): void {
  if (kept) clearTimeout(kept.timer);
  kept = null;
}

export function keepOpenedBook(db: string, hash: string, opened: OpenedBookFile | Promise<OpenedBookFile | null>): void {
  forgetOpenedBook();
  // A failed opening is the reader's own to report.
  const settled = Promise.resolve(opened).catch(() => null);
  kept = { db, hash, opened: settled, timer: setTimeout(forgetOpenedBook, KEEP_MS) };
}

export function isOpenedBookKept(db: string, hash: string): boolean {
  return !!kept && kept.db === db && kept.hash === hash;
}

/** The kept book of this profile and digest, handed out once; null when none is kept. */
export function takeOpenedBook(db: string, hash: string): Promise<OpenedBookFile | null> | null {
  if (!kept || !isOpenedBookKept(db, hash)) return null;
  const { opened } = kept;
  forgetOpenedBook();
  return opened;
}
