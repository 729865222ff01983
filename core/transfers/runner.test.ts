import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { ApiSession } from '@/core/bridge/index.ts';
import type { LibraryBook, LocalEntity, SyncTask } from '@/core/db/index.ts';
import { checkpointOf, freshName, readOne, seed, task } from '@/core/db/testing.ts';
import { SyncError, type SyncApi, type SyncClock, type SyncRequest } from '@/core/sync/index.ts';
import { createTransferRunner, waitForTransfer, type TransferFileAdapter, type TransferProgress } from './index.ts';
import { bookFilePath, storeFileAdapter } from './testing.ts';

const MiB = 1024 * 1024;
const BOOK: LibraryBook = { bookId: 'b1', hash: 'h1', title: 'Book', format: 'epub' };
const OSS = 'http://127.0.0.1:9/oss';

afterEach(() => vi.unstubAllGlobals());

type Respond = (request: SyncRequest) => unknown;

// A manual clock: the currency watch runs only when the test says so.
function manualClock(): SyncClock & { fire(): void } {
  const intervals = new Set<() => void>();
  return {
    now: () => 5_000,
    random: () => 0.5,
    setInterval: (fn) => (intervals.add(fn), fn),
    clearInterval: (handle) => void intervals.delete(handle as () => void),
    setTimeout: (fn) => fn,
    clearTimeout: () => {},
    fire() {
      for (const fn of [...intervals]) fn();
    },
  };
}

async function setup(options: { operation?: string; payload?: Record<string, unknown>; file?: Uint8Array | null; respond?: Respond } = {}) {
  const name = freshName();
  const session: ApiSession = { profileId: 'p1', database: name, generation: 1 };
  let current = session;
  const requests: SyncRequest[] = [];
  let respond: Respond = options.respond ?? (() => ({}));
  const api: SyncApi = {
    async api(s, request) {
      api.check(s);
      requests.push(request);
      return respond(request);
    },
    check(s) {
      if (current.generation !== s.generation) throw new SyncError('账号已切换', { code: 'API_SESSION_CHANGED', retryable: false });
    },
  };
  const store = storeFileAdapter(name);
  const files: TransferFileAdapter = { read: vi.fn(store.read), remove: vi.fn(store.remove), download: vi.fn(store.download) };
  const clock = manualClock();
  const serverBookToLocal = vi.fn((record: Record<string, unknown>, local: Partial<LibraryBook>) => ({ ...local, ...record }) as LibraryBook);
  const runner = createTransferRunner({ api, clock, serverBookToLocal, files: (db) => (db === name ? files : storeFileAdapter(db)), currentSession: async () => current });

  const running: SyncTask = task({
    id: 't1',
    entity: 'book:b1',
    operation: options.operation ?? 'file.upload',
    payload: options.payload ?? { book: BOOK },
    status: 'running',
    owner: 'me',
  });
  await seed(name, 'books', [{ id: 'book:b1', value: BOOK, dirty: {}, deleted: false }]);
  await seed(name, 'tasks', [running]);
  const file = options.file === undefined ? new Uint8Array(10).fill(7) : options.file;
  if (file) await seed(name, 'files', [{ path: bookFilePath(BOOK), content: new Blob([file as Uint8Array<ArrayBuffer>]) }]);

  return {
    name,
    session,
    requests,
    files,
    clock,
    serverBookToLocal,
    respondWith: (next: Respond) => (respond = next),
    changeSession: () => (current = { ...session, generation: 2 }),
    run: () => runner.runTransfer(session, running),
    paths: () => requests.map((r) => `${r.method} ${r.path}`),
    book: () => readOne<LocalEntity<LibraryBook>>(name, 'books', 'book:b1'),
    checkpoint: () => checkpointOf(name, 'transfer:t1'),
  };
}

// The service side of a chunked upload: init answers `init`, commit gives "f1".
function chunkedService(init: Record<string, unknown>, direct: () => unknown = () => ({ presignedUrls: [] })): Respond {
  return (request) => {
    if (request.path === '/api/files/uploads/direct') return direct();
    if (request.path === '/api/files/uploads/init') return { uploadId: 'u1', ...init };
    if (request.path.startsWith('/api/files/uploads/commit/')) return { fileId: 'f1' };
    return {};
  };
}

