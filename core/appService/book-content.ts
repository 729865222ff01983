// Fetching a book's files from their addresses, and handing the reader a
// book's content.
import { downloadFile, createMultiFileProgress, type ProgressListener } from '@/core/transfers/index.ts';
import type { LibraryBook } from '@/core/db/index.ts';
import type { TxtChapterEntry } from '@/reader-engine/book/index.ts';
import { logger } from '@/core/logging/index.ts';
import { bookFileName, coverPathOf } from '@/core/books/index.ts';
import { isPDF, isZip } from '@/reader-engine/book/index.ts';
import type { ConversionResult } from '@/reader-engine/txt-to-epub/index.ts';
import { bookFilePath, isTextBook, originalTextPath, readBookFile } from './book-files.ts';
import { usableCoverUrl } from './covers.ts';
import type { AppFileSystem } from './file-system.ts';
import { RemoteFile } from './remote-file.ts';

export const DOWNLOAD_FAILED_MESSAGE = 'Failed to download book file';

export interface ContentDeps {
  download?: typeof downloadFile;
  convertText?: (file: File) => Promise<ConversionResult>;
  fetch?: typeof fetch;
}

// The converter and its zip writer load with the first text book, not with the page.
export async function convertTextToEpub(file: File): Promise<ConversionResult> {
  const { TxtToEpubConverter } = await import('@/reader-engine/txt-to-epub/index.ts');
  return new TxtToEpubConverter({ log: logger }).convert({ file });
}

function downloadFailure(cause?: unknown): Error {
  const error = new Error(DOWNLOAD_FAILED_MESSAGE, cause === undefined ? undefined : { cause });
  // The transfer runner renews expired addresses on 401 and 403.
  const status = (cause as { status?: unknown } | null)?.status;
  if (typeof status === 'number') Object.assign(error, { status });
  return error;
}

interface Target {
  kind: 'cover' | 'book';
  path: string;
  source: string | null;
}

async function fetchTarget(target: Target, download: typeof downloadFile, onFraction: (f: number) => void, signal?: AbortSignal): Promise<Blob> {
  console.info('book.download.started', { kind: target.kind, path: target.path });
  if (!target.source) throw downloadFailure();
  try {
    return await download(target.source, (p) => onFraction(p.total > 0 ? p.progress / p.total : 0), signal);
  } catch (error) {
    throw downloadFailure(error);
  }
}

interface CheckedBookFile {
  file: Blob;
  /** A text book delivered as its text: kept beside the EPUB made of it. */
  originalText?: Blob;
  txtChapterMap?: TxtChapterEntry[];
}

async function checkedBookFile(book: LibraryBook, blob: Blob, deps: ContentDeps): Promise<CheckedBookFile> {
  if (book.format === 'PDF' && !(await isPDF(blob))) throw new Error('Downloaded file is not a PDF');
  // The service may hand back a text book as the text itself. Bookmark
  // offsets are positions in that text, so it stays, with its chapter map.
  if (isTextBook(book) && !(await isZip(blob))) {
    const text = new File([blob], `${book.title || 'Untitled'}.txt`, { type: 'text/plain' });
    const converted = await (deps.convertText ?? convertTextToEpub)(text);
    return { file: converted.file, originalText: text, txtChapterMap: converted.chapterCharMap };
  }
  return { file: blob };
}

export async function downloadBookDirect(
  fs: AppFileSystem,
  book: LibraryBook,
  onlyCover = false,
  onProgress?: ProgressListener,
  signal?: AbortSignal,
  deps: ContentDeps = {},
): Promise<void> {
  const download = deps.download ?? downloadFile;
  const candidates: Target[] = [{ kind: 'cover', path: coverPathOf(book), source: usableCoverUrl(book) }];
  if (!onlyCover) candidates.push({ kind: 'book', path: await bookFilePath(fs, book), source: book.url || null });
  const targets: Target[] = [];
  for (const target of candidates) if (!(await fs.exists(target.path, 'Books'))) targets.push(target);
  const progress = createMultiFileProgress(targets.length, onProgress ?? (() => {}));
  for (const target of targets) {
    try {
      const blob = await fetchTarget(target, download, (f) => progress.file(f), signal);
      const checked: CheckedBookFile = target.kind === 'book' ? await checkedBookFile(book, blob, deps) : { file: blob };
      signal?.throwIfAborted();
      if (checked.originalText) await fs.writeFile(originalTextPath(book), 'Books', checked.originalText);
      await fs.writeFile(target.path, 'Books', checked.file);
      if (checked.txtChapterMap) book.txtChapterMap = checked.txtChapterMap;
    } catch (error) {
      if (target.kind === 'book' || signal?.aborted) throw error;
      console.warn('book.cover.download_failed', { path: target.path, message: error instanceof Error ? error.message : String(error) });
    }
    progress.finishFile();
  }
  if (!onlyCover && (await fs.exists(await bookFilePath(fs, book), 'Books'))) book.downloadedAt = Date.now();
}

/** The stored file, else one read by range from the book's address. */
export type BookContentFile = File | RemoteFile;

export async function openBookFile(fs: AppFileSystem, book: LibraryBook, deps: ContentDeps = {}): Promise<BookContentFile> {
  const stored = await readBookFile(fs, book);
  let file: BookContentFile;
  if (stored) file = stored;
  else if (book.url) {
    const name = bookFileName(book).split('/').pop();
    try {
      file = await new RemoteFile(book.url, name, '', Date.now(), deps.fetch).open();
    } catch (error) {
      throw downloadFailure(error);
    }
  } else throw new Error('Book file not found');
  // A remote file answers the reads a blob does.
  if (book.format === 'PDF' && !(await isPDF(file as Blob))) throw new Error('Book file is not a PDF');
  return file;
}
