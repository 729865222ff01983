// Test equipment only: a file adapter over a database's `files` store.
import { idbRequest, runLocalTransaction, type FileRecord, type LibraryBook } from '@/core/db/index.ts';
import { downloadFile } from './download.ts';
import type { TransferFileAdapter } from './types.ts';

export const bookFilePath = (book: LibraryBook) => `books/${book.hash}.${book.format ?? 'epub'}`;
export const coverFilePath = (book: LibraryBook) => `covers/${book.hash}`;

function getFile(name: string, path: string): Promise<FileRecord | undefined> {
  return runLocalTransaction(name, ['files'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('files').get(path) as IDBRequest<FileRecord | undefined>),
  );
}

function putFile(name: string, record: FileRecord): Promise<unknown> {
  return runLocalTransaction(name, ['files'], 'readwrite', (tx) => idbRequest(tx.objectStore('files').put(record)));
}

/** Books live at `books/<hash>.<format>`, covers at `covers/<hash>`; downloads use the book's `url`. */
export function storeFileAdapter(name: string): TransferFileAdapter {
  return {
    async read(book) {
      const record = await getFile(name, bookFilePath(book));
      if (!record) return null;
      const content = record.content instanceof Blob ? record.content : new Blob([record.content]);
      return { file: content, name: `${book.title ?? book.hash}.${book.format ?? 'epub'}` };
    },
    async remove(book) {
      await runLocalTransaction(name, ['files'], 'readwrite', (tx) => {
        tx.objectStore('files').delete(bookFilePath(book));
        tx.objectStore('files').delete(coverFilePath(book));
      });
    },
    async download(book, onlyCover, signal, progress) {
      const url = onlyCover ? book.remoteCoverImageUrl : book.url;
      if (!url) throw new Error('No download address');
      const blob = await downloadFile(url, progress, signal);
      await putFile(name, { path: onlyCover ? coverFilePath(book) : bookFilePath(book), content: blob });
    },
  };
}
