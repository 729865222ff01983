// The sync bookkeeping the interface reads: the last error and the last
// complete round.
import { idbRequest, notifyLocalChange, runLocalTransaction } from '../db/index.ts';

export interface StoredSyncError {
  code: string;
  message: string;
  retryable: boolean;
}

export async function recordSyncError(name: string, error: StoredSyncError): Promise<void> {
  await runLocalTransaction(name, ['checkpoints'], 'readwrite', (tx) => {
    tx.objectStore('checkpoints').put({ id: 'syncError', value: error });
  });
  notifyLocalChange(name);
}

export async function recordPullSucceeded(name: string, now: number): Promise<void> {
  await runLocalTransaction(name, ['checkpoints', 'tasks'], 'readwrite', async (tx) => {
    const checkpoints = tx.objectStore('checkpoints');
    checkpoints.put({ id: 'syncError', value: null });
    if ((await idbRequest(tx.objectStore('tasks').count())) === 0) {
      checkpoints.put({ id: 'lastCompletedSyncAt', value: now });
    }
  });
  notifyLocalChange(name);
}

const CONVERTING_STATUSES = new Set([2, 3, 5]);

/** True while the service still converts a book of the shelf. */
export async function anyBookConverting(name: string): Promise<boolean> {
  const books = await runLocalTransaction(name, ['books'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('books').getAll()) as Promise<Array<{ value?: Record<string, unknown>; deleted?: boolean }>>,
  );
  return books.some(
    (b) => !b.deleted && (!!b.value?.needTransform || CONVERTING_STATUSES.has(Number(b.value?.status))),
  );
}
