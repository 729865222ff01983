// The batch runner: checks a batch, hashes each file, stores new books
// through the local book service, creates their shelf entry and queues the
// upload, and follows it all in the import store.
import { SUPPORTED_BOOK_EXTENSIONS } from '@/core/appService';
import { ABORTED_MESSAGE, type LibraryBook, type ShelfBook } from '@/core/db';
import { logger } from '@/core/logging';
import { md5OfBlob } from './transfers.ts';
import { isBookConverting, needsServerConversion, type ImportingBook, type ImportResult } from '@/core/stores';

export * from './batch-rules.ts';
import {
  errorCode,
  errorText,
  extensionOf,
  FILE_IMPORT_TIMEOUT_MS,
  FINISHED_ENTRY_MS,
  isNoSpaceError,
  isSupportedBookName,
  lacksRoomFor,
  MAX_BATCH_FILES,
  MAX_BOOK_BYTES,
  MD5_TIMEOUT_MS,
  type BatchRequest,
  type ImportEnv,
  type ImportService,
  type NamedItem,
  type UploadOptions,
} from './batch-rules.ts';

class CodedError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

export function md5OfFile(file: File, md5: ImportEnv['md5'] = md5OfBlob, ms = MD5_TIMEOUT_MS, signal?: AbortSignal): Promise<string> {
  return withTimeout(md5(file, signal), ms, `File hash timeout: ${file.name}`);
}

function abortError(): Error {
  const error = new Error('Upload cancelled');
  error.name = 'AbortError';
  return error;
}

export async function uploadAndBindBook(
  service: ImportService,
  book: LibraryBook,
  options: UploadOptions | ((progress: unknown) => void) = {},
  wait: ImportEnv['waitForTransfer'] | null = null,
): Promise<LibraryBook> {
  const opts = typeof options === 'function' ? { onProgress: options } : options;
  if (opts.signal?.aborted) throw abortError();
  if (!book.bookId) throw new Error('Book id is required before binding');
  const answer = await service.uploadBook(book);
  if (opts.waitForCompletion && answer.queued && wait) {
    const done = await wait(service.databaseName, answer.taskId, opts.onProgress);
    if (opts.signal?.aborted) throw abortError();
    if (done.fileId) book.fileId = done.fileId;
  }
  opts.onFinish?.();
  return book;
}

const cutName = (name: string) => (name.length > 25 ? `${name.slice(0, 25)}...` : name);
const supportedList = (separator: string) => SUPPORTED_BOOK_EXTENSIONS.join(separator);

