// Taking a book file into the profile: open it, hash it, store its files and
// its shelf record.
import {
  applyLocalMutations,
  bookLocalId,
  deletedBookWithHash,
  isSampleBook,
  loadBookConfigRecord,
  saveBookConfigRecord,
  upsertLibraryBooks,
  type LibraryBook,
} from '@/core/db/index.ts';
import { downloadFile, md5OfBlob } from '@/core/transfers/index.ts';
import { isUrl } from '@/core/utils/index.ts';
import { bookFileName, coverPathOf, defaultBookConfig, formatAuthors, localizedText } from '@/core/books/index.ts';
import {
  BookOpener,
  UnsupportedBookFormatError,
  baseNameOfPath,
  isPdfPasswordError,
  type Book,
  type BookFormat,
  type OpenedBook,
  type TxtChapterEntry,
} from '@/reader-engine/book/index.ts';
import type { ConversionResult } from '@/reader-engine/txt-to-epub/index.ts';
import { convertTextToEpub } from './book-content.ts';
import { bookFilePath, originalTextPath } from './book-files.ts';
import { generateCoverImageUrl } from './covers.ts';
import { messageOf } from './errors.ts';
import { keepOpenedBook } from './opened-books.ts';
import type { AppFileSystem } from './file-system.ts';

/** Where an imported file came from. */
export interface ImportSource {
  name?: string;
  type?: string;
  bookId?: string;
  /** Set for a book made from another one, such as the service's conversion. */
  sourceBookId?: string;
  sourceFileMd5?: string;
  hash?: string;
  /** The MD5 of the given file, when the caller has already hashed it. */
  fileMd5?: string;
}

export interface ImportDeps {
  open?: (file: File) => Promise<OpenedBook>;
  convertText?: (file: File) => Promise<ConversionResult>;
  download?: typeof downloadFile;
}

export interface ImportOptions {
  saveBook?: boolean;
  saveCover?: boolean;
  overwrite?: boolean;
  source?: ImportSource;
  groupId?: string | null;
}

const BOOKS = 'Books';

const openWithOpener = (file: File) => new BookOpener(file).open();

