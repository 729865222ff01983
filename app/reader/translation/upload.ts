// Puts the book on the service before it can be translated: one flow per
// book at a time, later callers sharing the running one.
import type { FullBookTranslateConfig, UploadFields } from './bookConfig.ts';

export const RUN_NOW_EVENT = 'full-book-translate-run-now';
export const REFRESH_EVENT = 'full-book-translate-section-injection-refresh';
const PROGRESS_STEP = 5;

export interface UploadBook {
  bookId?: string;
  sourceBookId?: string;
  format?: string;
  hash: string;
  title?: string;
  author?: string;
  groupId?: string | null;
}

export interface UploadDeps {
  record(bookKey: string): FullBookTranslateConfig | null;
  patchUpload(bookKey: string, fields: UploadFields): Promise<void>;
  hasStoredTranslations(hash: string): Promise<boolean>;
  book(bookKey: string): UploadBook | null;
  servicesReady(): boolean;
  /** The service's brief of the book, or a failure. */
  brief(bookId: string): Promise<unknown>;
  /** Creates the book's shelf entry on the service. */
  saveMetadata(bookKey: string, book: UploadBook): Promise<void>;
  /** Uploads and binds the file; answers the uploaded file's hash. */
  upload(bookKey: string, book: UploadBook, onProgress: (percent: number) => void): Promise<string>;
  dispatch(event: string, detail: { bookKey: string }): void;
  showProgress(bookKey: string, percent: number): void;
  closeProgress(bookKey: string): void;
  showError(text: string): void;
  readerOpen(bookKey: string): boolean;
  translate(key: string): string;
}

const running = new Map<string, Promise<void>>();

export const clampPercent = (value: number) => Math.min(100, Math.max(0, Math.floor(Number.isFinite(value) ? value : 0)));

function serviceHoldsFile(reply: unknown): boolean {
  const r = reply as { code?: unknown; data?: unknown } | null;
  if (String(r?.code) !== '0' || !Array.isArray(r?.data)) return false;
  const first = r.data[0] as { deletedFile?: unknown } | undefined;
  return !!first && !first.deletedFile;
}

function ready(bookKey: string, deps: UploadDeps): UploadBook {
  const book = bookKey ? deps.book(bookKey) : null;
  const id = book?.sourceBookId || book?.bookId;
  if (book && (!id || !book.format)) throw new Error('[book-translate] bookId / format is empty, cannot ensure upload');
  if (!bookKey) throw new Error('[book-translate] bookKey is empty, cannot upload');
  if (!book) throw new Error('[book-translate] book is not ready yet');
  if (!deps.servicesReady()) throw new Error('[book-translate] appService / envConfig is not ready');
  return book;
}

async function uploadFlow(bookKey: string, deps: UploadDeps): Promise<void> {
  const book = ready(bookKey, deps);
  const bookId = (book.sourceBookId || book.bookId)!;
  const done = async (fields: UploadFields) => {
    await deps.patchUpload(bookKey, { uploadStatus: 'uploaded', uploadProgress: 100, ...fields });
    deps.closeProgress(bookKey);
    deps.dispatch(REFRESH_EVENT, { bookKey });
    deps.dispatch(RUN_NOW_EVENT, { bookKey });
  };
  deps.showProgress(bookKey, 0);
  let held = false;
  try {
    held = serviceHoldsFile(await deps.brief(bookId));
  } catch (error) {
    console.error('[book-translate] reValidateBookFileDeleted error:', error);
  }
  if (held) return done({});
  await deps.patchUpload(bookKey, { uploadStatus: 'uploading', uploadProgress: 0, uploadError: '' });
  let patched = 0;
  try {
    await deps.saveMetadata(bookKey, book);
    const fileHash = await deps.upload(bookKey, book, (raw) => {
      const percent = clampPercent(raw);
      if (deps.readerOpen(bookKey)) deps.showProgress(bookKey, percent);
      if (percent - patched >= PROGRESS_STEP) {
        patched = percent;
        void deps.patchUpload(bookKey, { uploadProgress: percent });
      }
    });
    await done({ uploadFileHash: fileHash });
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    await deps.patchUpload(bookKey, { uploadStatus: 'failed', uploadError: message || 'upload failed' }).catch(() => {});
    deps.closeProgress(bookKey);
    if (deps.readerOpen(bookKey)) deps.showError(message || deps.translate('full_book_translate_open_failed'));
    throw error;
  }
}

function shared(bookKey: string, work: () => Promise<void>): Promise<void> {
  const current = running.get(bookKey);
  if (current) return current;
  const flow = work().finally(() => running.delete(bookKey));
  running.set(bookKey, flow);
  return flow;
}

/** The upload flow itself (from step 4), shared with a running one. */
export function runUploadFlow(bookKey: string, deps: UploadDeps): Promise<void> {
  return shared(bookKey, () => uploadFlow(bookKey, deps));
}

export function ensureBookUploaded(bookKey: string, deps: UploadDeps): Promise<void> {
  return shared(bookKey, async () => {
    if (deps.record(bookKey)?.uploadStatus === 'uploaded') return;
    const book = bookKey ? deps.book(bookKey) : null;
    if (book?.hash) {
      try {
        if (await deps.hasStoredTranslations(book.hash)) {
          if (deps.record(bookKey)?.uploadStatus !== 'uploaded') await deps.patchUpload(bookKey, { uploadStatus: 'uploaded', uploadProgress: 100 });
          deps.dispatch(RUN_NOW_EVENT, { bookKey });
          return;
        }
      } catch (error) {
        console.error('[book-translate] ensureBookUploaded read cache error:', error);
      }
    }
    await uploadFlow(bookKey, deps);
  });
}
