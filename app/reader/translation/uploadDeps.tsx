// The upload flow's real surroundings: the reader's stores, the service and the message bar.
import { getAppService } from '@/core/appService';
import type { LibraryBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { saveShelfBooksMetadata } from '@/core/localFirst';
import { apiClient } from '@/core/net';
import { uploadAndBindBook } from '@/core/startup';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { waitForTransfer } from '@/core/transfers';
import { useBookDataStore } from '../store/bookData.ts';
import { bookRecord, patchFullBookTranslateUploadState, toggleFullBookTranslateEnabled } from './configStore.ts';
import { clampPercent, REFRESH_EVENT, runUploadFlow, ensureBookUploaded, type UploadDeps } from './upload.ts';
import { UPLOAD_REQUEST_EVENT } from './bookService.ts';

const messageKey = (bookKey: string) => `full-book-translate-upload:${bookKey}`;

function message(detail: Record<string, unknown>): void {
  void appEventBus.dispatch(AppEvents.globalMessage, detail);
}

function ProgressText({ bookKey, percent }: { bookKey: string; percent: number }) {
  return (
    <span data-testid="full-book-translate-progress">
      {translate('full_book_translate_uploading_progress', { percent: clampPercent(percent) })}
      <button type="button" className="ml-3 underline" onClick={() => message({ msgType: 'destroy', key: messageKey(bookKey) })}>
        {translate('full_book_translate_close')}
      </button>
    </span>
  );
}

const shelfBook = (bookKey: string) => useBookDataStore.getState().getBookData(bookKey)?.book ?? null;

export const uploadDeps: UploadDeps = {
  record: bookRecord,
  patchUpload: patchFullBookTranslateUploadState,
  hasStoredTranslations: async (hash) => Object.keys((await (await getAppService()).getBookTranslation(hash))?.translations ?? {}).length > 0,
  book: (bookKey) => {
    const book = shelfBook(bookKey) as (LibraryBook & { sourceBookId?: string }) | null;
    return book ? { ...book, bookId: book.bookId ?? undefined } : null;
  },
  servicesReady: () => !!useSettingsStore.getState().settings,
  brief: (bookId) => apiClient.get('/api/bookshelves/books/brief', { params: { bookIds: bookId }, silent: true }),
  saveMetadata: async (bookKey, book) => {
    const shelf = shelfBook(bookKey) as LibraryBook;
    await saveShelfBooksMetadata([{ ...shelf, bookId: book.bookId ?? '', sourceFileMd5: book.hash, title: book.title ?? '', author: book.author ?? '', groupId: book.groupId ?? null }]);
  },
  upload: async (bookKey, book, onProgress) => {
    const service = await getAppService();
    const library = shelfBook(bookKey) as LibraryBook | null;
    if (!library) throw new Error('[book-translate] book is not ready yet');
    const bound = await uploadAndBindBook(
      service as never,
      { ...library, bookId: book.bookId ?? library.bookId },
      { waitForCompletion: true, onProgress: (report) => {
        const r = report as { progress?: number; total?: number };
        onProgress(r.total ? ((r.progress ?? 0) / r.total) * 100 : Number(r.progress ?? 0));
      } },
      waitForTransfer as never,
    );
    useBookDataStore.getState().updateBookData(bookKey, bound);
    const list = useLibraryStore.getState().library;
    useLibraryStore.getState().setLibrary(list.map((b) => (b.hash === bound.hash ? { ...b, ...bound } : b)));
    return bound.hash;
  },
  dispatch: (event, detail) => void appEventBus.dispatch(event, detail),
  showProgress: (bookKey, percent) =>
    message({ msgType: 'open', type: 'loading', key: messageKey(bookKey), duration: 0, content: <ProgressText bookKey={bookKey} percent={percent} /> }),
  closeProgress: (bookKey) => message({ msgType: 'destroy', key: messageKey(bookKey) }),
  showError: (text) => message({ msgType: 'error', content: text }),
  readerOpen: (bookKey) => !!useBookDataStore.getState().booksData[bookKey],
  translate: (key) => translate(key),
};

/** Switches translation off again after a failed start or resume. */
export async function switchOff(bookKey: string): Promise<void> {
  await toggleFullBookTranslateEnabled(bookKey, false);
  void appEventBus.dispatch(REFRESH_EVENT, { bookKey });
}

export function ensureUploaded(bookKey: string): Promise<void> {
  return ensureBookUploaded(bookKey, uploadDeps);
}

let listening = false;

export function listenUploadRequests(): void {
  if (listening) return;
  listening = true;
  appEventBus.on(UPLOAD_REQUEST_EVENT, (e: { detail: { bookKey: string } }) => {
    runUploadFlow(e.detail.bookKey, uploadDeps).catch((error: unknown) => console.error('[book-translate] upload-request runUploadFlow error:', error));
  });
}
