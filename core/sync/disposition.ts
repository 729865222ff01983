// What becomes of a task whose send failed, and when it may go again.
import type { SyncTask } from '../db/index.ts';
import type { SyncError, TaskFailure } from './types.ts';

const MAX_BACKOFF_MS = 300_000;
const MAX_DOWNLOAD_ATTEMPTS = 3;

export function failureDisposition(task: SyncTask, failure: SyncError): TaskFailure['status'] {
  if (!failure.uncertain) {
    if (task.operation === 'progress' && failure.code === '230005') return 'discarded';
    const body = task.request?.body;
    // The service no longer knows the one book: the deletion stands.
    if (task.operation === 'book.delete' && failure.code === '210002' && Array.isArray(body) && body.length === 1) {
      return 'discarded';
    }
  }
  if (task.ambiguous && failure.uncertain) return 'confirmation';
  if (failure.retryable && !(task.operation === 'file.download' && task.attempts >= MAX_DOWNLOAD_ATTEMPTS)) {
    return 'retry';
  }
  return 'failed';
}

/** 2 s, 4 s, 8 s … up to 300 s by the attempts before this failure, each shortened by up to a fifth. */
export function backoffDelay(attempts: number, random: number): number {
  const base = Math.min(MAX_BACKOFF_MS, 1_000 * 2 ** Math.min(attempts + 1, 9));
  return base * (0.8 + 0.2 * random);
}
