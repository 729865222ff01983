// Whether the service already holds a change whose reply was lost.
import type { ApiSession } from '../bridge/index.ts';
import type { SyncTask } from '../db/index.ts';
import { sameId } from '../utils/index.ts';
import { asRecord, encodePathId, listOf } from './service-id.ts';
import type { SyncTransport } from './types.ts';

export interface Verification {
  found: boolean;
  /** What completing the task records, as a reply would have. */
  result?: unknown;
}

const NOT_FOUND: Verification = { found: false };

function firstOfBody(task: SyncTask): Record<string, unknown> | undefined {
  const body = task.request?.body;
  return Array.isArray(body) ? asRecord(body[0]) : undefined;
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

async function bookMetadata(api: SyncTransport, session: ApiSession, task: SyncTask): Promise<Verification> {
  const sent = firstOfBody(task) ?? {};
  const bookId = task.payload?.bookId ?? sent.bookId;
  if (typeof bookId !== 'string' || !bookId) return NOT_FOUND;
  const reply = asRecord(await api(session, { method: 'GET', path: `/api/bookshelves/books/${encodePathId(bookId)}` }));
  const same =
    reply?.bookId === bookId &&
    ['title', 'author', 'sourceFileMd5'].every((field) => sent[field] === undefined || reply[field] === sent[field]);
  return { found: same };
}

async function markCreate(api: SyncTransport, session: ApiSession, task: SyncTask): Promise<Verification> {
  const sent = firstOfBody(task);
  const noteId = sent?.bookNoteId;
  if (noteId === undefined || noteId === null || noteId === '') return NOT_FOUND;
  const query = new URLSearchParams({ bookId: String(sent?.bookId ?? '') });
  const notes = listOf(await api(session, { method: 'GET', path: `/api/reading/notes/list?${query}` }));
  const note = notes.find((n) => sameId(n.bookNoteId, noteId) || sameId(n.id, noteId));
  return note ? { found: true, result: { noteId: note.id } } : NOT_FOUND;
}

async function bookmark(api: SyncTransport, session: ApiSession, task: SyncTask): Promise<Verification> {
  const body = task.request?.body;
  const sent = Array.isArray(body) ? asRecord(body[0]) : asRecord(body);
  if (!sent) return NOT_FOUND;
  let bookmarkId: unknown;
  try {
    bookmarkId = asRecord(JSON.parse(asText(sent.data)))?.id;
  } catch {
    return NOT_FOUND;
  }
  const reply = await api(session, {
    method: 'POST',
    path: '/api/book/sync/v1/data/pull',
    body: { bookId: sent.bookId, bookType: sent.bookType, dataType: 'BOOKMARK', size: 99999 },
  });
  const idOf = (record: Record<string, unknown>): unknown => {
    if (record.dataId !== undefined && record.dataId !== null) return record.dataId;
    try {
      return asRecord(typeof record.data === 'string' ? JSON.parse(record.data) : record.data)?.id;
    } catch {
      return undefined;
    }
  };
  const last = listOf(reply).findLast((record) => sameId(idOf(record), bookmarkId));
  if (!last || last.operation !== sent.operation) return NOT_FOUND;
  return { found: sent.operation === 'DELETE' || asText(last.data) === asText(sent.data) };
}

async function bookDelete(api: SyncTransport, session: ApiSession, task: SyncTask): Promise<Verification> {
  const body = task.request?.body;
  const ids = Array.isArray(body) ? body.filter((id): id is string => typeof id === 'string' && id !== '') : [];
  if (ids.length === 0) return NOT_FOUND;
  const query = new URLSearchParams(ids.map((id) => ['bookIds', id]));
  const books = listOf(await api(session, { method: 'GET', path: `/api/bookshelves/books/brief?${query}` }));
  const gone = (id: string) =>
    books.some((b) => sameId(b.bookId, id) && (b.status === 0 || (b.deletedAt !== undefined && b.deletedAt !== null)));
  return { found: ids.every(gone) };
}

const VERIFIERS: Record<string, (api: SyncTransport, session: ApiSession, task: SyncTask) => Promise<Verification>> = {
  'book.metadata': bookMetadata,
  'mark.create': markCreate,
  bookmark,
  'book.delete': bookDelete,
};

export function verifyTask(api: SyncTransport, session: ApiSession, task: SyncTask): Promise<Verification> {
  const verify = VERIFIERS[task.operation];
  return verify ? verify(api, session, task) : Promise.resolve(NOT_FOUND);
}
