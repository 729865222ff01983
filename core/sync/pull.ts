import type { ApiSession } from '../bridge/index.ts';
import type { EntityStore, LocalEntity } from '../db/index.ts';
import type { SyncApi } from './types.ts';

export interface SyncPull {
  pullShelf(session: ApiSession): Promise<void>;
  pullGlobals(session: ApiSession): Promise<void>;
  pullMarks(session: ApiSession, bookId: string, format: string): Promise<void>;
  merge(
    session: ApiSession,
    store: EntityStore,
    entities: LocalEntity[],
    cursor?: { id: string; value: unknown },
  ): Promise<void>;
}

export function createSyncPull(_api: SyncApi): SyncPull {
  throw new Error('not built');
}
