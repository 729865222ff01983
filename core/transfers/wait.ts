// Waiting for a queued transfer to finish, with its progress.
import {
  getCurrentDatabase,
  databaseName,
  idbRequest,
  runLocalTransaction,
  subscribeLocalChanges,
  type SyncTask,
} from '@/core/db/index.ts';
import { systemClock, type SyncClock } from '@/core/sync/index.ts';
import { readTransferCheckpoint, type TransferCheckpoint } from './checkpoints.ts';
import { addTransferListener } from './progress.ts';
import type { ProgressListener } from './types.ts';

export const WAIT_POLL_MS = 1_000;

export interface WaitOptions {
  clock?: SyncClock;
  currentDatabase?: () => string;
  online?: () => boolean;
}

const browserOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;

function readTask(name: string, id: string): Promise<SyncTask | undefined> {
  return runLocalTransaction(name, ['tasks'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('tasks').get(id) as IDBRequest<SyncTask | undefined>),
  );
}

export async function waitForTransfer(
  name: string,
  taskId: string,
  onProgress?: ProgressListener,
  options: WaitOptions = {},
): Promise<TransferCheckpoint> {
  const clock = options.clock ?? systemClock;
  const currentDatabase = options.currentDatabase ?? getCurrentDatabase;
  const db = databaseName(name);
  const first = await readTransferCheckpoint(db, taskId);
  if (first?.complete) return first;
  if (!(options.online ?? browserOnline)()) throw new Error('已保存下载任务，请联网后重试打开');

  return new Promise<TransferCheckpoint>((resolve, reject) => {
    let settled = false;
    let checking = false;
    let again = false;
    const cleanups: Array<() => void> = [];
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      for (const cleanup of cleanups) cleanup();
      outcome();
    };
    const check = async () => {
      if (settled) return;
      if (checking) {
        again = true;
        return;
      }
      checking = true;
      try {
        do {
          again = false;
          if (databaseName(currentDatabase()) !== db) throw new Error('The account changed');
          const checkpoint = await readTransferCheckpoint(db, taskId);
          if (checkpoint?.complete) return settle(() => resolve(checkpoint));
          const task = await readTask(db, taskId);
          if (!task) throw new Error('文件任务已取消');
          if (task.status === 'failed' || task.status === 'confirmation') {
            // The code tells callers why, e.g. that the account must sign in again.
            throw Object.assign(new Error(task.error || '文件传输未完成'), task.errorCode ? { code: task.errorCode } : {});
          }
        } while (again && !settled);
      } catch (error) {
        settle(() => reject(error));
      } finally {
        checking = false;
      }
    };
    if (onProgress) cleanups.push(addTransferListener(db, taskId, onProgress));
    cleanups.push(subscribeLocalChanges((changed) => changed === db && void check()));
    const timer = clock.setInterval(() => void check(), WAIT_POLL_MS);
    cleanups.push(() => clock.clearInterval(timer));
    void check();
  });
}
