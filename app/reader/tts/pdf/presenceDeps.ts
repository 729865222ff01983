// Putting a PDF on the service from the reader: the shelf entry, the upload
// through the file transfers, and the messages around them.
import { getAppService } from '@/core/appService';
import { useAuthStore } from '@/core/auth';
import type { LibraryBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { saveShelfBooksMetadata } from '@/core/localFirst';
import { apiClient } from '@/core/net';
import { uploadAndBindBook } from '@/core/startup';
import { useLibraryStore } from '@/core/stores';
import { waitForTransfer } from '@/core/transfers';
import type { PresenceDeps } from '@/tts/pdf/index.ts';
import { serviceHoldsFile } from '../../conversion/guestUpload.ts';
import { useBookDataStore } from '../../store/bookData.ts';

const uploadingKey = (bookKey: string) => `pdf-listening-upload:${bookKey}`;
const shelfBook = (bookKey: string) => (useBookDataStore.getState().getBookData(bookKey)?.book ?? null) as LibraryBook | null;
const message = (detail: Record<string, unknown>) => void appEventBus.dispatch(AppEvents.globalMessage, detail);

export const presenceDeps: PresenceDeps = {
  book: (bookKey) => {
    const book = shelfBook(bookKey);
    return book ? { bookId: book.bookId, fileId: book.fileId, hash: book.hash, title: book.title } : null;
  },
  isGuest: () => !useAuthStore.getState().summary?.accountId,
  checkOnService: async (bookKey) => {
    const bookId = shelfBook(bookKey)?.bookId;
    if (!bookId) return false;
    const reply = (await apiClient.get('/api/bookshelves/books/brief', { params: { bookIds: bookId }, silent: true })) as { code?: unknown };
    if (String(reply?.code) !== '0') throw new Error(`The book check answered ${String(reply?.code)}`);
    return serviceHoldsFile(reply);
  },
  saveMetadata: async (bookKey) => {
    const book = shelfBook(bookKey);
    if (!book) throw new Error('The book is not open');
    await saveShelfBooksMetadata([
      { ...book, bookId: book.bookId ?? '', sourceFileMd5: book.hash, title: book.title ?? '', author: book.author ?? '', groupId: book.groupId ?? null } as never,
    ]);
  },
  upload: async (bookKey) => {
    const book = shelfBook(bookKey);
    if (!book) throw new Error('The book is not open');
    const service = await getAppService();
    const bound = await uploadAndBindBook(service as never, { ...book }, { waitForCompletion: true }, waitForTransfer as never);
    useBookDataStore.getState().updateBookData(bookKey, bound);
    const library = useLibraryStore.getState();
    library.setLibrary(library.library.map((b) => (b.hash === bound.hash ? { ...b, ...bound } : b)));
    return { bookId: bound.bookId, fileId: bound.fileId, hash: bound.hash, title: bound.title };
  },
  showUploading: (bookKey) => message({ msgType: 'open', type: 'loading', key: uploadingKey(bookKey), duration: 0, content: translate('reader_pdf_uploading') }),
  hideUploading: (bookKey) => message({ msgType: 'destroy', key: uploadingKey(bookKey) }),
  showUploadFailed: (title) => message({ msgType: 'error', content: translate('library_upload_fail', { title }) }),
};
