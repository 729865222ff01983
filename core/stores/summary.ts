// The sync state of one profile database, as the shelf pages show it.
import {
  databaseName,
  GUEST_DATABASE,
  idbRequest,
  LIBRARY_SOURCE_STORES,
  readLibrarySources,
  runLocalTransaction,
  shelfBooks,
  type BookGroup,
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

export interface LibrarySnapshot {
  summary: SyncSummary;
  /** Every group record, deleted ones included. */
  groups: LocalEntity<BookGroup>[];
}

// One transaction over every store the summary and the shelf need, so each is
// read once and all agree with each other.
export async function readLibrarySnapshot(name: string | null): Promise<LibrarySnapshot> {
  const db = databaseName(name);
  const { sources, tasks, synced, syncError } = await runLocalTransaction(
    db,
    [...LIBRARY_SOURCE_STORES, 'tasks', 'checkpoints'],
    'readonly',
    async (tx) => {
      const checkpoints = tx.objectStore('checkpoints');
      const [sources, tasks, synced, syncError] = await Promise.all([
        readLibrarySources(tx),
        idbRequest(tx.objectStore('tasks').getAll()) as Promise<SyncTask[]>,
        idbRequest(checkpoints.get('lastSyncedAt')) as Promise<Checkpoint | undefined>,
        idbRequest(checkpoints.get('syncError')) as Promise<Checkpoint | undefined>,
      ]);
      return { sources, tasks, synced, syncError };
    },
  );
  const byKey: Record<string, ReadingPosition> = {};
  for (const entity of sources.positions) byKey[entity.value.bookKey || entity.id] = entity.value;
  const failing = tasks.find((task) => task.error);
  const lastSyncedAt = typeof synced?.value === 'number' ? synced.value : null;
  const guest = db === GUEST_DATABASE;
  revision += 1;
  const summary: SyncSummary = {
    initialized: guest || lastSyncedAt !== null,
    profileId: db,
    accountId: guest ? null : db,
    generation: 0,
    revision,
    books: shelfBooks(sources),
    positions: byKey,
    cleanup: {},
    pendingCount: tasks.length,
    lastSyncedAt,
    error: failing
      ? { code: 'SYNC_TASK', message: String(failing.error), retryable: failing.status !== 'confirmation' }
      : storedError(syncError?.value),
  };
  return { summary, groups: sources.groups };
}

export async function readSyncSummary(name: string | null): Promise<SyncSummary> {
  return (await readLibrarySnapshot(name)).summary;
}
