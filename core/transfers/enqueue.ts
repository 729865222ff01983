// Queuing a transfer of one book; a task already queued for it is reused.
import {
  applyLocalMutations,
  bookLocalId,
  databaseName,
  GUEST_DATABASE,
  idbRequest,
  notifyLocalChange,
  runLocalTransaction,
  upsertLibraryBooks,
  type LibraryBook,
  type SyncTask,
} from '@/core/db/index.ts';

export type TransferOperation = 'file.upload' | 'file.download' | 'file.cleanup';

export const METADATA_PATH = '/api/bookshelves/books/metadata';

async function findTask(name: string, entity: string, operation: string): Promise<SyncTask | undefined> {
  const tasks = await runLocalTransaction(name, ['tasks'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('tasks').getAll() as IDBRequest<SyncTask[]>),
  );
  return tasks.find((t) => t.entity === entity && t.operation === operation);
}

// A failed or waiting task starts again at once with the new payload.
async function restartTask(name: string, id: string, book: LibraryBook, onlyCover: boolean): Promise<boolean> {
  const restarted = await runLocalTransaction(name, ['tasks'], 'readwrite', async (tx) => {
    const store = tx.objectStore('tasks');
    const task = (await idbRequest(store.get(id))) as SyncTask | undefined;
    if (!task || (task.status !== 'failed' && task.status !== 'retry')) return false;
    const { error: _error, errorCode: _code, ...rest } = task;
    store.put({ ...rest, status: 'pending', due: 0, attempts: 0, payload: { ...task.payload, book, onlyCover } });
    return true;
  });
  if (restarted) notifyLocalChange(name);
  return restarted;
}

export async function enqueueTransfer(
  name: string,
  book: LibraryBook,
  operation: TransferOperation,
  onlyCover = false,
): Promise<string> {
  // The id is settled here so that the task lands on the entity just written.
  if (!book.bookId) book = { ...book, bookId: crypto.randomUUID() };
  await upsertLibraryBooks(name, [book]);
  const entity = bookLocalId(book);
  // The guest's files go up only for the service to convert them.
  if (databaseName(name) === GUEST_DATABASE && operation === 'file.upload' && !book.sourceBookId) {
    await applyLocalMutations(name, [
      {
        store: 'books',
        id: entity,
        patch: {},
        operation: 'book.metadata',
        payload: { guestConversion: true, bookId: book.bookId },
        ambiguous: true,
        request: {
          method: 'POST',
          path: METADATA_PATH,
          body: [{ bookId: book.bookId, sourceFileMd5: book.hash, title: book.title, author: book.author }],
        },
      },
    ]);
  }
  const existing = await findTask(name, entity, operation);
  if (existing) {
    await restartTask(name, existing.id, book, onlyCover);
    return existing.id;
  }
  await applyLocalMutations(name, [{ store: 'books', id: entity, patch: {}, operation, payload: { book, onlyCover } }]);
  const queued = await findTask(name, entity, operation);
  if (!queued) throw new Error('Transfer could not be saved');
  return queued.id;
}
