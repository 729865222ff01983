// Progress reports: speed, the listeners of running transfers, and the
// mapping of several files onto one bar.
import { databaseName } from '@/core/db/index.ts';
import type { ProgressListener, TransferProgress } from './types.ts';

/** Bytes per second since `startedAt` (a `performance.now()` time). */
export function speedSince(startedAt: number, bytes: number, now = performance.now()): number {
  const seconds = (now - startedAt) / 1000;
  return seconds > 0 ? Math.round(bytes / seconds) : 0;
}

// Several readers may wait for the same download; each hears every report.
const listeners = new Map<string, Set<ProgressListener>>();
const keyOf = (name: string, taskId: string) => `${databaseName(name)}:${taskId}`;

export function addTransferListener(name: string, taskId: string, listener: ProgressListener): () => void {
  const key = keyOf(name, taskId);
  const set = listeners.get(key) ?? new Set();
  set.add(listener);
  listeners.set(key, set);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(key) === set) listeners.delete(key);
  };
}

export function reportTransferProgress(name: string, taskId: string, report: TransferProgress): void {
  for (const listener of [...(listeners.get(keyOf(name, taskId)) ?? [])]) {
    try {
      listener(report);
    } catch (error) {
      console.error('Transfer progress listener failed:', error);
    }
  }
}

/** n files on one bar of 100: a file's fraction f counts as (finished + f) / n. */
export function createMultiFileProgress(count: number, onProgress: ProgressListener) {
  let finished = 0;
  const total = Math.max(1, count);
  return {
    file(fraction: number): void {
      const f = Math.min(1, Math.max(0, fraction));
      onProgress({ progress: ((finished + f) / total) * 100, total: 100 });
    },
    finishFile(): void {
      finished = Math.min(total, finished + 1);
    },
  };
}
