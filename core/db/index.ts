// The page's local database: one IndexedDB database per profile.
export {
  openProfileDatabase,
  runLocalTransaction,
  waitLocalTransactions,
  markDatabasesClearing,
  deleteProfileDatabase,
  idbRequest,
  subscribeLocalChanges,
  notifyLocalChange,
  changeRecorder,
  type LocalChanges,
  type LocalChangeListener,
  getCurrentDatabase,
  announceProfileSwitch,
  databaseName,
  ABORTED_MESSAGE,
} from './connection.ts';
export { getEntity, getAllEntities, putEntity, putEntityRecord, storesToWrite, listStoreValues } from './entities.ts';
export { applyLocalMutations } from './mutations.ts';
export {
  readCountedMarks,
  readAllCountedMarks,
  type NoteCount,
  type CountedMark,
} from './noteCounts.ts';
export {
  bookLocalId,
  cleanAuthorName,
  upsertLibraryBooks,
  deletedBookWithHash,
  booksWithHash,
  bookMetadataRequest,
  setBookCoverRecord,
  setBookCoverRecords,
  saveReadingProgress,
  updateBooksWithOperation,
  softDeleteBooksByHash,
  listLibraryBooks,
  readLibrarySources,
  shelfBooks,
  shelfBookOf,
  noteBookId,
  localGroupIds,
  LIBRARY_SOURCE_STORES,
  type LibrarySources,
  type ShelfContext,
  BOOK_NOT_FOUND_MESSAGE,
} from './books.ts';
export { saveSettingsRecords, loadSettingsRecords, saveBookConfigRecord, loadBookConfigRecord, isSyncedSettingKey, bookType } from './settings.ts';
export { bookmarkSyncRecord, bookmarkFromSyncRecord, type BookmarkSyncRecord } from './bookmarks.ts';
export { isSampleBook } from './samples.ts';
export {
  readStoredCoverImage,
  storeCoverImage,
  coverEvictions,
  COVER_STORE_MAX_BYTES,
  COVER_STORE_MAX_RECORDS,
  type StoredCoverImage,
} from './coverImages.ts';
export {
  DB_VERSION,
  GUEST_DATABASE,
  STORES,
  INDEXES,
  type StoreName,
  type EntityStore,
  type LocalEntity,
  type SyncTask,
  type TaskRequest,
  type TaskStatus,
  type Checkpoint,
  type FileRecord,
  type Mutation,
  type LibraryBook,
  type ShelfBook,
  type ReadingPosition,
  type BookNote,
  type BookGroup,
} from './schema.ts';
