// Opening a book by its key: the shelf entry (fetched from the shelf's list
// when it is not local), its file and config, the book object, and the view
// settings it is shown with.
import type { AppSettings, BookContentFile } from '@/core/appService';
import type { ShelfBook } from '@/core/db';
import { BookOpener, type Book, type PdfPasswordAsker, type TocItem } from '@/reader-engine/book';
import * as CFI from '@/reader-engine/epubcfi';
import type { BookData, ReaderBookConfig } from '../types.ts';
import type { ReaderService } from './env.ts';
import { findShelfBook, isDerived } from './shelf.ts';
import { effectiveViewSettings, type ViewSettings } from './viewSettings.ts';

export const DOWNLOAD_FAILED = 'Failed to download book file';
export const BOOK_NOT_FOUND = 'Book not found';
export const REMOTE_LIST_FAILED = 'Retry remote bookList error';

export interface ShelfAccess {
  library(): ShelfBook[];
  /** Publishes and stores the shelf; false once the profile changed. */
  save(books: ShelfBook[]): Promise<boolean>;
}

export interface OpenBookDeps {
  service: ReaderService;
  shelf: ShelfAccess;
  settings: AppSettings;
  isFontLayoutSettingsGlobal: boolean;
  listShelfBooks(): Promise<{ code: unknown; data?: unknown }>;
  refreshShelfBook(book: ShelfBook): Promise<ShelfBook | null>;
  open?(file: BookContentFile, asker: PdfPasswordAsker | undefined): Promise<{ book: Book }>;
}

/** A listed service book as a local shelf entry. */
export function shelfEntryOfListed(listed: Record<string, unknown>): ShelfBook {
  const book = { ...listed } as ShelfBook;
  if (listed.progress !== undefined) book.fraction = Number(listed.progress);
  if (listed.currentPosition !== undefined) book.curLocation = String(listed.currentPosition);
  const type = String(listed.sourceFileType ?? '').toLowerCase();
  if ((listed.status === 2 || listed.status === 3) && (type === 'docx' || type === 'md')) book.needTransform = true;
  return book;
}

const matchesKey = (b: ShelfBook, key: string) => b.hash === key || b.bookId === key;

async function shelfBookOf(deps: OpenBookDeps, key: string): Promise<ShelfBook> {
  const local = findShelfBook(deps.shelf.library(), key);
  if (local) return local;
  const answer = await deps.listShelfBooks();
  if (String(answer.code) !== '0') throw new Error(REMOTE_LIST_FAILED);
  const listed = (Array.isArray(answer.data) ? answer.data : []).find((b) => matchesKey(b as ShelfBook, key));
  if (!listed) throw new Error(BOOK_NOT_FOUND);
  const book = shelfEntryOfListed(listed as Record<string, unknown>);
  await deps.service.downloadBook(book);
  await deps.shelf.save([book, ...deps.shelf.library().filter((b) => b.hash !== book.hash)]);
  return book;
}

// A derived book tells its source that it was read last; a source read
// directly forgets that.
async function markLastRead(deps: OpenBookDeps, book: ShelfBook): Promise<void> {
  const library = deps.shelf.library();
  let changed = false;
  const next = library.map((b) => {
    if (isDerived(book) && !isDerived(b) && b.bookId === book.bookId && b.lastReadBookHash !== book.hash) {
      changed = true;
      return { ...b, lastReadBookHash: book.hash };
    }
    if (!isDerived(book) && b.hash === book.hash && b.lastReadBookHash) {
      changed = true;
      const { lastReadBookHash: _, ...rest } = b;
      return rest as ShelfBook;
    }
    return b;
  });
  if (changed) await deps.shelf.save(next);
}

async function loadContent(deps: OpenBookDeps, book: ShelfBook) {
  try {
    return await deps.service.loadBookContent(book, deps.settings);
  } catch (error) {
    if ((error as Error)?.message !== DOWNLOAD_FAILED) throw error;
    await deps.service.downloadBook(book);
    return deps.service.loadBookContent(book, deps.settings);
  }
}

