// Shelf books and reading positions on top of the change-tracked write path.
import { getCurrentDatabase, idbRequest, runLocalTransaction } from './connection.ts';
import { getAllEntities } from './entities.ts';
import { applyLocalMutations } from './mutations.ts';
import { readNoteCounts, type NoteCount } from './noteCounts.ts';
import { isSampleBook } from './samples.ts';
import type {
  BookGroup,
  LibraryBook,
  LocalEntity,
  Mutation,
  ReadingPosition,
  ShelfBook,
  TaskRequest,
} from './schema.ts';

export const INVALID_PROGRESS_MESSAGE = 'Invalid progress';
export const BOOK_NOT_FOUND_MESSAGE = 'Book not found';

export function bookLocalId(book: Pick<LibraryBook, 'localId' | 'sourceBookId' | 'hash' | 'bookId'>): string {
  if (book.localId) return book.localId;
  if (book.sourceBookId) return `derived:${book.sourceBookId}:${book.hash}`;
  return `book:${book.bookId || book.hash}`;
}

// Notes and positions of a derived book belong to the book it came from.
export function noteBookId(book: Pick<LibraryBook, 'sourceBookId' | 'bookId'>): string | undefined {
  return book.sourceBookId || book.bookId;
}

export function cleanAuthorName(text: string | null | undefined): string {
  const trimmed = (text ?? '').trim();
  return /^(.+?)\s*\[\1\]$/.exec(trimmed)?.[1] ?? trimmed;
}

const FILL_WHEN_MISSING = [
  'bookId',
  'title',
  'author',
  'createdAt',
  'hash',
  'fileId',
  'url',
  'format',
  'sourceFileType',
  'remoteCoverImageUrl',
  'status',
  'needTransform',
] as const;
// `cloudSyncFailed` is the shelf's own mark of a failed upload: a retry sets it either way.
const ALWAYS_TAKEN = [
  'downloadedAt',
  'txtChapterMap',
  'lastReadBookId',
  'lastReadBookHash',
  'sourceBookId',
  'epubBookId',
  'cloudSyncFailed',
] as const;
const PRESENTATION_FIELDS = [
  'fraction',
  'curLocation',
  'lastReadAt',
  'progress',
  'coverImageUrl',
  'localId',
  'noteCount',
  'highlightCount',
];

const present = (value: unknown) => value !== undefined && value !== null;

/** The service's `book.metadata` request for a shelf book; `extra` fields follow the common ones. */
export function bookMetadataRequest(book: LibraryBook, extra: Record<string, unknown> = {}) {
  const body = {
    bookId: book.bookId,
    sourceFileMd5: book.hash,
    title: book.title,
    author: book.author,
    groupId: book.groupId,
    orderTime: book.createdAt,
    ...extra,
  };
  return { method: 'POST' as const, path: '/api/bookshelves/books/metadata', body: [body] };
}

/** The books stored under `ids`, read by key. */
async function booksById(name: string, ids: readonly string[]): Promise<Map<string, LocalEntity<LibraryBook>>> {
  const found = await runLocalTransaction(name, ['books'], 'readonly', (tx) => {
    const store = tx.objectStore('books');
    return Promise.all([...new Set(ids)].map((id) => idbRequest(store.get(id)) as Promise<LocalEntity<LibraryBook> | undefined>));
  });
  return new Map(found.filter((e) => e !== undefined).map((e) => [e.id, e]));
}

/** The stored books of each hash, in key order as a scan of the store finds them. */
export function booksWithHash(name: string, hashes: readonly string[]): Promise<LocalEntity<LibraryBook>[]> {
  return runLocalTransaction(name, ['books'], 'readonly', async (tx) => {
    const index = tx.objectStore('books').index('hash');
    const wanted = [...new Set(hashes)].filter((hash) => typeof hash === 'string');
    const lists = await Promise.all(wanted.map((hash) => idbRequest(index.getAll(hash)) as Promise<LocalEntity<LibraryBook>[]>));
    return lists.flat().sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  });
}

/** A book deleted from the shelf whose file has this digest. */
export async function deletedBookWithHash(name: string, hash: string): Promise<LibraryBook | undefined> {
  return (await booksWithHash(name, [hash])).find((e) => e.deleted && e.value.deletedAt)?.value;
}