function multipartText(request: SyncRequest): string {
  return new TextDecoder().decode(request.bytes as Uint8Array);
}

// Uploads hash and copy MiB of file through an in-memory database.
describe('file.upload', { timeout: 60_000 }, () => {
  test('resumes at the bind step without reading the file again', async () => {
    const t = await setup();
    await seed(t.name, 'checkpoints', [{ id: 'transfer:t1', value: { stage: 'bind', fileId: 'f9' } }]);

    await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'f9' });
    expect(t.files.read).not.toHaveBeenCalled();
    expect(t.requests).toEqual([{ method: 'POST', path: '/api/bookshelves/books/file', body: { bookId: 'b1', fileId: 'f9' } }]);
    expect((await t.book())!.value).toMatchObject({ fileId: 'f9', uploadedAt: 5_000, synced: true });
    expect((await t.checkpoint())!.value).toEqual({ complete: true, fileId: 'f9' });
  });

  test('a complete checkpoint is returned without any request', async () => {
    const t = await setup();
    await seed(t.name, 'checkpoints', [{ id: 'transfer:t1', value: { complete: true, fileId: 'f9' } }]);
    await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'f9' });
    expect(t.requests).toEqual([]);
  });

  test('a confirmed direct upload sends the parts as plain PUTs and binds the file', async () => {
    const bytes = new Uint8Array(6 * MiB).map((_, i) => i % 251);
    let asked = 0;
    const t = await setup({
      file: bytes,
      respond: (request) => {
        if (request.path !== '/api/files/uploads/direct') return {};
        asked += 1;
        return asked === 1 ? { uploadId: 'd1', presignedUrls: [{ url: `${OSS}/1`, chunkIndex: 1 }] } : { uploaded: true, uploadId: 'd1' };
      },
    });
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(null, { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);

    await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'd1' });
    expect(t.requests[0]!.body).toMatchObject({
      fileName: 'Book.epub',
      ext: 'epub',
      fileSize: 6 * MiB,
      chunkSize: 5 * MiB,
      totalChunks: 2,
      bizType: 'book',
      md5: expect.stringMatching(/^[0-9a-f]{32}$/),
    });
    expect(t.paths()).toEqual(['POST /api/files/uploads/direct', 'POST /api/files/uploads/direct', 'POST /api/bookshelves/books/file']);
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe(`${OSS}/1`);
    expect(init).toMatchObject({ method: 'PUT', credentials: 'omit' });
    expect(init.headers).toBeUndefined();
    const sent = Buffer.from(await (init.body as Blob).arrayBuffer());
    expect(sent.equals(Buffer.from(bytes.subarray(5 * MiB)))).toBe(true);
  });

  test.each([
    ['a part PUT fails', () => ({ presignedUrls: [{ url: `${OSS}/0`, chunkIndex: 0 }] }), 500, 1],
    ['the service never confirms', () => ({ presignedUrls: [{ url: `${OSS}/0`, chunkIndex: 0 }] }), 200, 4],
    ['no part addresses are given', () => ({ uploadId: 'd1' }), 200, 1],
  ])('falls back to the chunked upload when %s', async (_label, direct, partStatus, directCalls) => {
    const t = await setup({ file: new Uint8Array(MiB + 5), respond: chunkedService({ uploadStatus: 0 }, direct) });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(null, { status: partStatus })));

    await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'f1' });
    expect(t.paths()).toEqual([
      ...Array<string>(directCalls).fill('POST /api/files/uploads/direct'),
      'POST /api/files/uploads/init',
      'PUT /api/files/uploads/chunk/u1/0',
      'PUT /api/files/uploads/chunk/u1/1',
      'POST /api/files/uploads/commit/u1',
      'POST /api/bookshelves/books/file',
    ]);
    const init = t.requests.find((r) => r.path === '/api/files/uploads/init')!;
    const md5 = (t.requests[0]!.body as { md5: string }).md5;
    expect(init.body).toMatchObject({ fileHash: md5, md5, chunkSize: MiB, totalChunks: 2, bizType: 'book' });
    expect(t.requests.find((r) => r.path.includes('/commit/'))!.body).toEqual({ finalHash: md5 });
    const chunk = t.requests.find((r) => r.path.endsWith('/chunk/u1/1'))!;
    expect(chunk.contentType).toMatch(/^multipart\/form-data; boundary=folivox-/);
    expect(multipartText(chunk)).toContain('Content-Disposition: form-data; name="chunk"; filename="blob"');
    expect((chunk.bytes as Uint8Array).byteLength).toBeGreaterThan(5);
  });

  test('a session change during the direct upload ends the transfer instead of falling back', async () => {
    const t = await setup({ respond: chunkedService({ uploadStatus: 0 }, () => ({ presignedUrls: [{ url: `${OSS}/0`, chunkIndex: 0 }] })) });
    let putStarted!: () => void;
    const started = new Promise<void>((resolve) => (putStarted = resolve));
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => {
            putStarted();
            init.signal!.addEventListener('abort', () => reject(init.signal!.reason));
          }),
      ),
    );
    const outcome = t.run().catch((error: unknown) => error);
    await started;
    t.changeSession();
    t.clock.fire();

    expect(await outcome).toMatchObject({ message: '账号已切换', code: 'API_SESSION_CHANGED', retryable: false });
    expect(t.paths()).toEqual(['POST /api/files/uploads/direct']);
  });

  test.each([
    ['sends the one chunk not stored yet', { uploadStatus: 1, currentIndex: 2 }, ['PUT /api/files/uploads/chunk/u1/2', 'POST /api/files/uploads/commit/u1'], 'f1'],
    ['commits at once when every chunk is stored', { uploadStatus: 1, currentIndex: 3 }, ['POST /api/files/uploads/commit/u1'], 'f1'],
    ['takes the upload id when the file is already stored', { uploadStatus: 2 }, [], 'u1'],
  ])('a chunked upload %s', async (_label, init, expected, fileId) => {
    const t = await setup({ file: new Uint8Array(2 * MiB + 1), respond: chunkedService(init) });
    await seed(t.name, 'checkpoints', [{ id: 'transfer:t1', value: { uploadId: 'u1', stage: 'chunks', md5: 'a'.repeat(32) } }]);

    await expect(t.run()).resolves.toEqual({ complete: true, fileId });
    expect(t.paths()).toEqual(['POST /api/files/uploads/init', ...expected, 'POST /api/bookshelves/books/file']);
    expect(t.requests[0]!.body).toMatchObject({ fileHash: 'a'.repeat(32), totalChunks: 3 });
  });

  test('a commit without a file id is a retryable failure and keeps the chunk stage', async () => {
    const t = await setup({ respond: (r) => (r.path === '/api/files/uploads/init' ? { uploadStatus: 0, uploadId: 'u1' } : {}) });
    await seed(t.name, 'checkpoints', [{ id: 'transfer:t1', value: { stage: 'chunks', md5: 'a'.repeat(32) } }]);
    await expect(t.run()).rejects.toMatchObject({ message: '上传尚未完成', retryable: true });
    expect((await t.checkpoint())!.value).toMatchObject({ stage: 'chunks', uploadId: 'u1' });
  });

  test('a derived book is not bound', async () => {
    const t = await setup({ payload: { book: { ...BOOK, sourceBookId: 'b0' } }, respond: chunkedService({ uploadStatus: 2 }) });
    await seed(t.name, 'checkpoints', [{ id: 'transfer:t1', value: { stage: 'chunks', md5: 'a'.repeat(32) } }]);
    await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'u1' });
    expect(t.paths()).toEqual(['POST /api/files/uploads/init']);
  });
});

