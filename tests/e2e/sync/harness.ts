// Test-only page script: the program's sync engine, transfer runner and
// local-first operations on `window.folivoxSync`, bundled from here for the
// browser tests and never part of dist/.
import { getApiSession } from '@/core/bridge/index.ts';
import {
  getAllEntities,
  getCurrentDatabase,
  idbRequest,
  runLocalTransaction,
  type Checkpoint,
  type EntityStore,
  type LibraryBook,
  type SyncTask,
} from '@/core/db/index.ts';
import * as localFirst from '@/core/localFirst/index.ts';
import { uploadFeedbackLogs } from '@/core/feedback/index.ts';
import { syncEngine } from '@/core/sync/index.ts';
import { configureTransferFiles, enqueueTransfer, installTransfers } from '@/core/transfers/index.ts';
import { bookFilePath, storeFileAdapter } from '@/core/transfers/testing.ts';

/** Starts the page's engine for the shell's API session, wired as the program wires it. */
export async function startEngine(): Promise<void> {
  configureTransferFiles(storeFileAdapter);
  installTransfers(syncEngine);
  syncEngine.start(await getApiSession());
}

export function engineSnapshot() {
  return syncEngine.getSnapshot();
}

export function tasks(): Promise<SyncTask[]> {
  return runLocalTransaction(getCurrentDatabase(), ['tasks'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('tasks').getAll() as IDBRequest<SyncTask[]>),
  );
}

export function checkpoint(id: string): Promise<Checkpoint | undefined> {
  return runLocalTransaction(getCurrentDatabase(), ['checkpoints'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('checkpoints').get(id) as IDBRequest<Checkpoint | undefined>),
  );
}

export function entities(store: EntityStore) {
  return getAllEntities(getCurrentDatabase(), store);
}

/** Keeps a book's bytes (base64) where the local book service would, and queues its upload. */
export async function uploadBook(book: LibraryBook, base64: string): Promise<string> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const name = getCurrentDatabase();
  await runLocalTransaction(name, ['files'], 'readwrite', (tx) =>
    idbRequest(tx.objectStore('files').put({ path: bookFilePath(book), content: new Blob([bytes]) })),
  );
  return enqueueTransfer(name, book, 'file.upload');
}

export { localFirst, uploadFeedbackLogs };
