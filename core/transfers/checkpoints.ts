// The `transfer:<task id>` checkpoint: where an upload stands, and the end of
// a finished transfer.
import { idbRequest, notifyLocalChange, runLocalTransaction, type Checkpoint } from '@/core/db/index.ts';

export interface TransferCheckpoint {
  complete?: boolean;
  stage?: 'direct' | 'chunks' | 'bind';
  uploadId?: string;
  md5?: string;
  fileId?: string;
  downloadedAt?: number;
  /** The chapter map of a text book converted as it arrived. */
  txtChapterMap?: unknown;
}

export const transferKey = (taskId: string) => `transfer:${taskId}`;

export async function readTransferCheckpoint(name: string, taskId: string): Promise<TransferCheckpoint | undefined> {
  const stored = await runLocalTransaction(name, ['checkpoints'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('checkpoints').get(transferKey(taskId)) as IDBRequest<Checkpoint | undefined>),
  );
  const value = stored?.value;
  return value && typeof value === 'object' ? (value as TransferCheckpoint) : undefined;
}

export async function writeTransferCheckpoint(name: string, taskId: string, value: TransferCheckpoint): Promise<void> {
  await runLocalTransaction(name, ['checkpoints'], 'readwrite', (tx) =>
    idbRequest(tx.objectStore('checkpoints').put({ id: transferKey(taskId), value })),
  );
  notifyLocalChange(name, { checkpoints: [transferKey(taskId)] });
}
