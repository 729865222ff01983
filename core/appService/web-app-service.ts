// The local book service of the page: every book, file and setting of one
// profile database.
import {
  listLibraryBooks,
  listStoreValues,
  loadBookConfigRecord,
  saveBookConfigRecord,
  upsertLibraryBooks,
  type BookGroup,
  type LibraryBook,
} from '@/core/db/index.ts';
import { deleteShelfBooks, moveBooksToGroup, renameShelfBook } from '@/core/localFirst/index.ts';
import type {
  enqueueTransfer,
  waitForTransfer,
  ProgressListener,
  ShelfFiles,
  TransferFileAdapter,
} from '@/core/transfers/index.ts';
import type { BookConfig } from '@/core/books/index.ts';
import { BookOpener, type BookMetadata } from '@/reader-engine/book/index.ts';
import type { BookContentFile, ContentDeps } from './book-content.ts';
import { deleteBookChatRecords, deleteBookLocalData, readBookFile, readOriginalText } from './book-files.ts';
import { alignConvertedDerivedBookCovers, generateCoverImageResource, generateCoverImageUrl } from './covers.ts';
import { AppFileSystem } from './file-system.ts';
import type { ImportDeps, ImportSource } from './import-book.ts';
import { loadBookContent, loadImportBook, loadTransfers } from './loaders.ts';
import { isOpenedBookKept, keepOpenedBook, takeOpenedBook, type OpenedBookFile } from './opened-books.ts';
import { loadSettings, saveSettings, type AppSettings } from './settings.ts';
import { SEARCH_DEFAULTS } from './settings-defaults.ts';
import type { ChatMessage } from './chat-records.ts';
import type { TranslationBookRef } from './translations.ts';
import { loadVoicePreferences, saveVoicePreferences, type VoicePreferences } from './voice-preferences.ts';

export interface AppServiceDeps extends ImportDeps, ContentDeps {
  shelf?: ShelfFiles;
  enqueue?: typeof enqueueTransfer;
  wait?: typeof waitForTransfer;
}

export interface BookContent {
  book: LibraryBook;
  file: BookContentFile;
  config: BookConfig;
}

const defaultShelf = async () =>
  (await loadTransfers()).createShelfFiles({ deleteShelfBook: (id) => deleteShelfBooks([id]), deleteShelfBooks, renameShelfBook });

const userAgent = () => (typeof navigator !== 'undefined' ? navigator.userAgent : '');
const standalone = () => typeof matchMedia === 'function' && matchMedia('(display-mode: standalone)').matches;

export class WebAppService {
  readonly fs: AppFileSystem;
  readonly #deps: AppServiceDeps;

  readonly appPlatform = 'web';
  readonly isAppDataSandbox = false;
  readonly isMobile = /Android|iPhone|iPad|iPod/i.test(userAgent());
  readonly hasSafeAreaInset = standalone();
  readonly isMobileApp = false;
  readonly isAndroidApp = false;
  readonly isIOSApp = false;
  readonly isMacOSApp = false;
  readonly isLinuxApp = false;
  readonly isDesktopApp = false;
  readonly hasTrafficLight = false;
  readonly hasWindow = false;
  readonly hasWindowBar = false;
  readonly hasContextMenu = false;
  readonly hasRoundedWindow = false;
  readonly hasHaptics = false;
  readonly hasSysFontsList = false;

  constructor(fs: AppFileSystem = new AppFileSystem(), deps: AppServiceDeps = {}) {
    this.fs = fs;
    this.#deps = deps;
  }

  get dbId(): string {
    return this.fs.dbId;
  }

  /** The profile database this service works on. */
  get databaseName(): string {
    return this.fs.dbId;
  }

