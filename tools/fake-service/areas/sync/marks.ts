// Notes and bookmarks. Notes are read back as "updated after startTime",
// deleted ones included with status 0; bookmarks are an append-only log of
// operations, each with the next syncId, read back after a lastSyncId.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { NOT_FOUND, guarded, jsonBody, list, ok, record, refuse, text } from './envelope.ts';
import { newId, stamp, type BookmarkRecord, type Note, type SyncState } from './state.ts';

const NOTE_FIELDS = ['bookNoteId', 'position', 'originalText', 'chapter', 'note', 'type', 'style'];

function pick(body: Record<string, unknown>, fields: string[]): Record<string, unknown> {
  return Object.fromEntries(fields.filter((f) => body[f] !== undefined).map((f) => [f, body[f]]));
}

export function createNote(state: SyncState, fields: Record<string, unknown>): Note {
  const now = stamp(state);
  const note: Note = {
    createdAt: now,
    ...fields,
    id: fields.id === undefined ? newId(state) : text(fields.id, 'id'),
    bookId: text(fields.bookId, 'bookId'),
    status: fields.status === 0 ? 0 : 1,
    updatedAt: now,
  };
  state.notes.set(note.id, note);
  return note;
}

/** Keeps the client's record as sent, with the id of the bookmark it names and the next syncId. */
export function saveBookmark(state: SyncState, fields: Record<string, unknown>): BookmarkRecord {
  let dataId = typeof fields.dataId === 'string' ? fields.dataId : '';
  if (!dataId && typeof fields.data === 'string') {
    try {
      dataId = String((JSON.parse(fields.data) as { id?: unknown }).id ?? '');
    } catch {
      dataId = '';
    }
  }
  const saved: BookmarkRecord = {
    ...fields,
    dataId,
    syncId: String(state.bookmarks.length + 1),
    bookId: text(fields.bookId, 'bookId'),
    bookType: String(fields.bookType ?? ''),
    dataType: String(fields.dataType ?? 'BOOKMARK'),
    operation: String(fields.operation ?? ''),
    data: typeof fields.data === 'string' ? fields.data : JSON.stringify(fields.data ?? null),
  };
  state.bookmarks.push(saved);
  return saved;
}

export function registerMarkRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const withNote = (ctx: RouteContext, then: (note: Note) => void) => {
    const note = state.notes.get(ctx.params.id ?? '');
    return note && note.status !== 0 ? then(note) : refuse(ctx, NOT_FOUND, 'note not found');
  };
  const remove = (note: Note) => Object.assign(note, { status: 0, deletedAt: Date.now(), updatedAt: stamp(state) });

  route('POST /api/reading/notes', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    ok(ctx, { noteId: createNote(state, { bookId: body.bookId, ...pick(body, NOTE_FIELDS) }).id });
  });

  route('POST /api/reading/notes/combine', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const note = createNote(state, { bookId: body.bookId, ...pick(body, NOTE_FIELDS) });
    for (const old of list(body.oldNotes ?? [], 'oldNotes')) {
      const id = typeof old === 'object' && old !== null ? (old as { id?: unknown }).id : old;
      const stored = state.notes.get(String(id));
      if (stored && stored.status !== 0) remove(stored);
    }
    ok(ctx, { noteId: note.id });
  });

  route('PUT /api/reading/notes/:id', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    withNote(ctx, (note) => {
      Object.assign(note, pick(body, ['position', 'originalText', 'note', 'chapter', 'style']), { updatedAt: stamp(state) });
      ok(ctx);
    });
  });

  route('DELETE /api/reading/notes/:id', (ctx) =>
    withNote(ctx, (note) => {
      remove(note);
      ok(ctx);
    }),
  );

  route('GET /api/reading/notes/list', (ctx) => {
    const bookId = text(ctx.url.searchParams.get('bookId'), 'bookId');
    const since = Number(ctx.url.searchParams.get('startTime') ?? -Infinity);
    const notes = [...state.notes.values()].filter((n) => n.bookId === bookId && n.updatedAt > (Number.isFinite(since) ? since : -Infinity));
    ok(ctx, notes.sort((a, b) => a.updatedAt - b.updatedAt));
  });

  route('GET /api/reading/notebooks', (ctx) => {
    const counts = new Map<string, number>();
    for (const note of state.notes.values()) if (note.status !== 0) counts.set(note.bookId, (counts.get(note.bookId) ?? 0) + 1);
    ok(
      ctx,
      [...counts].map(([bookId, noteCount]) => {
        const book = state.books.get(bookId)?.book;
        return { bookId, title: book?.title ?? '', author: book?.author ?? '', cover: book?.cover ?? '', noteCount };
      }),
    );
  });

  route('POST /api/book/sync/v1/operation/save', (ctx) => {
    const saved = list(jsonBody(ctx), 'body').map((r) => saveBookmark(state, record(r, 'record')));
    ok(ctx, saved.map(({ dataId, syncId }) => ({ dataId, syncId })));
  });

  route('POST /api/book/sync/v1/data/pull', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const bookId = text(body.bookId, 'bookId');
    const dataType = String(body.dataType ?? 'BOOKMARK');
    const from = Number(body.lastSyncId ?? 0);
    const size = Number.isSafeInteger(Number(body.size)) && Number(body.size) > 0 ? Number(body.size) : 100;
    const later = state.bookmarks.filter((r) => r.bookId === bookId && r.dataType === dataType && Number(r.syncId) > (Number.isFinite(from) ? from : 0));
    const records = later.slice(0, size);
    ok(ctx, { records, hasMore: later.length > size, lastSyncId: records.at(-1)?.syncId ?? (body.lastSyncId ?? null) });
  });
}