export async function upsertLibraryBooks(name: string, books: readonly LibraryBook[]): Promise<void> {
  const inputs = books.map((input): LibraryBook => ({ ...input, bookId: input.bookId || crypto.randomUUID() }));
  const stored = await booksById(name, inputs.map(bookLocalId));
  const mutations: Mutation[] = [];
  for (const book of inputs) {
    const id = bookLocalId(book);
    const existing = stored.get(id);
    if (existing) {
      const patch: Record<string, unknown> = {};
      for (const field of FILL_WHEN_MISSING) {
        if (!present(existing.value[field]) && present(book[field])) patch[field] = book[field];
      }
      for (const field of ALWAYS_TAKEN) if (present(book[field])) patch[field] = book[field];
      for (const field of Object.keys(patch)) {
        if (JSON.stringify(patch[field]) === JSON.stringify(existing.value[field])) delete patch[field];
      }
      if (Object.keys(patch).length > 0) mutations.push({ store: 'books', id, patch });
      continue;
    }
    const value: Record<string, unknown> = { ...book };
    for (const field of PRESENTATION_FIELDS) delete value[field];
    if (book.sourceBookId || isSampleBook(book)) {
      mutations.push({ store: 'books', id, patch: value });
      continue;
    }
    mutations.push({
      store: 'books',
      id,
      patch: value,
      operation: 'book.metadata',
      ambiguous: true,
      request: bookMetadataRequest(book, { pinned: book.pinned, pinTime: book.pinTime }),
    });
  }
  if (mutations.length > 0) await applyLocalMutations(name, mutations);
}

export async function setBookCoverRecord(name: string, book: LibraryBook): Promise<void> {
  await setBookCoverRecords(name, book, []);
}

/**
 * Writes the book's cover address, and the same address on the stored ones of
 * `copies` (the books derived from it), in one transaction. The book itself
 * must be stored; a copy that is not is left out.
 */
export async function setBookCoverRecords(name: string, book: LibraryBook, copies: readonly LibraryBook[]): Promise<void> {
  const id = bookLocalId(book);
  const ids = [id, ...copies.map(bookLocalId)];
  const stored = await booksById(name, ids);
  if (!stored.has(id)) throw new Error(BOOK_NOT_FOUND_MESSAGE);
  const patch = { remoteCoverImageUrl: book.remoteCoverImageUrl ?? null, updatedAt: Date.now() };
  const written = [...new Set(ids)].filter((key) => stored.has(key));
  await applyLocalMutations(name, written.map((key): Mutation => ({ store: 'books', id: key, patch })));
}

// The service takes the fraction as a plain decimal, never in exponent form.
function decimalText(fraction: number): string {
  const text = String(fraction);
  return text.includes('e') ? fraction.toFixed(20).replace(/0+$/, '').replace(/\.$/, '') : text;
}

export async function saveReadingProgress(
  name: string,
  bookId: string,
  bookKey: string,
  fraction: number,
  location: string | null,
): Promise<void> {
  if (!bookId || !bookKey || typeof fraction !== 'number' || !Number.isFinite(fraction) || fraction < 0 || fraction > 1) {
    throw new Error(INVALID_PROGRESS_MESSAGE);
  }
  const { book, position, clockOffset } = await runLocalTransaction(
    name,
    ['books', 'positions', 'checkpoints'],
    'readonly',
    async (tx) => {
      const books = (await idbRequest(tx.objectStore('books').getAll())) as LocalEntity<LibraryBook>[];
      const found = books.find((e) =>
        e.value.sourceBookId ? e.value.hash === bookKey : e.value.bookId === bookKey || e.value.hash === bookKey,
      )?.value;
      const fileKey = found?.hash || bookKey;
      const stored = (await idbRequest(tx.objectStore('positions').get(`${bookId}:${fileKey}`))) as
        | LocalEntity<ReadingPosition>
        | undefined;
      const offset = (await idbRequest(tx.objectStore('checkpoints').get('clockOffset'))) as { value?: unknown } | undefined;
      return { book: found, position: stored, clockOffset: Number(offset?.value) || 0 };
    },
  );
  const fileKey = book?.hash || bookKey;
  if (position && position.value.fraction === fraction && position.value.location === location) return;
  const lastReadAt = Date.now() + clockOffset;
  const mutation: Mutation = {
    store: 'positions',
    id: `${bookId}:${fileKey}`,
    patch: { bookId, bookKey, fileKey, fraction, location, lastReadAt },
  };
  if (!isSampleBook(book ?? { bookId })) {
    mutation.operation = 'progress';
    mutation.payload = { bookId, clockOffset };
    mutation.request = {
      method: 'PUT',
      path: '/api/reading/v2/records',
      body: { bookId, progress: decimalText(fraction), lastReadAt },
    };
  }
  await applyLocalMutations(name, [mutation]);
}

export async function updateBooksWithOperation(
  bookIds: readonly string[],
  patch: Record<string, unknown>,
  request: TaskRequest,
  operation: string,
  name: string = getCurrentDatabase(),
): Promise<void> {
  const wanted = new Set(bookIds);
  const books = await getAllEntities<LibraryBook>(name, 'books');
  const mutations: Mutation[] = [];
  for (const entity of books) {
    const bookId = entity.value.bookId;
    if (!bookId || !wanted.has(bookId)) continue;
    const mutation: Mutation = { store: 'books', id: entity.id, patch, operation, request };
    if (operation === 'book.delete') {
      mutation.deleted = true;
      mutation.request = { ...request, body: [bookId] };
      mutation.ambiguous = true;
    } else if (operation === 'book.restore') {
      mutation.deleted = false;
    }
    mutations.push(mutation);
  }
  if (mutations.length > 0) await applyLocalMutations(name, mutations);
}

