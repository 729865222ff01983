// What a Deep Analysis build needs of the reader and the service: the shelf
// list, the upload of the open book, its details and the index requests.
import { chatMessageKey, getAppService, type ChatMessage } from '@/core/appService';
import type { LibraryBook, ShelfBook } from '@/core/db';
import { listShelfBooks, pathId, saveShelfBooksMetadata } from '@/core/localFirst';
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';
import { uploadAndBindBook } from '@/core/startup';
import { useLibraryStore } from '@/core/stores';
import { waitForTransfer } from '@/core/transfers';
import { useBookDataStore } from '../store/bookData.ts';
import { buildRag, getRagStatus } from './api.ts';
import type { DeepAnalysisDeps, DeepBook } from './deepAnalysis.ts';

export const REMOTE_LIST_FAILED = 'Retry remote bookList error';

/**
 * The chat is kept under the book's id once it has one: what was kept under
 * the old key is copied first (messages already there are skipped) and only
 * then removed, so nothing is lost between the two steps.
 */
export interface ChatRecordStore {
  getChatRecord(bookId: string): Promise<{ content: ChatMessage[] }>;
  addChatRecord(bookId: string, messages: readonly ChatMessage[]): Promise<void>;
  fs: { replaceChatRecord(bookId: string, change: (content: ChatMessage[]) => ChatMessage[]): Promise<void> };
}

export async function moveChatRecord(service: ChatRecordStore, from: string, to: string): Promise<void> {
  if (!from || !to || from === to) return;
  let content: ChatMessage[];
  try {
    content = (await service.getChatRecord(from)).content;
  } catch {
    return; // nothing kept yet
  }
  let present = new Set<string>();
  try {
    present = new Set((await service.getChatRecord(to)).content.map(chatMessageKey));
  } catch {
    // nothing kept under the new key yet
  }
  const moved = new Set(content.map(chatMessageKey));
  const missing = content.filter((m) => !present.has(chatMessageKey(m)));
  if (missing.length) await service.addChatRecord(to, missing);
  await service.fs.replaceChatRecord(from, (left) => left.filter((m) => !moved.has(chatMessageKey(m))));
}

const recordKey = (book: Partial<LibraryBook> | undefined) => String(book?.sourceBookId || book?.bookId || book?.hash || '');

export function deepAnalysisDeps(bookKey: string): DeepAnalysisDeps {
  const shelfBook = () => useBookDataStore.getState().booksData[bookKey]?.book as ShelfBook | undefined;
  return {
    async onRemoteShelf(book) {
      const reply = await listShelfBooks();
      if (String(reply.code) !== '0') throw new Error(REMOTE_LIST_FAILED);
      // The shelf list is the local mirror: a book is on the account's shelf once its file went up.
      return !!book.bookId && (reply.data ?? []).some((listed) => listed.bookId === book.bookId && !!listed.uploadedAt);
    },

    async upload(_book, onProgress) {
      const book = shelfBook();
      if (!book) throw new Error('The book is not open');
      const before = recordKey(book);
      const saved = await saveShelfBooksMetadata([
        { ...book, sourceFileMd5: book.hash, title: book.title ?? '', author: book.author ?? '', groupId: book.groupId ?? null },
      ]);
      const bookId = saved.data[0]?.bookId || book.bookId;
      if (!bookId) throw new Error('Book id is required before binding');
      const service = await getAppService();
      const bound = await uploadAndBindBook(
        service as never,
        { ...book, bookId },
        {
          waitForCompletion: true,
          onProgress: (report) => {
            const r = report as { progress?: number; total?: number };
            onProgress(r.total ? ((r.progress ?? 0) / r.total) * 100 : Number(r.progress ?? 0));
          },
        },
        waitForTransfer as never,
      );
      useBookDataStore.getState().updateBookData(bookKey, bound as Partial<ShelfBook>);
      const library = useLibraryStore.getState();
      library.setLibrary(library.library.map((b) => (b.hash === bound.hash ? { ...b, ...bound } : b)));
      await moveChatRecord(service, before, recordKey(bound));
      return bound as DeepBook;
    },

    async details(bookId) {
      try {
        const reply = (await apiClient.get(`${apiBase}/bookshelves/books/${pathId(bookId)}`, { silent: true } as never)) as unknown as ApiEnvelope<{
          bookFile?: unknown;
        }>;
        return String(reply?.code) === '0' && reply.data && typeof reply.data === 'object' ? reply.data : null;
      } catch {
        return null;
      }
    },

    status: (book) => getRagStatus({ md5: String(book.hash ?? ''), bookId: String(book.bookId ?? recordKey(shelfBook())) }),
    build: (bookId) => buildRag(bookId),
  };
}
