// Notes and bookmarks of the reader, kept in `marks` and queued for the service.
import {
  applyLocalMutations,
  bookmarkFromSyncRecord,
  getAllEntities,
  getCurrentDatabase,
  type BookNote,
  type BookmarkSyncRecord,
  type LocalEntity,
  type Mutation,
} from '../db/index.ts';
import { localId, ok, pathId, type Answer } from './answer.ts';

const NOTES = '/api/reading/notes';
type Empty = Record<string, never>;

export interface NoteInput {
  bookId?: string;
  cfi?: string;
  text?: string;
  chapter?: string;
  note?: string;
  type?: unknown;
  style?: string;
  [key: string]: unknown;
}

export interface ServiceNote extends BookNote {
  position?: string;
  originalText?: string;
  status: 1;
}

type BookmarkRecord = Partial<BookmarkSyncRecord> & { dataId?: string; [key: string]: unknown };

function noteBody(note: NoteInput, style: string) {
  return {
    bookId: note.bookId,
    position: note.cfi,
    originalText: note.text,
    chapter: note.chapter,
    note: note.note,
    type: note.type,
    style,
  };
}

// A note by the id the reader knows: its local id or the service's.
function markEntityId(marks: readonly LocalEntity[], id: string): string {
  return marks.find((m) => m.value.id === id)?.id ?? marks.find((m) => m.remoteId === id)?.id ?? `mark:${id}`;
}

function noteCreation(note: NoteInput, path: string, body: Record<string, unknown>, times: boolean): { id: string; mutation: Mutation } {
  const id = localId();
  const style = note.style ?? 'underline';
  const now = Date.now();
  const { oldNotes: _old, ...fields } = note;
  return {
    id,
    mutation: {
      store: 'marks',
      id: `mark:${id}`,
      patch: { ...fields, id, type: 'annotation', style, ...(times ? { createdAt: now, updatedAt: now } : {}) },
      operation: 'mark.create',
      request: { method: 'POST', path, body: { ...noteBody(note, style), ...body } },
      ambiguous: true,
    },
  };
}

export async function createNote(note: NoteInput): Promise<Answer<{ noteId: string }>> {
  const { id, mutation } = noteCreation(note, NOTES, {}, true);
  await applyLocalMutations(getCurrentDatabase(), [mutation]);
  return ok({ noteId: id });
}

export async function combineNotes(note: NoteInput & { oldNotes?: unknown[] }): Promise<Answer<{ noteId: string }>> {
  const db = getCurrentDatabase();
  const oldNotes = note.oldNotes ?? [];
  const { id, mutation } = noteCreation(note, `${NOTES}/combine`, { oldNotes }, false);
  const marks = await getAllEntities(db, 'marks');
  const now = Date.now();
  const removed: Mutation[] = [];
  for (const old of oldNotes) {
    const oldId = old && typeof old === 'object' ? (old as { id?: unknown }).id : old;
    if (oldId === undefined || oldId === null || oldId === '') continue;
    const entityId = markEntityId(marks, String(oldId));
    // The combined note replaces them in the service as well.
    if (marks.some((m) => m.id === entityId)) removed.push({ store: 'marks', id: entityId, patch: { deletedAt: now }, deleted: true });
  }
  await applyLocalMutations(db, [mutation, ...removed]);
  return ok({ noteId: id });
}

export async function editNote(note: NoteInput & { id: string }): Promise<Answer<Empty>> {
  const db = getCurrentDatabase();
  const path = `${NOTES}/${pathId(note.id)}`;
  const id = markEntityId(await getAllEntities(db, 'marks'), note.id);
  await applyLocalMutations(db, [
    {
      store: 'marks',
      id,
      patch: { ...note, updatedAt: Date.now() },
      operation: 'mark.edit',
      request: { method: 'PUT', path, body: { position: note.cfi, originalText: note.text, note: note.note } },
    },
  ]);
  return ok();
}

export async function deleteNote(noteId: string): Promise<Answer<Empty>> {
  const db = getCurrentDatabase();
  const path = `${NOTES}/${pathId(noteId)}`;
  const id = markEntityId(await getAllEntities(db, 'marks'), noteId);
  await applyLocalMutations(db, [
    { store: 'marks', id, patch: { deletedAt: Date.now() }, deleted: true, operation: 'mark.delete', request: { method: 'DELETE', path } },
  ]);
  return ok();
}

export async function listBookNotes(bookId: string): Promise<Answer<ServiceNote[]>> {
  const marks = await getAllEntities<BookNote>(getCurrentDatabase(), 'marks');
  const notes = marks
    .filter((m) => !m.deleted && m.value.type === 'annotation' && m.value.bookId === bookId)
    .map((m) => ({ ...m.value, position: m.value.cfi, originalText: m.value.text, type: m.value.note ? 2 : 1, status: 1 }) as unknown as ServiceNote);
  return ok(notes);
}

function recordDataId(record: BookmarkRecord, bookmark: BookNote | null): string | undefined {
  if (record.dataId) return String(record.dataId);
  if (bookmark?.id) return bookmark.id;
  try {
    const id = typeof record.data === 'string' ? (JSON.parse(record.data) as { id?: unknown }).id : undefined;
    return id ? String(id) : undefined;
  } catch {
    return undefined;
  }
}

export async function saveBookmarkRecords(records: readonly BookmarkRecord[]): Promise<Answer<Empty>> {
  const mutations: Mutation[] = [];
  for (const record of records) {
    const bookmark = bookmarkFromSyncRecord(record);
    const id = recordDataId(record, bookmark);
    if (!id) continue;
    mutations.push({
      store: 'marks',
      id: `mark:${id}`,
      patch: { ...(bookmark ?? {}), id, bookId: record.bookId, type: 'bookmark' },
      deleted: record.operation === 'DELETE',
      operation: 'bookmark',
      request: { method: 'POST', path: '/api/book/sync/v1/operation/save', body: [record] },
      ambiguous: true,
    });
  }
  if (mutations.length > 0) await applyLocalMutations(getCurrentDatabase(), mutations);
  return ok();
}