describe('file.cover', () => {
  test('sends a hand-built multipart body and keeps the returned address', async () => {
    const png = new Uint8Array([137, 80, 78, 71]);
    const t = await setup({
      operation: 'file.cover',
      payload: { bookId: 'b1', filePath: 'covers/c1', fileName: 'my "cover"\r\n.png' },
      respond: () => ({ coverUrl: 'https://cdn.test/c1.png' }),
    });
    await seed(t.name, 'files', [{ path: 'covers/c1', content: new Blob([png], { type: 'image/png' }) }]);

    await expect(t.run()).resolves.toEqual({ coverUrl: 'https://cdn.test/c1.png' });
    const [request] = t.requests;
    const boundary = /^multipart\/form-data; boundary=(folivox-[0-9a-f-]{36})$/.exec(request!.contentType!)![1]!;
    expect(request).toMatchObject({ method: 'POST', path: '/api/bookshelves/books/cover/upload' });
    expect(multipartText(request!)).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="bookId"\r\n\r\nb1\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="my %22cover%22%0D%0A.png"\r\n` +
        `Content-Type: image/png\r\n\r\n${new TextDecoder().decode(png)}\r\n` +
        `--${boundary}--\r\n`,
    );
    expect((await t.book())!.value.remoteCoverImageUrl).toBe('https://cdn.test/c1.png');
  });
});

describe('missing local files', () => {
  test.each([
    ['a book file', 'file.upload', { book: BOOK }, '本地文件不可用'],
    ['a cover', 'file.cover', { bookId: 'b1', filePath: 'covers/none', fileName: 'c.png' }, '封面文件不可用'],
  ])('%s fails for good with SYNC_FILE_MISSING', async (_label, operation, payload, message) => {
    const t = await setup({ operation, payload, file: null });
    await expect(t.run()).rejects.toMatchObject({ message, code: 'SYNC_FILE_MISSING', retryable: false });
    expect(t.requests).toEqual([]);
  });
});

describe("an upload moved from the guest's database", () => {
  const uploaded: Respond = (request) => (request.path === '/api/files/uploads/direct' ? { uploaded: true, uploadId: 'f1' } : {});
  test.each([
    ["the guest's copy before it is copied over", 'guest', true],
    ["the account's own copy when the guest never had the file", 'account', true],
    ['neither', 'none', false],
  ])('reads %s', async (_label, holder, ok) => {
    const guest = freshName();
    const t = await setup({ payload: { book: BOOK, sourceDatabase: guest }, file: holder === 'account' ? undefined : null, respond: uploaded });
    if (holder === 'guest') await seed(guest, 'files', [{ path: bookFilePath(BOOK), content: new Blob([new Uint8Array(4)]) }]);
    if (ok) {
      await expect(t.run()).resolves.toEqual({ complete: true, fileId: 'f1' });
      expect((await t.book())!.value.fileId).toBe('f1');
    } else {
      await expect(t.run()).rejects.toMatchObject({ code: 'SYNC_FILE_MISSING' });
    }
  });
});

describe('file.download', () => {
  test('an expired address (403) re-reads the book once, downloads again, and the waiter gets progress and the end', async () => {
    const t = await setup({ operation: 'file.download', respond: () => ({ bookId: 'b1', url: 'https://cdn.test/fresh' }) });
    vi.mocked(t.files.download)
      .mockRejectedValueOnce(Object.assign(new Error('File download failed with status 403'), { status: 403 }))
      .mockImplementationOnce(async (_book, _cover, _signal, progress) => progress({ progress: 10, total: 10 }));
    const reports: TransferProgress[] = [];
    const waiting = waitForTransfer(t.name, 't1', (r) => reports.push(r), { currentDatabase: () => t.name, online: () => true });

    await expect(t.run()).resolves.toEqual({ complete: true, downloadedAt: 5_000 });
    expect(t.paths()).toEqual(['GET /api/bookshelves/books/b1']);
    expect(vi.mocked(t.files.download).mock.calls[1]![0]).toMatchObject({ url: 'https://cdn.test/fresh' });
    expect((await t.book())!.value.downloadedAt).toBe(5_000);
    await expect(waiting).resolves.toEqual({ complete: true, downloadedAt: 5_000 });
    expect(reports).toEqual([{ progress: 10, total: 10 }]);
  });

  test('a text book converted as it arrived keeps its chapter map in the book and tells the waiter', async () => {
    const t = await setup({ operation: 'file.download', payload: { book: { ...BOOK, sourceFileType: 'txt' } } });
    const map = [{ chapterIndex: 0, charOffset: 12, length: 300 }];
    vi.mocked(t.files.download).mockImplementationOnce(async (book) => void (book.txtChapterMap = map));
    await expect(t.run()).resolves.toEqual({ complete: true, downloadedAt: 5_000, txtChapterMap: map });
    expect((await t.book())!.value).toMatchObject({ downloadedAt: 5_000, txtChapterMap: map });
  });

  test.each([
    ['a second 403 after the re-read', [403, 403], 1],
    ['a 404', [404], 0],
    ['a 403 for a derived book', [403], 0, { ...BOOK, sourceBookId: 'b0' }],
  ])('fails on %s', async (_label, statuses, rereads, book: LibraryBook = BOOK) => {
    const t = await setup({ operation: 'file.download', payload: { book }, respond: () => ({ bookId: 'b1' }) });
    for (const status of statuses) {
      vi.mocked(t.files.download).mockRejectedValueOnce(Object.assign(new Error(`status ${status}`), { status }));
    }
    await expect(t.run()).rejects.toMatchObject({ status: statuses.at(-1) });
    expect(t.requests).toHaveLength(rereads);
    expect(await t.checkpoint()).toBeUndefined();
  });

  test.each([
    ['is encoded into the path', 'b 1?', ['GET /api/bookshelves/books/b%201%3F'], 'SYNC_HTTP'],
    ['is refused with a slash', 'a/../b', [], 'SYNC_PROTOCOL'],
  ])('the book id of the re-read %s', async (_label, bookId, paths, code) => {
    const t = await setup({ operation: 'file.download', payload: { book: { ...BOOK, bookId } } });
    await seed(t.name, 'books', [{ id: 'book:b1', value: { ...BOOK, bookId }, dirty: {}, deleted: false }]);
    t.respondWith(() => {
      throw new SyncError('请求失败 (500)', { code: 'SYNC_HTTP' });
    });
    vi.mocked(t.files.download).mockRejectedValueOnce(Object.assign(new Error('expired'), { status: 403 }));
    await expect(t.run()).rejects.toMatchObject({ code });
    expect(t.paths()).toEqual(paths);
  });
});

describe('file.cleanup', () => {
  test.each([
    ['another live book has the same hash', { id: 'book:b2', value: { bookId: 'b2', hash: 'h1' }, dirty: {}, deleted: false }, false],
    ['a live book is derived from it', { id: 'derived:b1:h3', value: { bookId: 'b3', hash: 'h3', sourceBookId: 'b1' }, dirty: {}, deleted: false }, false],
    ['only a deleted book shares the hash', { id: 'book:b2', value: { bookId: 'b2', hash: 'h1' }, dirty: {}, deleted: true }, true],
  ])('when %s', async (_label, other, removes) => {
    const t = await setup({ operation: 'file.cleanup' });
    await seed(t.name, 'books', [other]);
    await expect(t.run()).resolves.toEqual({});
    expect(t.files.remove).toHaveBeenCalledTimes(removes ? 1 : 0);
    expect(!!(await readOne(t.name, 'files', bookFilePath(BOOK)))).toBe(!removes);
  });
});

describe('the currency check', () => {
  test('a task this page no longer owns is cancelled before any work', async () => {
    const t = await setup();
    await seed(t.name, 'tasks', [task({ id: 't1', entity: 'book:b1', operation: 'file.upload', status: 'running', owner: 'other' })]);
    await expect(t.run()).rejects.toMatchObject({ message: '传输已取消', code: 'SYNC_CANCELLED', retryable: false });
    expect(t.files.read).not.toHaveBeenCalled();
  });

  test('without a file adapter the task waits as a dependency', async () => {
    const name = freshName();
    const session = { profileId: 'p1', database: name, generation: 1 };
    const running = task({ id: 't1', entity: 'book:b1', operation: 'file.download', status: 'running', owner: 'me' });
    await seed(name, 'tasks', [running]);
    const runner = createTransferRunner({ api: { api: async () => ({}), check: () => {} }, files: () => null, currentSession: async () => session });
    await expect(runner.runTransfer(session, running)).rejects.toMatchObject({
      message: '文件服务尚未就绪',
      code: 'SYNC_DEPENDENCY',
      retryable: true,
    });
  });
});
