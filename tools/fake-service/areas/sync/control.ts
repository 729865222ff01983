// Control paths of the sync model, for tests (plain JSON, no envelope):
//   GET  /__fake/sync/state    everything the model holds: books as the service shows them
//                              (bound files with a fresh signed bookFile) plus syncSeq, groups,
//                              notes, bookmarks, configs, customizations by bookId,
//                              statistics, objects {fileId, name, bizType, md5, size},
//                              uploads {uploadId, kind, fileHash, fileSize, chunkSize,
//                              totalChunks, storedChunks, fileId?}, knobs and the shelf seq.
//   POST /__fake/sync/seed     {books?, groups?, notes?, bookmarks?, configs?,
//                              customizations? [{bookId, key, ...}], objects? [{name,
//                              content (base64), bizType?}]}: stored as if the client had
//                              sent them (books bump the shelf sequence); answers
//                              {objects: [{fileId, md5, size}]} in the order given.
//   POST /__fake/sync/knobs    {urlLifetimeMs?, clockOffsetMs?}: answers the knobs now in force.
//   POST /__fake/sync/uploads  {content (base64), chunkSize, storedChunks, fileName?, bizType?}:
//                              a chunked upload of that file with its first storedChunks
//                              chunks already stored, so init reports it partly done;
//                              answers {uploadId, fileHash, totalChunks}.
//   GET  /__fake/sync/objects/:fileId  one stored file: {fileId, name, bizType, md5, size,
//                              content (base64)}; 404 for an unknown id.
// POST /__fake/reset empties the model and restores the knobs.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { BadRequest, guarded, jsonBody, list, record, text } from './envelope.ts';
import { createGroup } from './groups.ts';
import { createNote, saveBookmark } from './marks.ts';
import { md5Hex, storeObject } from './objects.ts';
import { saveCustomization } from './settings.ts';
import { publicBook, saveBook } from './shelf.ts';
import type { SyncState } from './state.ts';
import { openSession, storePart } from './uploads.ts';

export interface SyncSeed {
  books?: Record<string, unknown>[];
  groups?: Record<string, unknown>[];
  notes?: Record<string, unknown>[];
  bookmarks?: Record<string, unknown>[];
  configs?: Record<string, unknown>[];
  customizations?: Record<string, unknown>[];
  objects?: { name: string; content: string; bizType?: string }[];
}

export interface SeededObject {
  fileId: string;
  md5: string;
  size: number;
}

export interface PartialUpload {
  content: string;
  chunkSize: number;
  storedChunks: number;
  fileName?: string;
  bizType?: string;
}

export type SyncStateView = ReturnType<typeof stateView>;

export interface StoredObjectView {
  fileId: string;
  name: string;
  bizType: string;
  md5: string;
  size: number;
  content: string;
}

export interface PartialUploadSession {
  uploadId: string;
  fileHash: string;
  totalChunks: number;
}

const entries = (value: unknown, what: string) => list(value ?? [], what).map((v) => record(v, what));

function stateView(ctx: RouteContext, state: SyncState) {
  return {
    seq: state.seq,
    books: [...state.books.values()].map((stored) => ({ ...publicBook(ctx, state, stored), syncSeq: stored.syncSeq })),
    groups: [...state.groups.values()],
    notes: [...state.notes.values()],
    bookmarks: state.bookmarks,
    configs: [...state.configs.values()],
    customizations: Object.fromEntries([...state.customizations].map(([bookId, params]) => [bookId, [...params.values()]])),
    statistics: state.statistics,
    objects: [...state.objects.values()].map(({ fileId, name, bizType, md5, bytes }) => ({ fileId, name, bizType, md5, size: bytes.length })),
    uploads: [...state.uploads.values()].map(({ parts, ...session }) => ({ ...session, storedChunks: [...parts.keys()].sort((a, b) => a - b) })),
    knobs: state.knobs,
  };
}

function seed(state: SyncState, body: Record<string, unknown>): { objects: SeededObject[] } {
  const objects = entries(body.objects, 'objects').map((o) => {
    const stored = storeObject(state, Buffer.from(text(o.content, 'content'), 'base64'), String(o.name ?? ''), String(o.bizType ?? 'book'));
    return { fileId: stored.fileId, md5: stored.md5, size: stored.bytes.length };
  });
  for (const book of entries(body.books, 'books')) saveBook(state, book);
  for (const group of entries(body.groups, 'groups')) createGroup(state, group);
  for (const note of entries(body.notes, 'notes')) createNote(state, note);
  for (const bookmark of entries(body.bookmarks, 'bookmarks')) saveBookmark(state, bookmark);
  for (const entry of entries(body.configs, 'configs')) state.configs.set(text(entry.key, 'key'), entry);
  for (const { bookId, ...param } of entries(body.customizations, 'customizations')) saveCustomization(state, text(bookId, 'bookId'), param);
  return { objects };
}

function setKnobs(state: SyncState, body: Record<string, unknown>): void {
  for (const name of ['urlLifetimeMs', 'clockOffsetMs'] as const) {
    if (body[name] === undefined) continue;
    const value = Number(body[name]);
    if (!Number.isFinite(value)) throw new BadRequest(`${name} must be a number`);
    state.knobs[name] = value;
  }
}

function partialUpload(state: SyncState, body: Record<string, unknown>): PartialUploadSession {
  const bytes = Buffer.from(text(body.content, 'content'), 'base64');
  const chunkSize = Number(body.chunkSize);
  if (!Number.isSafeInteger(chunkSize) || chunkSize < 1) throw new BadRequest('chunkSize must be a positive integer');
  const session = openSession(state, {
    kind: 'chunked',
    fileName: String(body.fileName ?? ''),
    bizType: String(body.bizType ?? 'book'),
    fileHash: md5Hex(bytes),
    fileSize: bytes.length,
    chunkSize,
  });
  const storedChunks = Number(body.storedChunks);
  if (!Number.isSafeInteger(storedChunks) || storedChunks < 0 || storedChunks > session.totalChunks) throw new BadRequest('storedChunks is out of range');
  for (let i = 0; i < storedChunks; i += 1) storePart(session, i, bytes.subarray(i * chunkSize, (i + 1) * chunkSize));
  return { uploadId: session.uploadId, fileHash: session.fileHash, totalChunks: session.totalChunks };
}

export function registerSyncControl(routes: Map<string, RouteHandler>, state: SyncState): void {
  const answer = (ctx: RouteContext, value: unknown) => replyJson(ctx.req, ctx.res, 200, value);
  const body = (ctx: RouteContext) => record(jsonBody(ctx), 'body');
  routes.set('GET /__fake/sync/state', (ctx) => answer(ctx, stateView(ctx, state)));
  routes.set('GET /__fake/sync/objects/:fileId', (ctx) => {
    const object = state.objects.get(ctx.params.fileId ?? '');
    if (!object) return replyJson(ctx.req, ctx.res, 404, { error: 'no such object' });
    const { fileId, name, bizType, md5, bytes } = object;
    const view: StoredObjectView = { fileId, name, bizType, md5, size: bytes.length, content: bytes.toString('base64') };
    answer(ctx, view);
  });
  routes.set('POST /__fake/sync/seed', guarded((ctx) => answer(ctx, seed(state, body(ctx)))));
  routes.set(
    'POST /__fake/sync/knobs',
    guarded((ctx) => {
      setKnobs(state, body(ctx));
      answer(ctx, state.knobs);
    }),
  );
  routes.set('POST /__fake/sync/uploads', guarded((ctx) => answer(ctx, partialUpload(state, body(ctx)))));
}