/** Imports one file for one store entry; answers the shelf book or nothing. */
export async function importBooks(file: File, entry: ImportingBook, env: ImportEnv, signal?: AbortSignal): Promise<LibraryBook | null> {
  const store = env.store.getState;
  let reported = false;
  const finish = (result: ImportResult) => {
    if (reported) return;
    reported = true;
    entry._onFinish?.(result);
  };
  const hash = entry.hash;
  const service = await env.service().catch(() => null);
  if (!service) {
    store().updateImportingBook(hash, { importStatus: 'failed' });
    finish('failed');
    return null;
  }
  store().updateImportingBook(hash, { importStatus: 'in_progress', importProgress: 10 });
  const shelf = env.library();
  const books: LibraryBook[] = [...shelf];
  const before = books.find((b) => b.hash === hash && !b.deletedAt);
  let book: LibraryBook | null = null;
  let result: ImportResult | undefined;
  let waits = false;
  try {
    const known = entry.originFileObj === file ? { fileMd5: hash } : undefined;
    book = await service.importBook(file, books, true, true, false, known, entry.groupId ?? null);
    if (!book) {
      store().updateImportingBook(hash, { importStatus: 'failed', failReason: env.t('common_operation_failed') });
      result = 'failed';
      return null;
    }
    const duplicate = !!before && before.hash === book.hash;
    waits = !duplicate && needsServerConversion(book);
    store().updateImportingBook(hash, {
      bookId: book.bookId,
      title: book.title,
      author: book.author,
      format: book.format,
      sourceFileType: book.sourceFileType,
      needTransform: book.needTransform,
      status: book.status,
      downloadedAt: book.downloadedAt,
      importProgress: waits ? 20 : 50,
    });
    const guest = env.isGuest();
    if (duplicate) result = 'skipped';
    else if (guest && !needsServerConversion(book)) result = 'succeeded';
    else if ((!guest && (env.autoUpload() || entry.forceUpload)) || (guest && needsServerConversion(book))) {
      if (!book.uploadedAt || !book.bookId) {
        await env.saveShelfBooksMetadata([
          {
            bookId: book.bookId,
            hash,
            sourceFileMd5: hash,
            title: book.title,
            author: book.author,
            groupId: book.groupId ?? entry.groupId ?? env.selectedGroupId(),
          },
        ]);
        await uploadAndBindBook(service, book, {
          onProgress: () => store().accumulateImportingBook(hash, 'importProgress', 10, 60),
          signal,
        });
        delete book.cloudSyncFailed;
      } else result = 'skipped';
    }
    if (!waits) result ??= 'succeeded';
    if (result !== 'skipped' && (needsServerConversion(book) || isBookConverting(book))) {
      result = undefined;
      store().updateImportingBook(hash, {
        importStatus: 'in_progress',
        importProgress: 80,
        sourceFileType: book.sourceFileType,
        needTransform: book.needTransform,
        status: book.status,
      });
    }
  } catch (error) {
    logger.warn('import.book.failed', { error: errorText(error) });
    if (error instanceof Error && error.name === 'UnsupportedBookFormatError') {
      env.notify('error', env.t('library_import_unsupported_format', { formats: supportedList(env.t('library_import_format_separator')) }));
    }
    if (book && !waits) {
      // Stored locally: it stays on the shelf and the shelf offers the upload again.
      book.cloudSyncFailed = true;
      result = 'succeeded';
    } else {
      const noSpace = isNoSpaceError(error) || (errorText(error) === ABORTED_MESSAGE && (await lacksRoomFor(file.size)));
      if (noSpace) logger.warn('import.book.no_space', { bytes: file.size });
      store().updateImportingBook(hash, { importStatus: 'failed', failReason: noSpace ? env.t('library_import_no_space') : errorText(error) });
      result = 'failed';
    }
  } finally {
    try {
      const aligned = await service.alignConvertedDerivedBookCovers(books);
      env.setLibrary(aligned as ShelfBook[]);
      // The entries the shelf already showed are its stored records: only the new or replaced ones are written.
      const kept = new Set<LibraryBook>(shelf);
      const changed = aligned.filter((b) => !kept.has(b));
      if (changed.length > 0) await service.saveLibraryBooks(changed);
    } catch (error) {
      logger.warn('import.shelf_save_failed', { error: errorText(error) });
    }
    const shelved = book ? books.find((b) => b.hash === book!.hash && !b.deletedAt) : undefined;
    if (book && waits && shelved && shelved.status !== 1) {
      store().addImportingNeedTransBook(shelved as ShelfBook);
      env.dispatch('syncBooks');
      finish('succeeded');
    } else {
      if (result === 'succeeded' || result === 'skipped') {
        setTimeout(() => store().removeImportingBook(hash), env.limits?.finishedMs ?? FINISHED_ENTRY_MS);
      }
      finish(result ?? 'succeeded');
    }
  }
  return book;
}

/** One entry inside the batch; answers its result and book. */
async function importEntry(file: File, entry: ImportingBook, env: ImportEnv, signal: AbortSignal) {
  const store = env.store.getState;
  let reported: ImportResult | undefined;
  let book: LibraryBook | null = null;
  let result: ImportResult;
  try {
    const work = (async () => {
      const live = store().importingBooks.find((e) => e.hash === entry.hash) ?? entry;
      live._onFinish = (r) => (reported ??= r);
      book = await importBooks(file, live, env, signal);
    })();
    await withTimeout(work, env.limits?.fileMs ?? FILE_IMPORT_TIMEOUT_MS, `Local import timeout: ${file.name}`);
    result = reported ?? 'succeeded';
  } catch (error) {
    logger.warn('import.file.failed', { error: errorText(error) });
    store().updateImportingBook(entry.hash, { importStatus: 'failed', failReason: errorText(error) });
    result = 'failed';
  }
  if (result === 'skipped') {
    env.notify('warning', env.t('library_import_skip_duplicate', { name: cutName(file.name) }));
  } else {
    const imported = book as LibraryBook | null;
    env.usage('webapp_library_logic_importBook', {
      result,
      book: file.name,
      author: imported?.author || 'unknown',
      file: imported?.format || extensionOf(file.name),
    });
  }
  if (result === 'failed') {
    const reason = store().importingBooks.find((e) => e.hash === entry.hash)?.failReason;
    store().setImportingFail();
    store().addImportingFailure({ name: file.name, reason: reason || env.t('common_operation_failed') });
  }
  else if (result !== 'skipped') {
    const current = store().importingBooks.find((e) => e.hash === entry.hash);
    if (current && !current.needTransform && !isBookConverting(current)) store().finishImportingBookProgress(entry.hash);
    env.usage('tarnel_marlow_webHome_bookList_saveToLib', {
      action: 'stay',
      name: file.name,
      type: extensionOf(file.name),
      content: (file.size / 1024 / 1024).toFixed(2),
    });
    store().setImportingSuccess();
  }
  return { result, book: book as LibraryBook | null };
}

