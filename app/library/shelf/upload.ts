// Uploading a shelf book again after its upload failed, and the transfer
// marks its card shows meanwhile.
import { createElement } from 'react';
import { create } from 'zustand';
import type { ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { saveShelfBooksMetadata } from '@/core/localFirst';
import { logger } from '@/core/logging';
import { uploadAndBindBook } from '@/core/startup';
import { isBookConverting, needsServerConversion, useLibraryStore } from '@/core/stores';
import { waitForTransfer, type TransferProgress } from '@/core/transfers';
import type { WebAppService } from '@/core/appService';
import { showMessage, type ShelfActionDeps } from './actions.ts';
import { bookTransferKey } from './items.ts';
import { shortTitle } from './names.ts';
import { throttle } from './throttle.ts';

export const UPLOAD_FAILED = -1;
const PROGRESS_EVERY_MS = 500;
const DONE_SHOWN_MS = 500;
const RECENT_BOOK_MS = 10_000;
/** Sent by the conversion watcher when the service finished converting a book. */
export const BOOK_TRANSFORM_DONE = 'bookTransformDone';
const CONVERTING_NOTICE = 'shelf-converting-notice';

interface UploadProgressState {
  /** Transfer key -> percent, or -1 after a failed upload. */
  progress: Readonly<Record<string, number>>;
  set(key: string, percent: number): void;
  clear(key: string): void;
}

export const useUploadProgressStore = create<UploadProgressState>((set, get) => ({
  progress: {},
  set: (key, percent) => set({ progress: { ...get().progress, [key]: percent } }),
  clear: (key) => {
    const { [key]: _gone, ...rest } = get().progress;
    set({ progress: rest });
  },
}));

export type TransferMark = 'uploading' | 'done' | 'failed' | null;

/** The card's transfer mark from the known upload percent, else from the book itself. */
export function transferMark(book: ShelfBook, percent: number | undefined, signedIn: boolean, now = Date.now()): TransferMark {
  if (percent !== undefined) return percent === UPLOAD_FAILED ? 'failed' : percent >= 100 ? 'done' : 'uploading';
  const stale = !book.bookId && signedIn && !!book.uploadedAt && now - (book.createdAt || 0) > RECENT_BOOK_MS;
  return stale ? 'failed' : null;
}

export type UploadService = Pick<WebAppService, 'uploadBook' | 'saveLibraryBooks' | 'databaseName'>;

export interface UploadEnv {
  /** The sign-in page, coming back to the shelf afterwards. */
  signIn(): void;
  /** Opens the reader on the book (the notice's View link). */
  openBook(book: ShelfBook): void;
}

function replaceBook(book: ShelfBook): void {
  const store = useLibraryStore.getState();
  store.setLibrary(store.library.map((b) => ((b.localId ?? b.hash) === (book.localId ?? book.hash) ? book : b)));
}

let noticeOpen = false;

function showConvertingNotice(book: ShelfBook): void {
  const text = translate('reader_pdf_converting');
  const content = noticeOpen ? text : translate('library_converting_book', { status: text, title: shortTitle(book.title) });
  noticeOpen = true;
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'loading', key: CONVERTING_NOTICE, content, duration: 0 });
  // The shelf's own record also tells when the service is done with the book.
  const unsubscribe = useLibraryStore.subscribe((state) => {
    const now = state.library.find((b) => (book.bookId ? b.bookId === book.bookId && !b.sourceBookId : b.hash === book.hash));
    if (!now || (!needsServerConversion(now) && !isBookConverting(now))) done();
  });
  let closed = false;
  const done = () => {
    if (closed) return;
    closed = true;
    unsubscribe();
    appEventBus.off(BOOK_TRANSFORM_DONE, done);
    noticeOpen = false;
    void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'destroy', key: CONVERTING_NOTICE });
  };
  appEventBus.on(BOOK_TRANSFORM_DONE, done);
}

function showQueuedNotice(book: ShelfBook, env: UploadEnv): void {
  const content = createElement(
    'span',
    null,
    `${translate('library_upload_queued')} `,
    createElement('a', { onClick: () => env.openBook(book), 'data-testid': 'upload-notice-view' }, translate('common_view')),
  );
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'success', content });
}

// The transfer reports a rejected sign-in by its code; its text is the engine's own.
const SIGN_IN_CODES = new Set(['SYNC_AUTH', 'AUTH_REAUTH_REQUIRED']);
function isSignInNeeded(error: unknown, message: string): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return message.includes('Not authenticated') || (typeof code === 'string' && SIGN_IN_CODES.has(code));
}

const percentOf = ({ progress, total }: TransferProgress) => (total > 0 ? (progress / total) * 100 : undefined);

/** Sends the book's file to the service again; the card shows the progress. */
export async function uploadShelfBook(deps: ShelfActionDeps, book: ShelfBook, env: UploadEnv): Promise<boolean> {
  const key = bookTransferKey(book);
  const progress = useUploadProgressStore.getState();
  const report = throttle((percent: number) => useUploadProgressStore.getState().set(key, percent), PROGRESS_EVERY_MS);
  let service: UploadService | null = null;
  try {
    service = (await deps.getAppService().catch(() => null)) as unknown as UploadService | null;
    if (!service) throw new Error('App service is unavailable');
    const copy: ShelfBook = { ...book };
    progress.set(key, 0);
    const onProgress = (p: unknown) => {
      const percent = percentOf(p as TransferProgress);
      if (percent !== undefined) report(Math.min(99, percent));
    };
    if (copy.bookId) {
      if (!copy.synced) {
        await saveShelfBooksMetadata([
          { bookId: copy.bookId, hash: copy.hash, sourceFileMd5: copy.hash, title: copy.title, author: copy.author, groupId: copy.groupId } as ShelfBook,
        ]);
      }
      const db = service.databaseName;
      await uploadAndBindBook(service as never, copy, { onProgress, waitForCompletion: true }, (_name, taskId, listener) =>
        waitForTransfer(db, taskId, listener as never),
      );
    } else {
      await service.uploadBook(copy);
    }
    // false, not absent: the stored record must lose the mark too.
    copy.cloudSyncFailed = false;
    report.cancel();
    useUploadProgressStore.getState().set(key, 100);
    setTimeout(() => useUploadProgressStore.getState().clear(key), DONE_SHOWN_MS);
    replaceBook(copy);
    await service.saveLibraryBooks(useLibraryStore.getState().library);
    void appEventBus.dispatch(AppEvents.libraryPush, {});
    if (needsServerConversion(copy)) showConvertingNotice(copy);
    else showQueuedNotice(copy, env);
    return true;
  } catch (error) {
    report.cancel();
    const message = error instanceof Error ? error.message : String(error);
    logger.warn('library.upload_failed', { error: message });
    if (isSignInNeeded(error, message)) {
      useUploadProgressStore.getState().clear(key);
      env.signIn();
      return false;
    }
    useUploadProgressStore.getState().set(key, UPLOAD_FAILED);
    const failed: ShelfBook = { ...book, cloudSyncFailed: true };
    replaceBook(failed);
    await service?.saveLibraryBooks(useLibraryStore.getState().library).catch(() => undefined);
    showMessage('error', translate('library_upload_fail', { title: shortTitle(book.title) }));
    return false;
  }
}
