// The sync state of one profile database, as the shelf pages show it.
import {
  databaseName,
  GUEST_DATABASE,
  idbRequest,
  listLibraryBooks,
  runLocalTransaction,
  type Checkpoint,
  type LocalEntity,
  type ReadingPosition,
  type ShelfBook,
  type SyncTask,
} from '@/core/db';

export interface SyncSummaryError {
  code: string;
  message: string;
  retryable: boolean;
}

export interface SyncSummary {
  initialized: boolean;
  profileId: string;
  accountId: string | null;
  generation: number;
  revision: number;
  books: ShelfBook[];
  positions: Record<string, ReadingPosition>;
  cleanup: Record<string, never>;
  pendingCount: number;
  lastSyncedAt: number | null;
  error: SyncSummaryError | null;
}

let revision = 0;

function storedError(value: unknown): SyncSummaryError | null {
  if (!value || typeof value !== 'object') return null;
  const { code, message, retryable } = value as Record<string, unknown>;
  return { code: String(code ?? ''), message: String(message ?? ''), retryable: retryable !== false };
}

export async function readSyncSummary(name: string | null): Promise<SyncSummary> {
  const db = databaseName(name);
  const [books, reads] = await Promise.all([
    listLibraryBooks(db),
    runLocalTransaction(db, ['positions', 'tasks', 'checkpoints'], 'readonly', (tx) => {
      const checkpoints = tx.objectStore('checkpoints');
      return Promise.all([
        idbRequest(tx.objectStore('positions').getAll()) as Promise<LocalEntity<ReadingPosition>[]>,
        idbRequest(tx.objectStore('tasks').getAll()) as Promise<SyncTask[]>,
        idbRequest(checkpoints.get('lastSyncedAt')) as Promise<Checkpoint | undefined>,
        idbRequest(checkpoints.get('syncError')) as Promise<Checkpoint | undefined>,
      ]);
    }),
  ]);
  const [positions, tasks, synced, syncError] = reads;
  const byKey: Record<string, ReadingPosition> = {};
  for (const entity of positions) byKey[entity.value.bookKey || entity.id] = entity.value;
  const failing = tasks.find((task) => task.error);
  const lastSyncedAt = typeof synced?.value === 'number' ? synced.value : null;
  const guest = db === GUEST_DATABASE;
  revision += 1;
  return {
    initialized: guest || lastSyncedAt !== null,
    profileId: db,
    accountId: guest ? null : db,
    generation: 0,
    revision,
    books,
    positions: byKey,
    cleanup: {},
    pendingCount: tasks.length,
    lastSyncedAt,
    error: failing
      ? { code: 'SYNC_TASK', message: String(failing.error), retryable: failing.status !== 'confirmation' }
      : storedError(syncError?.value),
  };
}
