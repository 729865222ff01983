// `file.upload`: a book file goes up directly or in chunks and is bound to
// its shelf record. Every stage is checkpointed, so a retried task picks up
// where the last run stopped and never uploads again once the file is known.
import { applyLocalMutations, type LibraryBook } from '@/core/db/index.ts';
import { SyncError } from '@/core/sync/index.ts';
import { readTransferCheckpoint, transferKey, writeTransferCheckpoint, type TransferCheckpoint } from './checkpoints.ts';
import { CHUNK_BYTES, chunkPath, commitPath, firstMissingChunk, INIT_PATH, type InitReply } from './chunked-upload.ts';
import { DIRECT_ATTEMPTS, DIRECT_PART_BYTES, DIRECT_PATH, listedParts, type DirectUploadReply } from './direct-upload.ts';
import { md5OfBlob } from './md5.ts';
import { multipartBody, multipartType, newBoundary } from './multipart.ts';
import { extensionOf } from './paths.ts';
import { putPresignedPart } from './presigned.ts';
import type { RunContext } from './run-context.ts';
import type { TransferFileAdapter } from './types.ts';

export const BIND_PATH = '/api/bookshelves/books/file';

// These end the transfer; anything else during the direct upload falls back to chunks.
const ENDING_CODES = new Set(['API_SESSION_CHANGED', 'SYNC_CANCELLED', 'SYNC_AUTH', 'AUTH_REAUTH_REQUIRED']);

export const fileMissingError = (message: string) => new SyncError(message, { code: 'SYNC_FILE_MISSING', retryable: false });

interface UploadRequest {
  fileName: string;
  ext: string;
  fileSize: number;
  md5: string;
  chunkSize: number;
  totalChunks: number;
  bizType: string;
}

const errorCode = (error: unknown) => String((error as { code?: unknown } | null)?.code ?? '');

async function directStage(ctx: RunContext, file: Blob, request: UploadRequest): Promise<string | undefined> {
  try {
    for (let attempt = 0; attempt < DIRECT_ATTEMPTS; attempt++) {
      const reply = await ctx.call<DirectUploadReply | null>({ method: 'POST', path: DIRECT_PATH, body: request });
      await writeTransferCheckpoint(ctx.name, ctx.task.id, { uploadId: reply?.uploadId, stage: 'direct', md5: request.md5 });
      if (reply?.uploaded && reply.uploadId) return String(reply.uploadId);
      const parts = listedParts(reply);
      if (parts.length === 0) throw new SyncError('缺少直传地址', { code: 'SYNC_RESPONSE' });
      for (const part of parts) {
        const start = part.chunkIndex * DIRECT_PART_BYTES;
        const sent = await ctx.step(() => putPresignedPart(part.url, file.slice(start, start + DIRECT_PART_BYTES), ctx.signal));
        if (!sent.ok) throw new SyncError('分片上传失败', { code: 'SYNC_HTTP', status: sent.status });
      }
    }
  } catch (error) {
    if (ctx.signal.aborted) throw ctx.signal.reason;
    if (ENDING_CODES.has(errorCode(error))) throw error;
  }
  return undefined;
}

async function chunkStage(ctx: RunContext, file: Blob, request: UploadRequest): Promise<string> {
  const totalChunks = Math.max(1, Math.ceil(file.size / CHUNK_BYTES));
  const init = await ctx.call<InitReply | null>({
    method: 'POST',
    path: INIT_PATH,
    body: { ...request, fileHash: request.md5, chunkSize: CHUNK_BYTES, totalChunks },
  });
  const uploadId = init?.uploadId === undefined || init.uploadId === null ? '' : String(init.uploadId);
  await writeTransferCheckpoint(ctx.name, ctx.task.id, { uploadId, stage: 'chunks', md5: request.md5 });
  let fileId: unknown = init?.uploadStatus === 2 ? uploadId : undefined;
  if (init?.uploadStatus !== 2) {
    const first = firstMissingChunk(init ?? {}, totalChunks);
    for (let index = first ?? totalChunks; index < totalChunks; index++) {
      const boundary = newBoundary();
      const data = new Uint8Array(await ctx.step(() => file.slice(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES).arrayBuffer()));
      await ctx.call({
        method: 'PUT',
        path: chunkPath(uploadId, index),
        bytes: multipartBody(boundary, [{ name: 'chunk', fileName: 'blob', type: 'application/octet-stream', data }]),
        contentType: multipartType(boundary),
      });
    }
    const commit = await ctx.call<{ fileId?: unknown } | null>({
      method: 'POST',
      path: commitPath(uploadId),
      body: { finalHash: request.md5 },
    });
    fileId = commit?.fileId;
  }
  if (fileId === undefined || fileId === null || fileId === '') throw new SyncError('上传尚未完成');
  return String(fileId);
}

export async function uploadBookFile(
  ctx: RunContext,
  files: TransferFileAdapter,
  book: LibraryBook,
): Promise<TransferCheckpoint> {
  const stored = await readTransferCheckpoint(ctx.name, ctx.task.id);
  if (stored?.complete) return stored;
  let fileId = stored?.fileId;
  if (!fileId) {
    const local = await ctx.step(() => files.read(book));
    if (!local?.file) throw fileMissingError('本地文件不可用');
    const { file, name } = local;
    const md5 = stored?.md5 ?? (await ctx.step(() => md5OfBlob(file, ctx.signal)));
    const request: UploadRequest = {
      fileName: name,
      ext: extensionOf(name),
      fileSize: file.size,
      md5,
      chunkSize: DIRECT_PART_BYTES,
      totalChunks: Math.max(1, Math.ceil(file.size / DIRECT_PART_BYTES)),
      bizType: 'book',
    };
    if (stored?.stage !== 'chunks') fileId = await directStage(ctx, file, request);
    fileId ??= await chunkStage(ctx, file, request);
    await writeTransferCheckpoint(ctx.name, ctx.task.id, { stage: 'bind', fileId });
  }
  if (!book.sourceBookId) {
    await ctx.call({ method: 'POST', path: BIND_PATH, body: { bookId: book.bookId, fileId } });
  }
  const done: TransferCheckpoint = { complete: true, fileId };
  await ctx.ensureCurrent();
  await applyLocalMutations(
    ctx.name,
    [{ store: 'books', id: ctx.task.entity, patch: { fileId, uploadedAt: ctx.now(), synced: true } }],
    { id: transferKey(ctx.task.id), value: done },
  );
  return done;
}