export async function runImportBatch<T extends NamedItem>(
  request: BatchRequest<T>,
  env: ImportEnv,
  isCurrent: () => boolean = () => true,
): Promise<LibraryBook[]> {
  const store = env.store.getState;
  logger.info('import.select', { count: request.files.length });
  if (store().importingStatus === 2) {
    store().resetImportingState();
    store().removeImportingBook();
    store().setImportingStatus(0);
  }
  if (request.files.length === 0) return [];
  if (request.files.length > MAX_BATCH_FILES) {
    env.notify('warning', env.t('library_import_file_limit'));
    return [];
  }
  const kept = request.files.filter((item) => isSupportedBookName(item.name));
  if (kept.length < request.files.length) {
    env.notify('warning', env.t('library_import_unsupported', { format: supportedList(env.t('library_import_format_separator')) }));
  }
  if (kept.length === 0) return [];

  const groupId = request.groupId !== undefined ? request.groupId : env.selectedGroupId();
  const abort = new AbortController();
  store().setAbortController(abort);
  store().removeImportingBook();
  store().setImportingStatus(1);
  store().setAllImportingCount(kept.length);

  const operationId = crypto.randomUUID();
  const started = Date.now();
  logger.info('import.batch', { operationId, status: 'started' });
  const answer: LibraryBook[] = [];
  const seen = new Set<string>();
  let success = 0;
  let failed = 0;
  let skipped = 0;
  for (let at = 0; at < kept.length; at++) {
    if (abort.signal.aborted || !isCurrent()) break;
    const item = kept[at]!;
    store().setCurrentImportIndex(at + 1);
    let file: File;
    let hash: string;
    try {
      file = request.load ? await request.load(item) : (item as unknown as File);
      if (!isCurrent()) break;
      if (file.size >= MAX_BOOK_BYTES) throw new CodedError('EXTERNAL_FILE_SIZE', 'Book must be smaller than 200 MB.');
      hash = await md5OfFile(file, env.md5, env.limits?.md5Ms ?? MD5_TIMEOUT_MS, abort.signal);
      if (!isCurrent()) break;
    } catch (error) {
      if (abort.signal.aborted) break;
      logger.warn('import.preprocess.failed', { error: errorText(error) });
      failed++;
      store().setImportingFail();
      store().addImportingFailure({ name: item.name, reason: errorText(error) });
      env.notify(
        'warning',
        errorCode(error) === 'EXTERNAL_FILE_SIZE' ? env.t('library_import_oversized') : `${item.name}: ${env.t('common_operation_failed')}`,
      );
      continue;
    }
    if (seen.has(hash)) {
      skipped++;
      continue;
    }
    seen.add(hash);
    const converting = store().importingBooks.find((e) => e.hash === hash && isBookConverting(e));
    if (converting) {
      const shelved = env.library().find((b) => b.hash === hash && !b.deletedAt);
      if (shelved) answer.push(shelved);
      skipped++;
      continue;
    }
    const entry: ImportingBook = {
      hash,
      name: file.name,
      size: file.size,
      uid: crypto.randomUUID(),
      createdAt: Date.now(),
      importStatus: 'not_started',
      importProgress: 0,
      originFileObj: file,
      groupId,
      forceUpload: !!request.forceUpload,
    };
    store().setImportingBooks([entry]);
    store().setAllImportingCount(kept.length);
    const retry = () => {
      store().resetImportingBookProgress(hash);
      void importEntry(file, entry, env, abort.signal);
    };
    store().updateImportingBook(hash, { _retry: retry });
    const { result, book } = await importEntry(file, entry, env, abort.signal);
    if (result !== 'failed' && book) answer.push(book);
    if (result === 'failed') failed++;
    else if (result === 'skipped') skipped++;
    else success++;
  }
  env.usage('webapp_library_logic_importOperation', { type: request.importType, success, failed });
  logger.info('import.batch', { operationId, status: 'completed', elapsedMs: Date.now() - started, success, failed, skipped });
  // A cancelled batch was cleared by its cancel; its result is not shown.
  if (!abort.signal.aborted) {
    if (success + failed + skipped > 0) store().setImportingStatus(2);
    else {
      store().resetImportingState();
      store().setImportingStatus(0);
    }
  }
  env.dispatch('importFinal');
  return answer;
}