export async function softDeleteBooksByHash(name: string, hashes: readonly string[]): Promise<void> {
  const wanted = new Set(hashes);
  const now = Date.now();
  const mutations: Mutation[] = (await booksWithHash(name, [...wanted])).map((e) => ({
    store: 'books',
    id: e.id,
    patch: { deletedAt: now },
    deleted: true,
  }));
  if (mutations.length > 0) await applyLocalMutations(name, mutations);
}

/** The stores the shelf is made from; read together with `readLibrarySources`. */
export const LIBRARY_SOURCE_STORES = ['books', 'groups', 'countedMarks', 'positions'] as const;

export interface LibrarySources {
  books: LocalEntity<LibraryBook>[];
  groups: LocalEntity<BookGroup>[];
  /** Live annotations per book id, with and without a note. */
  noteCounts: ReadonlyMap<string | number, NoteCount>;
  positions: LocalEntity<ReadingPosition>[];
}

/** Reads the shelf's stores inside `tx`, which must cover `LIBRARY_SOURCE_STORES`. */
export async function readLibrarySources(tx: IDBTransaction): Promise<LibrarySources> {
  const [books, groups, noteCounts, positions] = await Promise.all([
    idbRequest(tx.objectStore('books').getAll()) as Promise<LocalEntity<LibraryBook>[]>,
    idbRequest(tx.objectStore('groups').getAll()) as Promise<LocalEntity<BookGroup>[]>,
    readNoteCounts(tx),
    idbRequest(tx.objectStore('positions').getAll()) as Promise<LocalEntity<ReadingPosition>[]>,
  ]);
  return { books, groups, noteCounts, positions };
}

export async function listLibraryBooks(name: string = getCurrentDatabase()): Promise<ShelfBook[]> {
  return shelfBooks(await runLocalTransaction(name, LIBRARY_SOURCE_STORES, 'readonly', readLibrarySources));
}

/** What the shelf entry of one book is made from besides the book itself. */
export interface ShelfContext {
  /** Local group ids by the service's group id. */
  localGroupIds: ReadonlyMap<string, string>;
  noteCounts: ReadonlyMap<string | number, NoteCount>;
  /** The positions of one book id. */
  positionsOf(bookId: string): Iterable<LocalEntity<ReadingPosition>>;
  position(id: string): LocalEntity<ReadingPosition> | undefined;
}

export function localGroupIds(groups: Iterable<LocalEntity<BookGroup>>): Map<string, string> {
  const ids = new Map<string, string>();
  for (const g of groups) if (g.remoteId) ids.set(g.remoteId, g.value.groupId);
  return ids;
}

const isDirty = (p: LocalEntity<ReadingPosition>) => Object.keys(p.dirty).length > 0;

function latestPosition(list: Iterable<LocalEntity<ReadingPosition>>): LocalEntity<ReadingPosition> | undefined {
  let best: LocalEntity<ReadingPosition> | undefined;
  for (const p of list) {
    if (!best) best = p;
    else if (isDirty(p) !== isDirty(best)) best = isDirty(p) ? p : best;
    else if ((p.value.lastReadAt ?? 0) > (best.value.lastReadAt ?? 0)) best = p;
  }
  return best;
}

/** The shelf entry of a stored book, or nothing for a deleted or sample book. */
export function shelfBookOf(entity: LocalEntity<LibraryBook>, context: ShelfContext): ShelfBook | undefined {
  const book = entity.value;
  if (entity.deleted || isSampleBook(book)) return undefined;
  const noteId = noteBookId(book) ?? '';
  const count = context.noteCounts.get(noteId);
  const item: ShelfBook = {
    ...book,
    localId: entity.id,
    author: cleanAuthorName(book.author),
    noteCount: count?.notes ?? 0,
    highlightCount: count?.highlights ?? 0,
  };
  if (book.groupId && context.localGroupIds.has(book.groupId)) item.groupId = context.localGroupIds.get(book.groupId)!;
  const position = latestPosition(context.positionsOf(noteId));
  if (position) {
    item.fraction = position.value.fraction;
    item.lastReadAt = position.value.lastReadAt;
    item.curLocation = context.position(`${noteId}:${book.hash}`)?.value.location ?? null;
  }
  return item;
}

export function shelfBooks({ books, groups, noteCounts, positions }: LibrarySources): ShelfBook[] {
  const positionsByBook = new Map<string, LocalEntity<ReadingPosition>[]>();
  const positionsById = new Map<string, LocalEntity<ReadingPosition>>();
  for (const p of positions) {
    positionsById.set(p.id, p);
    const list = positionsByBook.get(p.value.bookId) ?? [];
    list.push(p);
    positionsByBook.set(p.value.bookId, list);
  }
  const context: ShelfContext = {
    localGroupIds: localGroupIds(groups),
    noteCounts,
    positionsOf: (bookId) => positionsByBook.get(bookId) ?? [],
    position: (id) => positionsById.get(id),
  };
  const shelf: ShelfBook[] = [];
  for (const entity of books) {
    const item = shelfBookOf(entity, context);
    if (item) shelf.push(item);
  }
  return shelf;
}
