// The library and settings stores, and the guarded library commands and sync
// summary the shelf pages read.
export { useLibraryStore, type LibraryState, type PendingTransformBook, type ShelfGroup, type IdentityGuard } from './library.ts';
export { useBookGroupStore, type BookGroupState } from './groups.ts';
export { useVoiceStore, listCloneVoices, pendingSaveCount, type CloneVoice, type VoiceState } from './voices.ts';
export { createCloneTask, getCloneDemos, createCloneVoice, updateCloneVoice, deleteCloneVoice, type CloneDemos, type NewCloneVoice } from './cloneApi.ts';
export { useSettingsStore, type SettingsState } from './settings.ts';
export { readLibrarySnapshot, readSyncSummary, type LibrarySnapshot, type SyncSummary, type SyncSummaryError } from './summary.ts';
export {
  applyLibraryCommand,
  storeProtection,
  AppServiceIdentityChangedError,
  ACCOUNT_CHANGED_MESSAGE,
  type LibraryCommand,
  type Protection,
} from './commands.ts';
export type { LocalBookService, LocalBookServiceEnv, Settings } from './service.ts';
export {
  useImportStore,
  isBookConverting,
  isServerConvertedFormat,
  needsServerConversion,
  isConversionFailed,
  isBookVisible,
  isBookOpenable,
  bookFormatLabel,
  type ImportState,
  type ImportingBook,
  type ImportingStatus,
  type ImportResult,
  type ImportStatus,
} from './imports.ts';
