// Library changes asked for by the shelf pages, refused once the profile
// they were meant for is no longer the current one.
import {
  databaseName,
  getCurrentDatabase,
  notifyLocalChange,
  runLocalTransaction,
  saveReadingProgress,
  softDeleteBooksByHash,
  upsertLibraryBooks,
  type LibraryBook,
} from '@/core/db';
import type { SyncEngine } from '@/core/sync';
import { readSyncSummary, type SyncSummary } from './summary.ts';

export const ACCOUNT_CHANGED_MESSAGE = 'The account changed';

export class AppServiceIdentityChangedError extends Error {
  constructor() {
    super(ACCOUNT_CHANGED_MESSAGE);
    this.name = 'AppServiceIdentityChangedError';
  }
}

export type LibraryCommand =
  | { kind: 'initialize'; books: LibraryBook[] }
  | { kind: 'remove'; hashes: string[] }
  | { kind: 'progress'; bookId: string; bookKey: string; fraction: number; location: string | null }
  | { kind: 'protect'; hashes: string[]; converting: string[] }
  | { kind: 'refresh' }
  | { kind: 'retry' };

export interface Protection {
  hashes: string[];
  converting: string[];
}

export async function storeProtection(name: string, protection: Protection): Promise<void> {
  const value = { hashes: [...protection.hashes], converting: [...protection.converting] };
  await runLocalTransaction(name, ['checkpoints'], 'readwrite', (tx) => {
    tx.objectStore('checkpoints').put({ id: 'protection', value });
  });
  // Named, so that the projection does not read the whole shelf for it.
  notifyLocalChange(name, { checkpoints: ['protection'] });
}

type Refresher = Pick<SyncEngine, 'refresh'>;

// The sync engine loads on its first use, outside the page's first chunk.
const loadSync = () => import('@/core/sync');

async function run(name: string, command: LibraryCommand, given: Refresher | undefined): Promise<void> {
  const engine = async () => given ?? (await loadSync()).syncEngine;
  switch (command.kind) {
    case 'initialize':
      return upsertLibraryBooks(name, command.books);
    case 'remove':
      return softDeleteBooksByHash(name, command.hashes);
    case 'progress':
      return saveReadingProgress(name, command.bookId, command.bookKey, command.fraction, command.location);
    case 'protect':
      return storeProtection(name, command);
    case 'refresh':
      return (await engine()).refresh();
    case 'retry':
      await (await loadSync()).retryFailedTasks(name);
      return (await engine()).refresh();
  }
}

export async function applyLibraryCommand(
  profileId: string | null,
  command: LibraryCommand,
  engine?: Refresher,
): Promise<SyncSummary> {
  const name = databaseName(profileId);
  if (name !== getCurrentDatabase()) throw new AppServiceIdentityChangedError();
  await run(name, command, engine);
  return readSyncSummary(name);
}
