// Every action the shelf offers on its items, in one object that the library
// page hands to its cards, bars and dialogs. Each call reads the page's
// current dependencies, so a holder of the object never acts on stale ones.
import type { ShelfBook } from '@/core/db';
import { useLibraryStore, type ShelfGroup } from '@/core/stores';
import { useShelfDialogStore } from '../components/dialogStore.ts';
import {
  deleteShelfItems,
  makeAvailable,
  downloadShelfBook,
  moveToGroup,
  planDelete,
  renameBook,
  saveGroupName,
  setPinned,
  type DeleteRequest,
  type ShelfActionDeps,
} from './actions.ts';
import { saveBookCover, type CoverChoice } from './cover.ts';
import { currentShelfCopy, isGroupItem, type ShelfItem } from './items.ts';
import { uploadShelfBook, type UploadEnv } from './upload.ts';

export type ShelfDialogKind = 'rename' | 'cover' | 'group';

export interface ShelfActions {
  handleBookUpload(book: ShelfBook): Promise<boolean>;
  /** Fetches the book's file; `isCurrent` tells whether the caller still wants it. */
  handleBookDownload(book: ShelfBook, isCurrent?: () => boolean): Promise<boolean>;
  /** True at once for a book that is local already, else after its download. */
  handleBookMakeAvailable(book: ShelfBook, isCurrent?: () => boolean): Promise<boolean>;
  /** Deletes the book and its family, without asking. */
  handleBookDelete(book: ShelfBook): Promise<boolean>;
  handleBookDeleteWithConfirm(book: ShelfBook): Promise<void>;
  /** Deletes books (with their families) and groups, without asking. */
  handleBatchBookDelete(request: DeleteRequest): Promise<boolean>;
  handleBatchBookDeleteWithConfirm(books: readonly ShelfBook[], groups: readonly ShelfGroup[]): Promise<void>;
  handleGroupDeleteWithConfirm(group: ShelfGroup): Promise<void>;
  handleBookRename(book: ShelfBook, title: string): Promise<boolean>;
  /** Moves the books into the group; an empty id takes them out of any. */
  handleBookGroup(books: readonly ShelfBook[], groupId: string): Promise<boolean>;
  handleBookCoverUpdate(book: ShelfBook, choice: CoverChoice, currentUrl: string): Promise<boolean>;
  /** Creates a group (no id) or renames one. */
  handleGroupNameSave(groupId: string | null, name: string): Promise<ShelfGroup | null>;
  /** Toggles the item's pin. */
  handleBookPin(item: ShelfItem): Promise<boolean>;
  /** Pins or unpins the items; the first in the list ends up first. */
  handleBatchBookPin(items: readonly ShelfItem[], pinned: boolean): Promise<boolean>;
  /** "group" moves books into a category; "rename" of a category names it anew. */
  openDialog(kind: ShelfDialogKind, item: ShelfItem | readonly ShelfBook[]): void;
}

export interface ShelfActionContext {
  deps: ShelfActionDeps;
  env: UploadEnv;
}

function openDialog(kind: ShelfDialogKind, item: ShelfItem | readonly ShelfBook[]): void {
  const { open } = useShelfDialogStore.getState();
  const books = Array.isArray(item) ? [...(item as readonly ShelfBook[])] : isGroupItem(item as ShelfItem) ? [] : [item as ShelfBook];
  if (kind === 'rename') {
    if (!Array.isArray(item) && isGroupItem(item as ShelfItem)) open({ kind: 'groupName', group: item as ShelfGroup });
    else if (books[0]) open({ kind: 'rename', book: books[0] });
  } else if (kind === 'group') {
    if (books.length > 0) open({ kind: 'move', books });
  } else if (books.length === 1 && books[0]!.bookId) {
    open({ kind: 'cover', book: books[0]! });
  }
}

const confirmDelete = async (...args: Parameters<typeof planDelete>) =>
  useShelfDialogStore.getState().open({ kind: 'delete', ...(await planDelete(...args)) });

// A dialog may have been open while a pull changed the book.
const current = (book: ShelfBook) => currentShelfCopy(useLibraryStore.getState().library, book);

export function createShelfActions(latest: () => ShelfActionContext): ShelfActions {
  const deps = () => latest().deps;
  return {
    handleBookUpload: (book) => uploadShelfBook(deps(), book, latest().env),
    handleBookDownload: (book, isCurrent) => downloadShelfBook(deps(), book, isCurrent),
    handleBookMakeAvailable: (book, isCurrent) => makeAvailable(deps(), book, isCurrent),
    handleBookDelete: (book) => deleteShelfItems(deps(), { books: [book], groups: [] }),
    handleBookDeleteWithConfirm: (book) => confirmDelete('book', [book], []),
    handleBatchBookDelete: (request) => deleteShelfItems(deps(), request),
    handleBatchBookDeleteWithConfirm: (books, groups) => confirmDelete('batch', books, groups),
    handleGroupDeleteWithConfirm: (group) => confirmDelete('group', [], [group]),
    handleBookRename: (book, title) => renameBook(deps(), current(book), title),
    handleBookGroup: (books, groupId) => moveToGroup(deps(), books.map(current), groupId),
    handleBookCoverUpdate: (book, choice, currentUrl) => saveBookCover(current(book), choice, currentUrl),
    handleGroupNameSave: (groupId, name) => saveGroupName(groupId, name),
    handleBookPin: (item) => setPinned([item], !item.pinned),
    handleBatchBookPin: (items, pinned) => setPinned(items, pinned),
    openDialog,
  };
}