/** Numbers the contents depth-first and gives each item the CFI of its section. */
export function numberToc(book: Pick<Book, 'toc' | 'sections' | 'resolveHref'>): void {
  let next = 0;
  const walk = (items: TocItem[] | null | undefined) => {
    for (const item of items ?? []) {
      if (item.id === undefined) item.id = next;
      next += 1;
      if (item.href) {
        try {
          const resolved = book.resolveHref?.(item.href);
          const index = resolved && typeof resolved.index === 'number' ? resolved.index : null;
          if (index !== null) (item as TocItem & { cfi?: string }).cfi = book.sections[index]?.cfi ?? CFI.fake.fromIndex(index);
        } catch {
          // an item pointing nowhere keeps no CFI
        }
      }
      walk(item.subitems);
    }
  };
  walk(book.toc);
}

export interface OpenedBookData {
  data: BookData;
  viewSettings: ViewSettings;
}

export async function loadBookData(deps: OpenBookDeps, key: string, existing: BookData | null, reload: boolean, asker?: PdfPasswordAsker): Promise<OpenedBookData> {
  let data = existing;
  if (!data?.bookDoc || !data.file || !data.config || !data.book || reload) {
    let book = await shelfBookOf(deps, key);
    try {
      const fresh = await deps.refreshShelfBook(book);
      if (fresh) book = { ...book, ...fresh };
    } catch {
      // the local entry still opens
    }
    await markLastRead(deps, book);
    // A book just imported comes as its import opened it: read and parsed once.
    const ahead = (await deps.service.takeOpenedBook?.(book)) ?? null;
    const { file, config } = ahead ? { file: ahead.file, config: await deps.service.loadBookConfig(book, deps.settings) } : await loadContent(deps, book);
    let asked = false;
    const askOnce: PdfPasswordAsker | undefined = asker
      ? (reason) => {
          asked = true;
          return asker(reason);
        }
      : undefined;
    const open = deps.open ?? ((f: BookContentFile, a: PdfPasswordAsker | undefined) => new BookOpener(f as File, { onPdfPassword: a }).open());
    const { book: bookDoc } = ahead ?? (await open(file, askOnce));
    if (asked && !book.pdfEncrypted) {
      book = { ...book, pdfEncrypted: true };
      await deps.shelf.save(deps.shelf.library().map((b) => (b.hash === book.hash ? book : b)));
    }
    numberToc(bookDoc);
    data = { id: key, book, file, config: config as ReaderBookConfig, bookDoc };
  }
  data = await alignWithShelf(deps, data);
  const config = data.config!;
  const viewSettings = effectiveViewSettings({
    globalViewSettings: deps.settings.globalViewSettings,
    globalPdfViewSettings: deps.settings.globalPdfViewSettings,
    bookViewSettings: config.viewSettings,
    bookPdfViewSettings: config.pdfViewSettings,
    isGlobal: deps.isFontLayoutSettingsGlobal,
    isPDF: !!data.bookDoc?.isPDF,
  });
  return { data, viewSettings };
}

// The shelf may have moved on since the book data was stored: a newer
// position, or a new id from the service's conversion.
async function alignWithShelf(deps: OpenBookDeps, data: BookData): Promise<BookData> {
  const stored = data.book!;
  const shelfBook = deps.shelf.library().find((b) => b.hash === stored.hash);
  if (!shelfBook) return data;
  let book = stored;
  if (stored.fraction !== shelfBook.fraction || stored.curLocation !== shelfBook.curLocation) {
    book = { ...book, fraction: shelfBook.fraction, curLocation: shelfBook.curLocation };
  }
  if (shelfBook.bookId && shelfBook.bookId !== stored.bookId) {
    const oldId = stored.bookId;
    book = { ...book, ...shelfBook };
    if (oldId) {
      const repointed = deps.shelf.library().map((b) => (b.sourceBookId === oldId ? { ...b, sourceBookId: shelfBook.bookId } : b));
      await deps.shelf.save(repointed);
    }
  }
  return book === stored ? data : { ...data, book };
}
