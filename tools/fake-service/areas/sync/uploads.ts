// File uploads: direct parts PUT to presigned addresses of this server, the
// chunked init/chunk/commit of the service, and the cover upload. A session
// is found again by hash, size and chunk size, so a client that asks again
// resumes it; its parts become a stored object only when all are there and
// their MD5 is the one announced.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { FAKE_OBJECT_STORAGE } from '../object-images.ts';
import { corsHeaders } from '../reply.ts';
import {
  BOOK_NOT_FOUND,
  BadRequest,
  NOT_FOUND,
  UPLOAD_HASH_MISMATCH,
  UPLOAD_INCOMPLETE,
  guarded,
  jsonBody,
  ok,
  record,
  refuse,
  text,
} from './envelope.ts';
import { formField, parseMultipart } from './multipart.ts';
import { OBJECT_PREFIX, deny, findObject, md5Hex, origin, publicPath, signatureHolds, signedUrl, storeObject } from './objects.ts';
import { touchBook } from './shelf.ts';
import { newId, type StoredObject, type SyncState, type UploadSession } from './state.ts';

export interface UploadRequest {
  kind: UploadSession['kind'];
  fileName: string;
  bizType: string;
  fileHash: string;
  fileSize: number;
  chunkSize: number;
}

function count(value: unknown, what: string, least: number): number {
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n < least) throw new BadRequest(`${what} must be an integer of at least ${least}`);
  return n;
}

function uploadRequest(body: Record<string, unknown>, kind: UploadSession['kind'], hashField: string): UploadRequest {
  const fileSize = count(body.fileSize, 'fileSize', 0);
  const chunkSize = count(body.chunkSize, 'chunkSize', 1);
  const fileHash = text(body[hashField], hashField).toLowerCase();
  if (!/^[0-9a-f]{32}$/.test(fileHash)) throw new BadRequest(`${hashField} must be an MD5 in hex`);
  const expected = Math.max(1, Math.ceil(fileSize / chunkSize));
  if (body.totalChunks !== undefined && Number(body.totalChunks) !== expected) throw new BadRequest(`totalChunks must be ${expected}`);
  return { kind, fileName: String(body.fileName ?? ''), bizType: String(body.bizType ?? ''), fileHash, fileSize, chunkSize };
}

/** The open session for this file, or a new one. */
export function openSession(state: SyncState, wanted: UploadRequest): UploadSession {
  for (const session of state.uploads.values()) {
    const same = session.kind === wanted.kind && session.fileHash === wanted.fileHash && session.fileSize === wanted.fileSize;
    if (same && session.chunkSize === wanted.chunkSize && session.fileId === undefined) return session;
  }
  const session: UploadSession = {
    ...wanted,
    uploadId: `upload-${newId(state)}`,
    totalChunks: Math.max(1, Math.ceil(wanted.fileSize / wanted.chunkSize)),
    parts: new Map(),
  };
  state.uploads.set(session.uploadId, session);
  return session;
}

function partLength(session: UploadSession, index: number): number {
  return index < session.totalChunks - 1 ? session.chunkSize : session.fileSize - session.chunkSize * (session.totalChunks - 1);
}

export function storePart(session: UploadSession, index: number, bytes: Buffer): void {
  if (!Number.isSafeInteger(index) || index < 0 || index >= session.totalChunks) throw new BadRequest(`part ${index} is out of range`);
  const wanted = partLength(session, index);
  if (bytes.length !== wanted) throw new BadRequest(`part ${index} must be ${wanted} bytes, not ${bytes.length}`);
  session.parts.set(index, Buffer.from(bytes));
}

function missing(session: UploadSession): number[] {
  return Array.from({ length: session.totalChunks }, (_, i) => i).filter((i) => !session.parts.has(i));
}

/** The stored object of a session whose parts are all there, or why it has none. */
function finish(state: SyncState, session: UploadSession, hash: string): StoredObject | { code: number; message: string } {
  if (session.fileId !== undefined) return state.objects.get(session.fileId)!;
  const gaps = missing(session);
  if (gaps.length > 0) return { code: UPLOAD_INCOMPLETE, message: `parts not stored: ${gaps.join(',')}` };
  const bytes = Buffer.concat(Array.from({ length: session.totalChunks }, (_, i) => session.parts.get(i)!));
  if (md5Hex(bytes) !== hash.toLowerCase()) return { code: UPLOAD_HASH_MISMATCH, message: 'MD5 of the stored parts does not match' };
  const object = storeObject(state, bytes, session.fileName, session.bizType);
  session.fileId = object.fileId;
  return object;
}

