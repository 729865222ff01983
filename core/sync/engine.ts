import type { ApiSession } from '../bridge/index.ts';
import type { SyncApi, SyncClock, SyncSnapshot, TransferHook } from './types.ts';

export interface SyncEngine extends SyncApi {
  start(session: ApiSession, autoTick?: boolean): void;
  stop(): void;
  refresh(): Promise<void>;
  tick(): Promise<void>;
  openBook(bookId: string, format: string): () => void;
  retry(): Promise<void>;
  requireAuth(session: ApiSession): Promise<void>;
  getSnapshot(): SyncSnapshot;
  subscribe(listener: () => void): () => void;
  transfer: TransferHook | null;
}

export function createSyncEngine(_options: { clock?: SyncClock } = {}): SyncEngine {
  throw new Error('not built');
}

export const syncEngine: SyncEngine = undefined as unknown as SyncEngine;
