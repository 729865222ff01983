// The sync engine's `transfer` hook: runs the `file.*` tasks of the outbox.
import { getApiSession, type ApiSession } from '@/core/bridge/index.ts';
import {
  applyLocalMutations,
  getAllEntities,
  getEntity,
  idbRequest,
  runLocalTransaction,
  type FileRecord,
  type LibraryBook,
  type SyncTask,
} from '@/core/db/index.ts';
import {
  serverBookToLocal as defaultServerBookToLocal,
  SyncError,
  syncEngine,
  systemClock,
  type ServerShelfBook,
  type SyncApi,
  type SyncClock,
  type TransferHook,
} from '@/core/sync/index.ts';
import { fileMissingError, uploadBookFile } from './book-upload.ts';
import { transferKey, type TransferCheckpoint } from './checkpoints.ts';
import { currencyCheck, watchCurrency } from './currency.ts';
import { transferFilesFor } from './files.ts';
import { multipartBody, multipartType, newBoundary } from './multipart.ts';
import { pathId } from './paths.ts';
import { reportTransferProgress } from './progress.ts';
import { runContext, type RunContext } from './run-context.ts';
import type { TransferFileAdapter, TransferPayload } from './types.ts';

export const COVER_UPLOAD_PATH = '/api/bookshelves/books/cover/upload';

export interface TransferRunnerOptions {
  api: SyncApi;
  serverBookToLocal?: (record: ServerShelfBook, local: Partial<LibraryBook>) => LibraryBook;
  clock?: SyncClock;
  files?: (databaseName: string) => TransferFileAdapter | null;
  currentSession?: () => Promise<ApiSession>;
}

interface CoverPayload {
  bookId?: string;
  filePath?: string;
  fileName?: string;
}

function contentBytes(content: FileRecord['content'] | undefined): Promise<Uint8Array> | null {
  if (content instanceof Blob) return content.size > 0 ? content.arrayBuffer().then((b) => new Uint8Array(b)) : null;
  if (content instanceof ArrayBuffer) return content.byteLength > 0 ? Promise.resolve(new Uint8Array(content)) : null;
  if (typeof content === 'string' && content) return Promise.resolve(new TextEncoder().encode(content));
  return null;
}

async function uploadCover(ctx: RunContext): Promise<unknown> {
  const payload = ctx.task.payload as CoverPayload;
  const record = payload.filePath
    ? await ctx.step(() =>
        runLocalTransaction(ctx.name, ['files'], 'readonly', (tx) =>
          idbRequest(tx.objectStore('files').get(payload.filePath!) as IDBRequest<FileRecord | undefined>),
        ),
      )
    : undefined;
  const reading = contentBytes(record?.content);
  if (!reading) throw fileMissingError('封面文件不可用');
  const data = await reading;
  const type = (record!.content instanceof Blob && record!.content.type) || 'application/octet-stream';
  const boundary = newBoundary();
  const reply = await ctx.call<Record<string, unknown> | null>({
    method: 'POST',
    path: COVER_UPLOAD_PATH,
    bytes: multipartBody(boundary, [
      { name: 'bookId', value: String(payload.bookId ?? '') },
      { name: 'file', fileName: payload.fileName ?? 'cover', type, data },
    ]),
    contentType: multipartType(boundary),
  });
  const url = reply?.url ?? reply?.coverUrl ?? reply?.cover;
  if (typeof url === 'string' && url && (await getEntity(ctx.name, ctx.task.store, ctx.task.entity))) {
    await applyLocalMutations(ctx.name, [{ store: ctx.task.store, id: ctx.task.entity, patch: { remoteCoverImageUrl: url } }]);
  }
  return reply;
}

async function currentBook(ctx: RunContext): Promise<LibraryBook> {
  const payload = ctx.task.payload as TransferPayload;
  const entity = await getEntity<LibraryBook>(ctx.name, 'books', ctx.task.entity);
  return { ...(payload.book ?? ({} as LibraryBook)), ...(entity?.value ?? {}) } as LibraryBook;
}

async function cleanUp(ctx: RunContext, files: TransferFileAdapter): Promise<object> {
  const book = await ctx.step(() => currentBook(ctx));
  const books = await getAllEntities<LibraryBook>(ctx.name, 'books');
  const stillUsed = books.some(
    (e) =>
      e.id !== ctx.task.entity &&
      !e.deleted &&
      ((!!book.hash && e.value.hash === book.hash) || (!!book.bookId && e.value.sourceBookId === book.bookId)),
  );
  if (!stillUsed) await ctx.step(() => files.remove(book));
  return {};
}

