// Reading a store's book: it is added to the shelf, then its record is asked
// for until the service has converted it (1) or given up (4).
import { getCurrentDatabase, upsertLibraryBooks } from '@/core/db';
import { serverBookToLocal, type ServerShelfBook } from '@/core/sync';
import type { StoreBook } from './types.ts';

export const POLL_MS = 5_000;

export type PollOutcome = 'ready' | 'failed' | 'waiting';

export function outcomeOf(record: Record<string, unknown> | null): PollOutcome {
  const status = Number(record?.status);
  if (status === 1) return 'ready';
  if (status === 4) return 'failed';
  return 'waiting';
}

/** Keeps the service's record as a shelf book with its id. */
export async function storeShelfBook(bookId: string, record: Record<string, unknown>, item: StoreBook): Promise<void> {
  const book = serverBookToLocal({ ...record, bookId } as ServerShelfBook, { title: item.title, author: item.author ?? '' });
  await upsertLibraryBooks(getCurrentDatabase(), [book]);
}