function lastUrlSegment(url: string): string {
  const path = url.split(/[?#]/, 1)[0]!;
  const segment = path.split('/').pop() ?? '';
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function baseName(name: string): string {
  return baseNameOfPath(name) || name;
}

const normalizedTitle = (title: string) => title.normalize('NFC').replace(/\s+/g, ' ').trim();

interface Opened {
  book: Book | null;
  format: BookFormat;
  needTransform: boolean;
  pdfEncrypted: boolean;
}

async function openBook(file: File, open: NonNullable<ImportDeps['open']>): Promise<Opened> {
  try {
    const opened = await open(file);
    return { ...opened, pdfEncrypted: false };
  } catch (error) {
    if (isPdfPasswordError(error) && file.name.toLowerCase().endsWith('.pdf')) {
      return { book: null, format: 'PDF', needTransform: false, pdfEncrypted: true };
    }
    if (error instanceof UnsupportedBookFormatError) throw error;
    throw new Error(`Failed to open the book: ${messageOf(error)}`, { cause: error });
  }
}

export async function importBook(
  fs: AppFileSystem,
  input: File | string,
  books: LibraryBook[],
  options: ImportOptions = {},
  deps: ImportDeps = {},
): Promise<LibraryBook | null> {
  const { saveBook = true, saveCover = true, overwrite = false, source = {}, groupId } = options;
  // Samples are told by their ids and digests only: a reader's own copy of
  // the same classic is theirs to keep.
  if (isSampleBook(source)) return null;

  const fromUrl = typeof input === 'string' && isUrl(input) ? input : null;
  const localPath = typeof input === 'string' && !fromUrl ? input : null;
  let file: File;
  if (typeof input !== 'string') file = input;
  else if (fromUrl) {
    const blob = await (deps.download ?? downloadFile)(fromUrl);
    file = new File([blob], source.name || lastUrlSegment(fromUrl), { type: source.type ?? blob.type });
  } else {
    const blob = await fs.readBlob(input, 'None');
    file = new File([blob], source.name || lastUrlSegment(input), { type: source.type ?? blob.type });
  }

  let originalText: File | null = null;
  let txtChapterMap: TxtChapterEntry[] | undefined;
  if (file.name.toLowerCase().endsWith('.txt')) {
    const converted = await (deps.convertText ?? convertTextToEpub)(file);
    originalText = file;
    file = converted.file;
    txtChapterMap = converted.chapterCharMap;
  }

  const opened = await openBook(file, deps.open ?? openWithOpener);
  const metadata = opened.book?.metadata ?? {};
  const metaTitle = normalizedTitle(localizedText(metadata.title));
  const fallbackTitle = source.name || baseName(file.name);

  // a large file takes seconds to hash: the digest of the very file given is not taken twice
  const hash = (file === input && source.fileMd5) || (await md5OfBlob(file));
  if (isSampleBook({ hash })) return null;

  // The shelf lists no deleted books; one with the same digest is revived
  // under its own id, with its notes and position, not shelved a second time.
  const at = books.findIndex((b) => b.hash === hash);
  const existing = at >= 0 ? books[at] : await deletedBookWithHash(fs.db(), hash);
  const revived = !!existing?.deletedAt;
  const derived = !!source.sourceBookId;
  const now = Date.now();
  const bookId = existing?.bookId || source.bookId || crypto.randomUUID();
  const book: LibraryBook = {
    ...(existing ?? {}),
    hash,
    format: opened.format,
    title: opened.pdfEncrypted ? baseName(file.name) : (derived && source.name) || metaTitle || fallbackTitle,
    author: formatAuthors(metadata.author, metadata.language),
    createdAt: existing?.createdAt ?? now,
    uploadedAt: revived ? null : (existing?.uploadedAt ?? null),
    downloadedAt: opened.needTransform ? null : now,
    updatedAt: now,
    needTransform: opened.needTransform,
    sourceFileType: originalText ? 'txt' : opened.format.toLowerCase(),
    lastReadBookId: existing?.lastReadBookId ?? bookId,
    bookId,
    groupId: revived ? (groupId ?? null) : (groupId ?? existing?.groupId ?? null),
    synced: existing?.synced ?? false,
    ...(opened.pdfEncrypted ? { pdfEncrypted: true } : {}),
    ...(txtChapterMap ? { txtChapterMap } : {}),
    ...(derived ? { sourceBookId: source.sourceBookId, deletedAt: now } : revived ? { deletedAt: null } : {}),
  };
  if (fromUrl) book.url = fromUrl;

  if (saveBook) await storeFiles(fs, book, { file, localPath, originalText, overwrite });
  if (saveCover && !book.needTransform && !book.pdfEncrypted) await storeCover(fs, book, opened.book, overwrite);

  const db = fs.db();
  if (at >= 0) books[at] = book;
  else {
    if (!existing) await saveBookConfigRecord(db, book, { ...defaultBookConfig, updatedAt: now });
    books.unshift(book);
  }
  book.coverImageUrl = (await generateCoverImageUrl(fs, book)) ?? undefined;
  await upsertLibraryBooks(db, [book]);
  if (revived) await revive(db, book);
  if (saveBook && opened.book && !book.needTransform && !book.pdfEncrypted) keepOpenedBook(db, hash, { file, book: opened.book });
  return book;
}

async function storeFiles(
  fs: AppFileSystem,
  book: LibraryBook,
  { file, localPath, originalText, overwrite }: { file: File; localPath: string | null; originalText: File | null; overwrite: boolean },
): Promise<void> {
  const found = await bookFilePath(fs, book);
  if (!overwrite && (await fs.exists(found, BOOKS))) return;
  const path = bookFileName(book);
  if (localPath && !originalText) await fs.copyFile(localPath, path, BOOKS);
  else await fs.writeFile(path, BOOKS, file);
  if (originalText) await fs.writeFile(originalTextPath(book), BOOKS, originalText);
}

async function storeCover(fs: AppFileSystem, book: LibraryBook, opened: Book | null, overwrite: boolean): Promise<void> {
  const path = coverPathOf(book);
  if (!overwrite && (await fs.exists(path, BOOKS))) return;
  let cover: Blob | null = null;
  try {
    cover = (await opened?.getCover?.()) ?? null;
  } catch (error) {
    console.warn('Failed to read the book cover:', messageOf(error));
  }
  if (cover) await fs.writeFile(path, BOOKS, cover);
}

// The shelf entry of a deleted book comes back in place, in the chosen group.
async function revive(db: string, book: LibraryBook): Promise<void> {
  await applyLocalMutations(db, [
    { store: 'books', id: bookLocalId(book), patch: { deletedAt: null, groupId: book.groupId ?? null, updatedAt: book.updatedAt }, deleted: false },
  ]);
  const config = await loadBookConfigRecord(db, book);
  await saveBookConfigRecord(db, book, config);
}
