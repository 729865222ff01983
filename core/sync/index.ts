// The sync engine: the outbox sent through the authenticated fetch, and the
// pull that merges the service's state without touching dirty fields.
export { SyncError, systemClock, type SyncRequest, type SyncApi, type TransferHook, type SyncSnapshot, type SyncClock } from './types.ts';
export type { SyncTransport, TaskFailure } from './types.ts';
export { syncTransport } from './transport.ts';
export { claimNextTask, markTaskSent, completeTask, retryFailedTasks } from './outbox.ts';
export { syncEngine, createSyncEngine, type SyncEngine, type SyncEngineOptions } from './engine.ts';
export { createSyncPull, type SyncPull } from './pull.ts';
export { applyShelfBooks, serverBookToLocal, parseSyncCursor, isResurrectCandidate, type ServerShelfBook } from './shelf.ts';
export { PULL_MESSAGES } from './pull.ts';
export { cursorText, serviceTime, tasksOfBook, INVALID_CURSOR_MESSAGE, MISSING_BOOK_IDENTITY_MESSAGE, REMOTE_BOOK_DELETED_MESSAGE } from './shelf.ts';
export { mergeEntities, REMOTE_ENTITY_DELETED_MESSAGE, type CursorRecord } from './merge.ts';