const statusOf = (error: unknown) => Number((error as { status?: unknown } | null)?.status);

async function download(
  ctx: RunContext,
  files: TransferFileAdapter,
  toLocal: NonNullable<TransferRunnerOptions['serverBookToLocal']>,
): Promise<TransferCheckpoint> {
  const onlyCover = (ctx.task.payload as TransferPayload).onlyCover === true;
  const progress = (report: Parameters<typeof reportTransferProgress>[2]) => reportTransferProgress(ctx.name, ctx.task.id, report);
  let book = await ctx.step(() => currentBook(ctx));
  const mapBefore = book.txtChapterMap;
  try {
    await ctx.step(() => files.download(book, onlyCover, ctx.signal, progress));
  } catch (error) {
    const status = statusOf(error);
    if (ctx.signal.aborted || (status !== 401 && status !== 403) || !book.bookId || book.sourceBookId) throw error;
    // Signed file addresses expire: the shelf record carries fresh ones.
    const record = await ctx.call<ServerShelfBook>({ method: 'GET', path: `/api/bookshelves/books/${pathId(book.bookId)}` });
    book = { ...book, ...toLocal(record, book) };
    await ctx.step(() => files.download(book, onlyCover, ctx.signal, progress));
  }
  const downloadedAt = ctx.now();
  const done: TransferCheckpoint = { complete: true, downloadedAt };
  // a text book that came as its text brings the chapter map of its conversion
  const patch: Partial<LibraryBook> = { downloadedAt };
  if (book.txtChapterMap !== mapBefore) patch.txtChapterMap = done.txtChapterMap = book.txtChapterMap;
  await ctx.ensureCurrent();
  await applyLocalMutations(ctx.name, [{ store: 'books', id: ctx.task.entity, patch }], {
    id: transferKey(ctx.task.id),
    value: done,
  });
  return done;
}

// An upload moved over from the guest's database finds the book in either:
// the account's copy once the guest's files are copied over, the guest's
// before that.
function readingEither(own: TransferFileAdapter | null, moved: TransferFileAdapter): TransferFileAdapter {
  if (!own || own === moved) return moved;
  return { ...own, read: async (book) => (await own.read(book)) ?? moved.read(book) };
}

export function createTransferRunner(options: TransferRunnerOptions): { runTransfer: TransferHook } {
  const clock = options.clock ?? systemClock;
  const filesFor = options.files ?? transferFilesFor;
  const toLocal = options.serverBookToLocal ?? defaultServerBookToLocal;
  const currentSession = options.currentSession ?? getApiSession;

  async function run(ctx: RunContext): Promise<unknown> {
    if (ctx.task.operation === 'file.cover') return uploadCover(ctx);
    const source = (ctx.task.payload as TransferPayload).sourceDatabase;
    const files = filesFor(source || ctx.name);
    if (!files) throw new SyncError('文件服务尚未就绪', { code: 'SYNC_DEPENDENCY', retryable: true });
    switch (ctx.task.operation) {
      case 'file.cleanup':
        return cleanUp(ctx, files);
      case 'file.download':
        return download(ctx, files, toLocal);
      case 'file.upload': {
        const readFrom = source && source !== ctx.name ? readingEither(filesFor(ctx.name), files) : files;
        return uploadBookFile(ctx, readFrom, await ctx.step(() => currentBook(ctx)));
      }
      default:
        throw new SyncError('缺少同步协议', { code: 'SYNC_PROTOCOL', retryable: false });
    }
  }

  async function runTransfer(session: ApiSession, task: SyncTask): Promise<unknown> {
    const check = currencyCheck(session, task, options.api, currentSession);
    const controller = new AbortController();
    await check();
    const stopWatch = watchCurrency(check, controller, clock);
    try {
      return await run(runContext(session, task, options.api, controller.signal, check, clock.now));
    } finally {
      stopWatch();
    }
  }

  return { runTransfer };
}

export function installTransfers(engine: { transfer: TransferHook | null } & SyncApi = syncEngine, options: Omit<TransferRunnerOptions, 'api'> = {}): TransferHook {
  const { runTransfer } = createTransferRunner({ ...options, api: engine });
  engine.transfer = runTransfer;
  return runTransfer;
}