function withSession(ctx: RouteContext, state: SyncState, then: (session: UploadSession) => void): void {
  const session = state.uploads.get(ctx.params.uploadId ?? '');
  return session ? then(session) : refuse(ctx, NOT_FOUND, 'upload not found');
}

const partPath = (uploadId: string, index: number) => `${OBJECT_PREFIX}/put/${encodeURIComponent(uploadId)}/${index}`;

export function registerUploadRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));

  route('POST /api/files/uploads/direct', (ctx) => {
    const wanted = uploadRequest(record(jsonBody(ctx), 'body'), 'direct', 'md5');
    const stored = findObject(state, wanted.fileHash, wanted.fileSize);
    if (stored) return ok(ctx, { uploaded: true, uploadId: stored.fileId });
    const session = openSession(state, wanted);
    const gaps = missing(session);
    if (gaps.length === 0) {
      const done = finish(state, session, session.fileHash);
      return 'fileId' in done ? ok(ctx, { uploaded: true, uploadId: done.fileId }) : refuse(ctx, done.code, done.message);
    }
    ok(ctx, {
      uploaded: false,
      uploadId: session.uploadId,
      presignedUrls: gaps.map((chunkIndex) => ({ chunkIndex, url: signedUrl(ctx, state, 'PUT', partPath(session.uploadId, chunkIndex)) })),
    });
  });

  // Object storage, not the service: no envelope, and the signature is the only credential.
  route(`PUT ${OBJECT_PREFIX}/put/:uploadId/:index`, (ctx) => {
    if (!signatureHolds(ctx, state, 'PUT')) return deny(ctx, 403, 'signature expired or invalid');
    const session = state.uploads.get(ctx.params.uploadId ?? '');
    if (!session) return deny(ctx, 404, 'no such upload');
    try {
      storePart(session, Number(ctx.params.index), ctx.rawBody);
    } catch (error) {
      return deny(ctx, 400, String((error as Error).message));
    }
    ctx.res.writeHead(200, { etag: `"${md5Hex(ctx.rawBody)}"`, ...corsHeaders(ctx.req) });
    ctx.res.end();
  });

  route('POST /api/files/uploads/init', (ctx) => {
    const wanted = uploadRequest(record(jsonBody(ctx), 'body'), 'chunked', 'fileHash');
    const stored = findObject(state, wanted.fileHash, wanted.fileSize);
    if (stored) return ok(ctx, { uploadStatus: 2, uploadId: stored.fileId, currentIndex: Math.max(1, Math.ceil(wanted.fileSize / wanted.chunkSize)) });
    const session = openSession(state, wanted);
    ok(ctx, { uploadStatus: session.parts.size === 0 ? 0 : 1, uploadId: session.uploadId, currentIndex: session.parts.size });
  });

  route('PUT /api/files/uploads/chunk/:uploadId/:index', (ctx) =>
    withSession(ctx, state, (session) => {
      const chunk = formField(parseMultipart(ctx.req.headers['content-type'], ctx.rawBody), 'chunk');
      storePart(session, Number(ctx.params.index), chunk.bytes);
      ok(ctx, { index: Number(ctx.params.index) });
    }),
  );

  route('POST /api/files/uploads/commit/:uploadId', (ctx) => {
    const finalHash = text(record(jsonBody(ctx), 'body').finalHash, 'finalHash');
    withSession(ctx, state, (session) => {
      const done = finish(state, session, finalHash);
      return 'fileId' in done ? ok(ctx, { fileId: done.fileId }) : refuse(ctx, done.code, done.message);
    });
  });

  route('POST /api/bookshelves/books/cover/upload', (ctx) => {
    const parts = parseMultipart(ctx.req.headers['content-type'], ctx.rawBody);
    const bookId = formField(parts, 'bookId').bytes.toString('utf8');
    const file = formField(parts, 'file');
    const stored = state.books.get(bookId);
    if (!stored) return refuse(ctx, BOOK_NOT_FOUND, 'book not found');
    const object = storeObject(state, file.bytes, file.filename ?? 'cover', 'cover');
    const url = `${FAKE_OBJECT_STORAGE}${publicPath(object.fileId)}`;
    touchBook(state, stored, { cover: url, coverSource: 'CUSTOM' });
    ok(ctx, { url });
  });
}
