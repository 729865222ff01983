// The shelf: books by bookId, their edits, and the two ways to read them
// back — change pages after a cursor and a paged full snapshot. Both count
// in the shelf sequence: a book's `syncSeq` is the sequence value of its last
// change, and cursors are that value as decimal digits.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { BOOK_NOT_FOUND, BadRequest, NOT_FOUND, guarded, jsonBody, list, ok, record, refuse, text } from './envelope.ts';
import { downloadPath, signedUrl } from './objects.ts';
import { stamp, type ShelfBook, type StoredBook, type SyncState } from './state.ts';

const PAGE = 500;

function blankBook(bookId: string, now: number): ShelfBook {
  return {
    bookId,
    title: '',
    author: '',
    sourceFileType: '',
    status: 1,
    epubUrl: '',
    bookFile: '',
    sourceUrl: '',
    sourceFileMd5: '',
    sourceFileId: '',
    cover: '',
    groupId: null,
    pinned: false,
    pinTime: 0,
    createdAt: now,
    updatedAt: now,
    deletedAt: null,
    lastReadAt: 0,
    progress: 0,
  };
}

/** Applies `change` to the book and moves it to the end of the sequence. */
export function touchBook(state: SyncState, stored: StoredBook, change: Partial<ShelfBook>): void {
  Object.assign(stored.book, change, { updatedAt: stamp(state) });
  state.seq += 1;
  stored.syncSeq = state.seq;
}

/** Creates or updates a book from a client's record; a record without a status revives a deleted book. */
export function saveBook(state: SyncState, fields: Record<string, unknown>): StoredBook {
  const bookId = text(fields.bookId, 'bookId');
  let stored = state.books.get(bookId);
  if (!stored) {
    stored = { book: blankBook(bookId, stamp(state)), syncSeq: 0 };
    state.books.set(bookId, stored);
  }
  const { bookId: _id, syncSeq: _seq, ...change } = fields;
  const status = typeof change.status === 'number' ? change.status : stored.book.status === 0 ? 1 : stored.book.status;
  touchBook(state, stored, { ...change, status, ...(status === 0 ? { deletedAt: stored.book.deletedAt ?? Date.now() } : { deletedAt: null }) });
  return stored;
}

/** The book as the service shows it: a bound file gets a freshly signed address. */
export function publicBook(ctx: RouteContext, state: SyncState, stored: StoredBook): ShelfBook {
  const { book } = stored;
  if (!book.sourceFileId || !state.objects.has(book.sourceFileId)) return { ...book };
  return { ...book, bookFile: signedUrl(ctx, state, 'GET', downloadPath(book.sourceFileId)) };
}

function cursorParam(url: URL, name: string, fallback?: string): number {
  const value = url.searchParams.get(name) ?? fallback;
  if (value === undefined || !/^\d+$/.test(value) || !Number.isSafeInteger(Number(value))) throw new BadRequest(`${name} must be decimal digits`);
  return Number(value);
}

function pageSize(url: URL): number {
  const size = Number(url.searchParams.get('size') ?? PAGE);
  return Number.isSafeInteger(size) && size > 0 ? Math.min(size, PAGE) : PAGE;
}

/** Books changed after `after`, in sequence order, at most `size` of them. */
function after(state: SyncState, after: number, size: number, live: boolean): { page: StoredBook[]; hasMore: boolean } {
  const later = [...state.books.values()]
    .filter((s) => s.syncSeq > after && (!live || s.book.status !== 0))
    .sort((a, b) => a.syncSeq - b.syncSeq);
  return { page: later.slice(0, size), hasMore: later.length > size };
}

function existing(state: SyncState, bookId: unknown): StoredBook | undefined {
  return typeof bookId === 'string' ? state.books.get(bookId) : undefined;
}

