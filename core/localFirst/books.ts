// Shelf book operations: written locally, sent later by the sync engine.
import {
  BOOK_NOT_FOUND_MESSAGE,
  applyLocalMutations,
  getAllEntities,
  getCurrentDatabase,
  listLibraryBooks,
  saveReadingProgress,
  updateBooksWithOperation,
  upsertLibraryBooks,
  type LibraryBook,
  type Mutation,
  type ShelfBook,
} from '../db/index.ts';
import { ok, type Answer } from './answer.ts';



const SHELF = '/api/bookshelves/books';
type Empty = Record<string, never>;

export interface PinItem {
  bookId: string;
  pinned: boolean;
  pinTime?: number;
  [key: string]: unknown;
}

const items = <T>(input: T | readonly T[]): T[] => (Array.isArray(input) ? [...input] : [input as T]);

export async function renameShelfBook(bookId: string, name: string): Promise<Answer<Empty>> {
  await updateBooksWithOperation([bookId], { title: name }, { method: 'POST', path: `${SHELF}/rename`, body: { bookId, name } }, 'book.rename', getCurrentDatabase());
  return ok();
}

export async function deleteShelfBooks(bookIds: readonly string[]): Promise<Answer<Empty>> {
  // Each book's task carries its own id as the body.
  await updateBooksWithOperation(bookIds, { deletedAt: Date.now() }, { method: 'DELETE', path: SHELF, body: [] }, 'book.delete', getCurrentDatabase());
  return ok();
}

export function deleteShelfBook(bookId: string): Promise<Answer<Empty>> {
  return deleteShelfBooks([bookId]);
}

export async function pinShelfBooks(input: PinItem | readonly PinItem[]): Promise<Answer<Empty>> {
  const name = getCurrentDatabase();
  for (const item of items(input)) {
    const request = { method: 'POST', path: `${SHELF}/pin/update`, body: [item] };
    await updateBooksWithOperation([item.bookId], { pinned: item.pinned, pinTime: item.pinTime }, request, 'book.pin', name);
  }
  return ok();
}

export async function moveBooksToGroup({ bookIds = [], groupId = '' }: { bookIds?: string[]; groupId?: string } = {}): Promise<Answer<Empty>> {
  const request = { method: 'POST', path: '/api/bookshelves/book-group/move-books', body: { bookIds, groupId } };
  await updateBooksWithOperation(bookIds, { groupId }, request, 'book.group', getCurrentDatabase());
  return ok();
}

export async function selectBookCover(bookId: string, coverSource: string, candidateId?: string): Promise<Answer<Empty>> {
  const body = { bookId, coverSource, ...(candidateId !== undefined ? { candidateId } : {}) };
  await updateBooksWithOperation([bookId], { coverSource }, { method: 'POST', path: `${SHELF}/cover/select`, body }, 'book.cover', getCurrentDatabase());
  return ok();
}

export async function uploadCustomCover(bookId: string, file: Blob & { name?: string }): Promise<Answer<Empty>> {
  const name = getCurrentDatabase();
  const books = (await getAllEntities<LibraryBook>(name, 'books')).filter((e) => e.value.bookId === bookId);
  if (books.length === 0) throw new Error(BOOK_NOT_FOUND_MESSAGE);
  const filePath = `sync/covers/${crypto.randomUUID()}`;
  const mutations: Mutation[] = books.map((e, i) => ({
    store: 'books',
    id: e.id,
    patch: { coverSource: 'CUSTOM' },
    operation: 'file.cover',
    payload: { bookId, filePath, fileName: file.name ?? '' },
    ambiguous: true,
    ...(i === 0 ? { file: { path: filePath, content: file } } : {}),
  }));
  await applyLocalMutations(name, mutations);
  return ok();
}

export async function saveShelfBooksMetadata(books: readonly LibraryBook[]): Promise<Answer<LibraryBook[]>> {
  // The id is given here so that the answer carries it.
  const stored = books.map((b) => ({ ...b, bookId: b.bookId || crypto.randomUUID(), hash: b.sourceFileMd5 || b.hash }));
  await upsertLibraryBooks(getCurrentDatabase(), stored);
  return ok(stored);
}

export async function saveShelfProgress({ bookId, progress, cfi }: { bookId: string; progress: unknown; cfi?: string | null }): Promise<Answer<Empty>> {
  await saveReadingProgress(getCurrentDatabase(), bookId, `remote:${bookId}`, Number(progress), cfi ?? null);
  return ok();
}

export async function listShelfBooks(): Promise<Answer<ShelfBook[]>> {
  return ok(await listLibraryBooks(getCurrentDatabase()));
}
