// What the reader needs of the local book service; the page hands in the
// profile's service, tests a fake.
import type { ShelfBook } from '@/core/db';
import type { AppSettings, BookContentFile, OpenedBookFile } from '@/core/appService';
import type { BookConfig } from '@/core/books';

export interface ReaderService {
  readonly databaseName: string;
  loadSettings(): Promise<AppSettings>;
  saveSettings(settings: AppSettings): Promise<void>;
  loadLibraryBooks(): Promise<ShelfBook[]>;
  saveLibraryBooks(books: readonly ShelfBook[]): Promise<void>;
  alignConvertedDerivedBookCovers<B extends ShelfBook>(books: readonly B[]): Promise<B[]>;
  loadBookContent(book: ShelfBook, settings: AppSettings): Promise<{ file: BookContentFile; config: BookConfig }>;
  loadBookConfig(book: ShelfBook, settings: AppSettings): Promise<BookConfig>;
  /** The book as its import has just opened it (file and book object), once. */
  takeOpenedBook?(book: ShelfBook): Promise<OpenedBookFile | null> | null;
  saveBookConfig(book: ShelfBook, config: BookConfig): Promise<void>;
  downloadBook(book: ShelfBook): Promise<void>;
  deleteBook(book: ShelfBook, includingUploaded?: boolean): Promise<void>;
  /** A converted text book's original text, or null when it was not kept. */
  readOriginalText(book: ShelfBook): Promise<Blob | null>;
}

export interface ReaderEnv {
  getAppService(): Promise<ReaderService>;
}
