// Helpers shared by the database tests.
import { idbRequest, runLocalTransaction } from './connection.ts';
import { softDeleteBooksByHash, saveReadingProgress, upsertLibraryBooks } from './books.ts';
import { putEntityRecord, storesToWrite } from './entities.ts';
import { applyLocalMutations } from './mutations.ts';
import { saveBookConfigRecord, saveSettingsRecords } from './settings.ts';
import type { BookNote, Checkpoint, LibraryBook, LocalEntity, Mutation, StoreName, SyncTask } from './schema.ts';

let counter = 0;
// Connections and the clearing guard live for the module's life: each test
// takes a database of its own.
export function freshName(prefix = 'user'): string {
  counter += 1;
  return `${prefix}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

export function readAll<T>(name: string, store: StoreName): Promise<T[]> {
  return runLocalTransaction(name, [store], 'readonly', (tx) => idbRequest(tx.objectStore(store).getAll()) as Promise<T[]>);
}

export function readOne<T>(name: string, store: StoreName, id: string): Promise<T | undefined> {
  return runLocalTransaction(name, [store], 'readonly', (tx) => idbRequest(tx.objectStore(store).get(id)) as Promise<T | undefined>);
}

// Marks are stored with their counted keys, as every writer of marks stores them.
export function seed(name: string, store: StoreName, records: readonly object[]): Promise<void> {
  return runLocalTransaction(name, store === 'marks' ? storesToWrite(store) : [store], 'readwrite', (tx) => {
    for (const r of records) {
      if (store === 'marks') putEntityRecord(tx, store, r as LocalEntity);
      else tx.objectStore(store).put(r);
    }
  });
}

export const tasksOf = (name: string) => readAll<SyncTask>(name, 'tasks');
export const checkpointOf = (name: string, id: string) => readOne<Checkpoint>(name, 'checkpoints', id);

export function task(fields: Partial<SyncTask> & Pick<SyncTask, 'id' | 'entity' | 'operation'>): SyncTask {
  return {
    store: 'books',
    payload: {},
    version: 1,
    status: 'pending',
    attempts: 0,
    due: 0,
    createdAt: 0,
    fields: [],
    ...fields,
  };
}

const stored = (id: string, value: object, extra: Partial<LocalEntity> = {}): LocalEntity => ({
  id,
  value: value as Record<string, unknown>,
  dirty: {},
  deleted: false,
  ...extra,
});

export const PROFILE_BOOKS: Record<string, LibraryBook> = {
  read: { bookId: 'b1', hash: 'h1', title: 'Read', format: 'EPUB', createdAt: 1 },
  grouped: { bookId: 'b2', hash: 'h2', title: 'Grouped', format: 'PDF', groupId: 'g-remote', createdAt: 2 },
  converted: { bookId: 'd1', hash: 'h3', sourceBookId: 'b1', format: 'EPUB', createdAt: 3 },
  text: { bookId: 'b4', hash: 'h4', format: 'EPUB', sourceFileType: 'txt', createdAt: 4 },
  removed: { bookId: 'b5', hash: 'h5', title: 'Removed', format: 'EPUB', createdAt: 5 },
  copy: { bookId: 'b6', hash: 'h1', title: 'Second copy', format: 'EPUB', createdAt: 6 },
  unnamed: { hash: 'h7', localId: 'book:h7', format: 'EPUB' },
};

/** An account profile written through the write paths the page uses, plus records they never write. */
export async function fillProfile(name: string): Promise<void> {
  const { read, text, removed } = PROFILE_BOOKS;
  await applyLocalMutations(name, [{ store: 'groups', id: 'group:g1', patch: { groupId: 'g1', name: 'One' }, operation: 'group.create' }]);
  await upsertLibraryBooks(name, Object.values(PROFILE_BOOKS));
  await softDeleteBooksByHash(name, [removed!.hash]);
  await applyLocalMutations(name, [{ store: 'books', id: 'book:b6', patch: { deletedAt: 9 }, deleted: true }]);
  const note = (id: string, fields: Partial<BookNote>): Mutation => ({
    store: 'marks',
    id: `mark:${id}`,
    patch: { id, type: 'annotation', cfi: `epubcfi(/6/${id.length})`, createdAt: 1, ...fields },
    operation: 'mark.create',
    request: { method: 'POST', path: '/api/notes', body: { id } },
  });
  await applyLocalMutations(name, [
    note('n1', { bookId: 'b1', bookType: 'epub', note: 'why' }),
    note('n2', { bookId: 'b1', bookType: 'pdf' }),
    note('n3', { bookId: 'b1' }),
    note('n4', { bookId: 'b2', type: 'bookmark', bookType: 'pdf' }),
    note('n5', { bookId: 'b4', bookType: 'txt' }),
    note('n6', {}),
  ]);
  await applyLocalMutations(name, [{ store: 'marks', id: 'mark:n3', patch: { deletedAt: 3 }, deleted: true }]);
  await saveReadingProgress(name, 'b1', 'b1', 0.25, 'epubcfi(/6/4)');
  await saveReadingProgress(name, 'b1', 'h3', 0.5, 'epubcfi(/6/8)');
  await saveReadingProgress(name, 'b2', 'b2', 0.75, null);
  await saveBookConfigRecord(name, read!, { viewSettings: { zoom: 2 }, fraction: 0.9 });
  await saveBookConfigRecord(name, text!, { searchConfig: { scope: 'book' } });
  await saveSettingsRecords(name, { version: 1, globalViewSettings: { fontSize: 16 } });
  await seed(name, 'positions', [
    stored('remote:b1', { bookId: 'b1', bookKey: 'remote:b1', fraction: 0.1, location: null, lastReadAt: 1 }),
    stored('orphan', { fraction: 0.3 }),
  ]);
  await seed(name, 'marks', [stored('mark:loose', { id: 'loose', type: 'annotation', bookId: 7 })]);
  await seed(name, 'groups', [stored('group:g-remote', { groupId: 'g-remote', name: 'Remote' }, { remoteId: 'g-remote' })]);
  await seed(name, 'tasks', [
    task({ id: 'failed-rename', entity: 'book:b2', operation: 'book.rename', status: 'failed', createdAt: 0, error: 'no' }),
    task({ id: 'running-pin', entity: 'book:h7', operation: 'book.pin', status: 'running', owner: 'x', leaseUntil: 1e15 }),
  ]);
  await seed(name, 'checkpoints', [{ id: 'lastSyncedAt', value: 42 }]);
  await seed(name, 'cursors', [{ id: 'shelf', value: 'c1' }]);
  await seed(name, 'files', [{ path: 'Books/h1/cover.png', content: new Blob(['png']) }]);
  await seed(name, 'chatRecords', [{ bookId: 'b1', content: [{ role: 'user' }] }]);
  await seed(name, 'bookTranslation', [{ hash: 'h1', books: [], translations: {} }]);
  await seed(name, 'coverImages', [{ url: 'https://covers.invalid/1', blob: 'x' }]);
}
