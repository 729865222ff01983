// Service operations answered from the profile database: each writes locally,
// queues its change for the sync engine and answers the service's envelope.
export { ok, pathId, localId, INVALID_PATH_ID_MESSAGE, type Answer } from './answer.ts';
export {
  renameShelfBook,
  deleteShelfBooks,
  deleteShelfBook,
  pinShelfBooks,
  moveBooksToGroup,
  selectBookCover,
  uploadCustomCover,
  saveShelfBooksMetadata,
  saveShelfProgress,
  listShelfBooks,
  type PinItem,
} from './books.ts';
export { listBookGroups, createBookGroup, renameBookGroup, deleteBookGroups, pinBookGroups, type GroupItem } from './groups.ts';
export {
  createNote,
  combineNotes,
  editNote,
  deleteNote,
  listBookNotes,
  saveBookmarkRecords,
  type NoteInput,
  type ServiceNote,
} from './notes.ts';
export { listUserConfigs, pushUserConfigs, saveBookCustomizations, listBookCustomizations, type ConfigEntry } from './settings.ts';
export { listNotebooks, type Notebook } from './notebooks.ts';
