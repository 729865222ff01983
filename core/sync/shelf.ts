import type { LibraryBook, SyncTask, LocalEntity } from '../db/index.ts';

export interface ServerShelfBook {
  bookId?: string;
  [key: string]: unknown;
}

export async function applyShelfBooks(
  _name: string,
  _books: ServerShelfBook[],
  _cursor?: string,
  _full = false,
): Promise<void> {
  throw new Error('not built');
}
export function serverBookToLocal(_record: ServerShelfBook, _local: Partial<LibraryBook> = {}): LibraryBook {
  throw new Error('not built');
}
export function parseSyncCursor(_value: unknown): bigint {
  throw new Error('not built');
}
export function isResurrectCandidate(_entity: LocalEntity, _tasks: SyncTask[]): boolean {
  throw new Error('not built');
}
