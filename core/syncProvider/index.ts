// The sync engine's place in the page: start per API session, guest
// migration, the projection into the stores and the shelf's sync hooks.
export { SyncProvider, useSyncContext, type SyncContextValue } from './SyncProvider.tsx';
export { createSyncRunner, defaultSyncRunner, type SyncRunner, type SyncRunnerDeps } from './runner.ts';
export { updateGuestStatistics, readGuestStatistics, type GuestStatistics, type GuestDailyStat } from './statistics.ts';
export { projectDatabase, type ProjectionSources } from './projection.ts';
export { registerImportStore, type ImportStoreLink, type ImportKey, type ImportProgressPatch } from './imports.ts';
export { useBooksSync, type BooksSync, type BooksSyncOptions } from './useBooksSync.ts';
export { applyLibraryCommand, readSyncSummary, AppServiceIdentityChangedError, type LibraryCommand, type SyncSummary } from '@/core/stores';
