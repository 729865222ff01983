// A guest's book the service no longer holds goes up before a conversion
// can start: its shelf entry first, then the file, waiting for the binding.
import { getAppService } from '@/core/appService';
import type { LibraryBook } from '@/core/db';
import { saveShelfBooksMetadata } from '@/core/localFirst';
import { apiClient } from '@/core/net';
import { uploadAndBindBook } from '@/core/startup';
import { useLibraryStore } from '@/core/stores';
import { waitForTransfer } from '@/core/transfers';
import { useBookDataStore } from '../store/bookData.ts';

/** True when the brief reply says the service keeps the file; a failed or empty reply says it does not. */
export function serviceHoldsFile(reply: unknown): boolean {
  const r = reply as { code?: unknown; data?: unknown } | null;
  if (String(r?.code) !== '0' || !Array.isArray(r?.data)) return false;
  const first = r.data[0] as { deletedFile?: unknown } | undefined;
  return !!first && !first.deletedFile;
}

export async function fileHeldByService(bookId: string): Promise<boolean> {
  try {
    return serviceHoldsFile(await apiClient.get('/api/bookshelves/books/brief', { params: { bookIds: bookId }, silent: true } as never));
  } catch {
    return false;
  }
}

/** Uploads the open book when the service lacks it; answers the book id to use. */
export async function uploadMissingFile(bookKey: string, onProgress: (percent: number) => void): Promise<string> {
  const book = useBookDataStore.getState().booksData[bookKey]?.book as LibraryBook | undefined;
  if (!book?.bookId) throw new Error('The book has no id to upload under');
  if (await fileHeldByService(String(book.bookId))) return String(book.bookId);
  await saveShelfBooksMetadata([{ ...book, sourceFileMd5: book.hash, title: book.title ?? '', author: book.author ?? '', groupId: book.groupId ?? null } as never]);
  const service = await getAppService();
  const bound = await uploadAndBindBook(
    service as never,
    { ...book },
    {
      waitForCompletion: true,
      onProgress: (report) => {
        const r = report as { progress?: number; total?: number };
        onProgress(r.total ? ((r.progress ?? 0) / r.total) * 100 : Number(r.progress ?? 0));
      },
    },
    waitForTransfer as never,
  );
  useBookDataStore.getState().updateBookData(bookKey, bound as never);
  const list = useLibraryStore.getState().library;
  useLibraryStore.getState().setLibrary(list.map((b) => (b.hash === bound.hash ? { ...b, ...bound } : b)));
  return String(bound.bookId);
}