  async #shelf(): Promise<ShelfFiles> {
    return this.#deps.shelf ?? defaultShelf();
  }

  async selectDirectory(): Promise<string> {
    throw new Error('selectDirectory is not supported in browser');
  }

  async selectFiles(): Promise<string[]> {
    throw new Error('selectFiles is not supported in browser');
  }

  async showMessage(text: string, type = 'info'): Promise<void> {
    globalThis.alert?.(`${type.toUpperCase()}: ${text}`);
  }

  loadSettings(): Promise<AppSettings> {
    return loadSettings(this.fs.db());
  }

  saveSettings(settings: AppSettings): Promise<void> {
    return saveSettings(this.fs.db(), settings);
  }

  loadVoicePreferences(): Promise<VoicePreferences> {
    return loadVoicePreferences(this.fs);
  }

  saveVoicePreferences(prefs: VoicePreferences): Promise<void> {
    return saveVoicePreferences(this.fs, prefs);
  }

  importBook(
    input: File | string,
    books: LibraryBook[],
    saveBook = true,
    saveCover = true,
    overwrite = false,
    source?: ImportSource,
    groupId?: string | null,
  ): Promise<LibraryBook | null> {
    return loadImportBook().then(({ importBook }) =>
      importBook(this.fs, input, books, { saveBook, saveCover, overwrite, source, groupId }, this.#deps),
    );
  }

  // The shelf's deletion is written first: a failure after it leaves stray
  // files, never a live book without its file.
  async deleteBook(book: LibraryBook, includingUploaded = false): Promise<void> {
    console.info('[shelf] delete book', { bookId: book.bookId, hash: book.hash, includingUploaded });
    if (includingUploaded && book.bookId) await (await this.#shelf()).deleteShelfFile(book.bookId);
    await this.deleteBookLocalData(book);
  }

  async deleteLocalBooksInBatch(books: readonly LibraryBook[]): Promise<void> {
    await this.#deleteLocalEach(books);
  }

  async deleteBooksInBatch(books: readonly LibraryBook[], includingUploaded = false): Promise<void> {
    const listed = includingUploaded ? null : new Set((await listLibraryBooks(this.fs.db())).map((b) => b.bookId));
    const ids = books
      .filter((b) => b.bookId && !b.sourceBookId && (!listed || listed.has(b.bookId)))
      .map((b) => b.bookId!);
    if (ids.length > 0) await (await this.#shelf()).deleteShelfFiles(ids);
    await this.#deleteLocalEach(books);
  }

  async #deleteLocalEach(books: readonly LibraryBook[]): Promise<void> {
    for (const book of books) {
      try {
        await this.deleteBookLocalData(book);
      } catch (error) {
        console.error('[shelf] a book of the batch delete kept its local data', { bookId: book.bookId, hash: book.hash, error });
      }
    }
  }

  deleteBookLocalData(book: LibraryBook): Promise<void> {
    return deleteBookLocalData(this.fs, book);
  }

  deleteBookChatRecords(book: LibraryBook): Promise<void> {
    return deleteBookChatRecords(this.fs, book);
  }

  readOriginalText(book: LibraryBook): Promise<Blob | null> {
    return readOriginalText(this.fs, book);
  }

  async renameBook(book: LibraryBook, title: string): Promise<void> {
    if (book.bookId) await (await this.#shelf()).renameShelfFile(book.bookId, title);
    book.title = title;
    book.updatedAt = Date.now();
  }

  async setBookGroup(books: LibraryBook[], groupId: string | null | undefined): Promise<void> {
    const bookIds = books.map((b) => b.bookId).filter((id): id is string => !!id);
    try {
      const answer = await moveBooksToGroup({ bookIds, groupId: groupId ?? '' });
      if (String(answer.code) !== '0') throw new Error(String(answer.code));
    } catch (error) {
      throw new Error('Failed to set book group', { cause: error });
    }
    const now = Date.now();
    for (const book of books) {
      book.groupId = groupId || null;
      book.updatedAt = now;
    }
  }

  async uploadBook(book: LibraryBook): Promise<{ queued: true; taskId: string }> {
    const enqueue = this.#deps.enqueue ?? (await loadTransfers()).enqueueTransfer;
    const taskId = await enqueue(this.fs.db(), book, 'file.upload');
    return { queued: true, taskId };
  }

  async downloadBook(book: LibraryBook, onlyCover = false, onProgress?: ProgressListener): Promise<void> {
    const db = this.fs.db();
    const enqueue = this.#deps.enqueue ?? (await loadTransfers()).enqueueTransfer;
    const wait = this.#deps.wait ?? (await loadTransfers()).waitForTransfer;
    const taskId = await enqueue(db, book, 'file.download', onlyCover);
    const done = await wait(db, taskId, onProgress);
    if (done.downloadedAt) book.downloadedAt = done.downloadedAt;
    if (Array.isArray(done.txtChapterMap)) book.txtChapterMap = done.txtChapterMap as LibraryBook['txtChapterMap'];
  }

  async downloadBookDirect(book: LibraryBook, onlyCover = false, onProgress?: ProgressListener, signal?: AbortSignal): Promise<void> {
    const { downloadBookDirect } = await loadBookContent();
    return downloadBookDirect(this.fs, book, onlyCover, onProgress, signal, this.#deps);
  }

  async loadBookContent(book: LibraryBook, settings: AppSettings, config?: BookConfig): Promise<BookContent> {
    const { openBookFile } = await loadBookContent();
    const file = await openBookFile(this.fs, book, this.#deps);
    return { book, file, config: config ?? (await this.loadBookConfig(book, settings)) };
  }

  /** The book as an import of this profile has just opened it, or as it is being opened ahead; once. */
  takeOpenedBook(book: LibraryBook): Promise<OpenedBookFile | null> | null {
    return takeOpenedBook(this.fs.db(), book.hash);
  }

  /** Starts reading and opening a stored book for the reader about to show it. */
  openBookAhead(book: LibraryBook): void {
    const db = this.fs.db();
    // A PDF may ask for its password, which belongs to the reader's own opening.
    // A book without its file here reads nothing and opens the reader's way.
    if (!book.hash || book.needTransform || book.pdfEncrypted || book.format === 'PDF') return;
    if (isOpenedBookKept(db, book.hash)) return;
    const open = this.#deps.open ?? ((f: File) => new BookOpener(f).open());
    keepOpenedBook(
      db,
      book.hash,
      readBookFile(this.fs, book).then(async (file) => (file ? { file, book: (await open(file)).book } : null)),
    );
  }

  async loadBookConfig(book: LibraryBook, settings: AppSettings): Promise<BookConfig> {
    const stored = await loadBookConfigRecord(this.fs.db(), book);
    const view = stored.viewSettings && typeof stored.viewSettings === 'object' ? stored.viewSettings : {};
    const search = stored.searchConfig && typeof stored.searchConfig === 'object' ? stored.searchConfig : {};
    return {
      ...stored,
      sideBar: stored.sideBar ?? null,
      viewSettings: { ...settings.globalViewSettings, ...view },
      searchConfig: { ...SEARCH_DEFAULTS, ...search },
      updatedAt: typeof stored.updatedAt === 'number' ? stored.updatedAt : Date.now(),
    };
  }

  saveBookConfig(book: LibraryBook, config: BookConfig): Promise<void> {
    return saveBookConfigRecord(this.fs.db(), book, config);
  }

  async fetchBookDetails(book: LibraryBook, _settings: AppSettings): Promise<BookMetadata> {
    if (book.uploadedAt && !(await readBookFile(this.fs, book))) await this.downloadBook(book);
    const { openBookFile } = await loadBookContent();
    const file = await openBookFile(this.fs, book, this.#deps);
    const open = this.#deps.open ?? ((f: File) => new BookOpener(f).open());
    return (await open(file as File)).book.metadata;
  }

  generateCoverImageUrl(book: LibraryBook): Promise<string | null> {
    return generateCoverImageUrl(this.fs, book);
  }

  generateCoverImageResource(book: LibraryBook): Promise<{ url: string; bytes: number }> {
    return generateCoverImageResource(this.fs, book);
  }

  alignConvertedDerivedBookCovers<B extends LibraryBook>(books: readonly B[], changed?: LibraryBook): Promise<B[]> {
    return alignConvertedDerivedBookCovers(this.fs, books, changed);
  }

  loadLibraryBooks() {
    return listLibraryBooks(this.fs.db());
  }

  saveLibraryBooks(books: readonly LibraryBook[]): Promise<void> {
    return upsertLibraryBooks(this.fs.db(), books);
  }

  async loadLibraryGroups(): Promise<BookGroup[]> {
    return (await listStoreValues<BookGroup>(this.fs.db(), 'groups')).filter((g) => !g.deletedAt);
  }

  // Groups are written by their own operations.
  async saveLibraryGroups(_groups: readonly BookGroup[]): Promise<void> {}

  getChatRecord(bookId: string) {
    return this.fs.getChatRecord(bookId);
  }
  addChatRecord(bookId: string, messages: readonly ChatMessage[]) {
    return this.fs.addChatRecord(bookId, messages);
  }
  delChatRecord(bookId: string) {
    return this.fs.delChatRecord(bookId);
  }
  editChatRecord(bookId: string, message: ChatMessage) {
    return this.fs.editChatRecord(bookId, message);
  }

  getBookTranslation(hash: string) {
    return this.fs.getBookTranslation(hash);
  }
  addBookTranslation(hash: string, book: TranslationBookRef) {
    return this.fs.addBookTranslation(hash, book);
  }
  delBookTranslation(hash: string) {
    return this.fs.delBookTranslation(hash);
  }
  addBookTranslationEntry(hash: string, segmentId: string, cfi: string, text: string, language = 'en', originalText = '') {
    return this.fs.addBookTranslationEntry(hash, segmentId, cfi, text, language, originalText);
  }

  deleteUserDB(name: string): Promise<string> {
    return this.fs.deleteIndexedDB(name);
  }

  /** What the transfer runner reads, removes and fetches for this database. */
  transferFiles(): TransferFileAdapter {
    return {
      read: async (book) => {
        const file = await readBookFile(this.fs, book);
        return file ? { file, name: file.name } : null;
      },
      remove: (book) => this.deleteBookLocalData(book),
      download: (book, onlyCover, signal, progress) => this.downloadBookDirect(book, onlyCover, progress, signal),
    };
  }
}