export function registerShelfRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const bookOr210002 = (ctx: RouteContext, bookId: unknown, then: (stored: StoredBook) => void) => {
    const stored = existing(state, bookId);
    return stored ? then(stored) : refuse(ctx, BOOK_NOT_FOUND, 'book not found');
  };

  route('POST /api/bookshelves/books/metadata', (ctx) => {
    const records = list(jsonBody(ctx), 'body').map((r) => record(r, 'book'));
    ok(ctx, records.map((r) => publicBook(ctx, state, saveBook(state, r))));
  });

  route('POST /api/bookshelves/books/rename', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const name = text(body.name, 'name');
    bookOr210002(ctx, body.bookId, (stored) => {
      touchBook(state, stored, { title: name });
      ok(ctx);
    });
  });

  route('DELETE /api/bookshelves/books', (ctx) => {
    const ids = list(jsonBody(ctx), 'body').map((id) => text(id, 'bookId'));
    const known = ids.map((id) => state.books.get(id)).filter((s): s is StoredBook => s !== undefined);
    if (ids.length === 1 && known.length === 0) return refuse(ctx, BOOK_NOT_FOUND, 'book not found');
    const now = Date.now();
    for (const stored of known) if (stored.book.status !== 0) touchBook(state, stored, { status: 0, deletedAt: now });
    ok(ctx);
  });

  route('POST /api/bookshelves/books/pin/update', (ctx) => {
    for (const item of list(jsonBody(ctx), 'body').map((i) => record(i, 'pin'))) {
      const stored = existing(state, item.bookId);
      if (stored) touchBook(state, stored, { pinned: item.pinned === true, pinTime: Number(item.pinTime ?? 0) });
    }
    ok(ctx);
  });

  route('POST /api/bookshelves/book-group/move-books', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const groupId = body.groupId === null || body.groupId === undefined || body.groupId === '' ? null : String(body.groupId);
    for (const id of list(body.bookIds, 'bookIds')) {
      const stored = existing(state, id);
      if (stored) touchBook(state, stored, { groupId });
    }
    ok(ctx);
  });

  route('POST /api/bookshelves/books/cover/select', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const coverSource = text(body.coverSource, 'coverSource');
    bookOr210002(ctx, body.bookId, (stored) => {
      touchBook(state, stored, { coverSource, ...(body.candidateId !== undefined ? { candidateId: body.candidateId } : {}) });
      ok(ctx);
    });
  });

  route('GET /api/bookshelves/books/brief', (ctx) => {
    const ids = ctx.url.searchParams.getAll('bookIds');
    const known = ids.map((id) => state.books.get(id)).filter((s): s is StoredBook => s !== undefined);
    ok(ctx, known.map(({ book }) => ({ bookId: book.bookId, status: book.status, deletedAt: book.deletedAt, deletedFile: !book.sourceFileId })));
  });

  route('GET /api/bookshelves/books/:bookId', (ctx) =>
    bookOr210002(ctx, ctx.params.bookId, (stored) => ok(ctx, publicBook(ctx, state, stored))),
  );

  route('POST /api/bookshelves/books/file', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const object = state.objects.get(text(body.fileId, 'fileId'));
    bookOr210002(ctx, body.bookId, (stored) => {
      if (!object) return refuse(ctx, NOT_FOUND, 'file not found');
      const ext = object.name.includes('.') ? object.name.slice(object.name.lastIndexOf('.') + 1).toLowerCase() : '';
      touchBook(state, stored, {
        sourceFileId: object.fileId,
        sourceFileMd5: object.md5,
        sourceFileType: stored.book.sourceFileType || ext,
      });
      ok(ctx, publicBook(ctx, state, stored));
    });
  });

  route('GET /api/bookshelves/books/sync/changes', (ctx) => {
    const cursor = cursorParam(ctx.url, 'cursor', '0');
    const { page, hasMore } = after(state, cursor, pageSize(ctx.url), false);
    const last = page.at(-1)?.syncSeq ?? Math.max(cursor, 0);
    ok(ctx, { changes: page.map((s) => publicBook(ctx, state, s)), hasMore, nextCursor: String(last) });
  });

  route('POST /api/bookshelves/books/sync/snapshot/start', (ctx) => ok(ctx, { snapshotCursor: String(state.seq) }));

  route('GET /api/bookshelves/books/sync/snapshot/page', (ctx) => {
    cursorParam(ctx.url, 'snapshotCursor');
    const seq = cursorParam(ctx.url, 'cursorSyncSeq', '0');
    const { page, hasMore } = after(state, seq, pageSize(ctx.url), true);
    ok(ctx, {
      snapshotCursor: ctx.url.searchParams.get('snapshotCursor'),
      books: page.map((s) => publicBook(ctx, state, s)),
      hasMore,
      nextCursorSyncSeq: String(page.at(-1)?.syncSeq ?? seq),
    });
  });
}
