import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import type { IncomingHttpHeaders } from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import type { SyncStateView } from './areas/sync/index.ts';
import { routes, sockets } from './routes.ts';
import { startFakeService, type FakeService, type LoggedRequest } from './service.ts';

const here = dirname(fileURLToPath(import.meta.url));
const ORIGIN = 'http://localhost:5173';
let certDir: string;
let ca: string;
let service: FakeService;

interface Reply {
  status: number;
  headers: IncomingHttpHeaders;
  bytes: Buffer;
}

function call(url: string, options: { method?: string; headers?: Record<string, string>; body?: string | Buffer; timeoutMs?: number } = {}) {
  const target = new URL(url, `https://127.0.0.1:${service.port}`);
  // Node sends a DELETE body without a length unless it is given, as browsers always do.
  const headers = { ...options.headers, ...(options.body !== undefined ? { 'content-length': String(Buffer.byteLength(options.body)) } : {}) };
  return new Promise<Reply | 'no answer'>((resolve, reject) => {
    const req = https.request(
      { host: '127.0.0.1', port: service.port, path: target.pathname + target.search, method: options.method ?? 'GET', ca, servername: 'localhost', headers },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, bytes: Buffer.concat(chunks) }));
      },
    );
    if (options.timeoutMs) {
      req.setTimeout(options.timeoutMs, () => {
        req.destroy();
        resolve('no answer');
      });
    }
    req.on('error', reject);
    req.end(options.body);
  });
}

async function answered(url: string, options: Parameters<typeof call>[1] = {}): Promise<Reply> {
  const reply = await call(url, options);
  if (reply === 'no answer') throw new Error(`${url} was not answered`);
  return reply;
}

/** A service call: JSON in, the envelope out. */
async function api(method: string, path: string, body?: unknown): Promise<{ code: number; message?: string; data: any }> {
  const reply = await answered(path, { method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return JSON.parse(reply.bytes.toString('utf8'));
}

const control = async (method: string, what: string, body?: unknown) =>
  JSON.parse((await answered(`/__fake/${what}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })).bytes.toString('utf8'));
const state = () => control('GET', 'sync/state') as Promise<SyncStateView>;
const md5 = (bytes: Buffer) => createHash('md5').update(bytes).digest('hex');

function multipart(fields: { name: string; filename?: string; bytes: Buffer }[]): { type: string; body: Buffer } {
  const boundary = 'folivox-test-boundary';
  const parts = fields.flatMap(({ name, filename, bytes }) => [
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"${filename ? `; filename="${filename}"` : ''}\r\n`),
    Buffer.from(filename ? 'Content-Type: application/octet-stream\r\n\r\n' : '\r\n'),
    bytes,
    Buffer.from('\r\n'),
  ]);
  return { type: `multipart/form-data; boundary=${boundary}`, body: Buffer.concat([...parts, Buffer.from(`--${boundary}--\r\n`)]) };
}

/** Bytes that differ at every offset, so a shifted or swapped part shows. */
function fileOf(size: number): Buffer {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  return bytes;
}

beforeAll(async () => {
  certDir = mkdtempSync(join(tmpdir(), 'folivox-sync-test-'));
  execFileSync(join(here, 'gen-test-ca'), [certDir]);
  ca = readFileSync(join(certDir, 'ca.pem'), 'utf8');
  service = await startFakeService({
    key: readFileSync(join(certDir, 'server-key.pem')),
    cert: readFileSync(join(certDir, 'server.pem')),
    routes,
    sockets,
  });
});
afterAll(async () => {
  await service?.close();
  rmSync(certDir, { recursive: true, force: true });
});
beforeEach(async () => {
  await control('POST', 'reset');
});

test('a full snapshot of more than one page lists every live book once, in pages of 500', async () => {
  const books = Array.from({ length: 503 }, (_, i) => ({ bookId: `b${i}`, title: `Book ${i}` }));
  await control('POST', 'sync/seed', { books });
  expect((await api('DELETE', '/api/bookshelves/books', ['b7'])).code).toBe(0);

  const { snapshotCursor } = (await api('POST', '/api/bookshelves/books/sync/snapshot/start')).data;
  expect(snapshotCursor).toMatch(/^\d+$/);
  const seen: string[] = [];
  const seqs: number[] = [];
  let seq = '0';
  for (;;) {
    const query = new URLSearchParams({ snapshotCursor, size: '500', ...(seq === '0' ? {} : { cursorSyncSeq: seq }) });
    const page = (await api('GET', `/api/bookshelves/books/sync/snapshot/page?${query}`)).data;
    expect(page.snapshotCursor).toBe(snapshotCursor);
    seen.push(...page.books.map((b: { bookId: string }) => b.bookId));
    seqs.push(Number(page.nextCursorSyncSeq));
    if (!page.hasMore) break;
    seq = page.nextCursorSyncSeq;
  }
  expect(seqs.length).toBe(2);
  expect(seqs[1]).toBeGreaterThan(seqs[0]!);
  expect(seen.length).toBe(502);
  expect(new Set(seen).size).toBe(502);
  expect(seen).not.toContain('b7');
  expect((await api('GET', '/api/bookshelves/books/sync/snapshot/page?snapshotCursor=x')).code).toBe(400);
});

test('edits after a cursor come back as change pages; deletions show in brief and reads by id', async () => {
  await control('POST', 'sync/seed', { books: [{ bookId: 'a', title: 'A' }, { bookId: 'b 1', title: 'B' }] });
  const cursor = (await api('GET', '/api/bookshelves/books/sync/changes?cursor=0&size=500')).data.nextCursor;

  const saved = await api('POST', '/api/bookshelves/books/metadata', [{ bookId: 'c', title: 'C', author: 'Ann', sourceFileMd5: 'f'.repeat(32) }]);
  expect(saved.data).toEqual([expect.objectContaining({ bookId: 'c', title: 'C', author: 'Ann', status: 1, deletedAt: null })]);
  expect((await api('POST', '/api/bookshelves/books/rename', { bookId: 'c', name: 'C2' })).code).toBe(0);
  expect((await api('POST', '/api/bookshelves/books/pin/update', [{ bookId: 'a', pinned: true, pinTime: 5 }])).code).toBe(0);
  expect((await api('DELETE', '/api/bookshelves/books', ['b 1'])).code).toBe(0);

  const first = (await api('GET', `/api/bookshelves/books/sync/changes?cursor=${cursor}&size=2`)).data;
  expect(first.changes.map((b: { bookId: string }) => b.bookId)).toEqual(['c', 'a']);
  expect(first.changes[0].title).toBe('C2');
  expect(first.hasMore).toBe(true);
  const second = (await api('GET', `/api/bookshelves/books/sync/changes?cursor=${first.nextCursor}&size=2`)).data;
  expect(second.changes).toEqual([expect.objectContaining({ bookId: 'b 1', status: 0, deletedAt: expect.any(Number) })]);
  expect(second.hasMore).toBe(false);
  const idle = (await api('GET', `/api/bookshelves/books/sync/changes?cursor=${second.nextCursor}&size=2`)).data;
  expect(idle).toEqual({ changes: [], hasMore: false, nextCursor: second.nextCursor });

  const unknown = await api('DELETE', '/api/bookshelves/books', ['nobody']);
  expect([unknown.code, typeof unknown.message]).toEqual([210002, 'string']);
  expect((await api('GET', '/api/bookshelves/books/brief?bookIds=a&bookIds=b%201&bookIds=nobody')).data).toEqual([
    { bookId: 'a', status: 1, deletedAt: null, deletedFile: true },
    { bookId: 'b 1', status: 0, deletedAt: expect.any(Number), deletedFile: true },
  ]);
  expect((await api('GET', '/api/bookshelves/books/b%201')).data).toMatchObject({ bookId: 'b 1', title: 'B', status: 0 });
  expect((await api('GET', '/api/bookshelves/books/nobody')).code).toBe(210002);
});

test('groups, notes, bookmarks and settings read back what was sent', async () => {
  await control('POST', 'sync/seed', { books: [{ bookId: 'a', title: 'A' }] });
  const { groupId } = (await api('POST', '/api/bookshelves/book-group', { name: 'Novels' })).data;
  await api('POST', '/api/bookshelves/book-group/move-books', { bookIds: ['a'], groupId });
  await api('PUT', '/api/bookshelves/book-group', { groupId, name: 'Classics' });
  expect((await api('GET', '/api/bookshelves/book-group/list')).data).toEqual([expect.objectContaining({ groupId, name: 'Classics' })]);
  await api('DELETE', '/api/bookshelves/book-group', { groupIds: [groupId] });
  expect((await api('GET', '/api/bookshelves/book-group/list')).data).toEqual([]);
  expect((await state()).books[0]!.groupId).toBeNull();

  const note = { bookId: 'a', position: 'epubcfi(/6/2)', originalText: 'x', note: 'n', type: 2, style: 'underline', bookNoteId: 'local:1' };
  const kept = (await api('POST', '/api/reading/notes', note)).data.noteId;
  const gone = (await api('POST', '/api/reading/notes', note)).data.noteId;
  const before = (await api('GET', '/api/reading/notes/list?bookId=a')).data;
  expect(before.map((n: { id: string }) => n.id)).toEqual([kept, gone]);
  await api('PUT', `/api/reading/notes/${kept}`, { note: 'edited' });
  await api('DELETE', `/api/reading/notes/${gone}`);
  const after = (await api('GET', `/api/reading/notes/list?bookId=a&startTime=${before[1].updatedAt}`)).data;
  expect(after.map((n: { id: string; status: number; note: string }) => [n.id, n.status, n.note])).toEqual([
    [kept, 1, 'edited'],
    [gone, 0, 'n'],
  ]);
  expect((await api('GET', '/api/reading/notebooks')).data).toEqual([expect.objectContaining({ bookId: 'a', noteCount: 1 })]);

  const mark = (operation: string) => ({ bookId: 'a', bookType: 'epub', dataType: 'BOOKMARK', operation, clientOperationTime: 1, data: '{"id":"m1"}' });
  await api('POST', '/api/book/sync/v1/operation/save', [mark('ADD'), mark('DELETE')]);
  const pull = (lastSyncId?: string) => api('POST', '/api/book/sync/v1/data/pull', { bookId: 'a', bookType: 'epub', dataType: 'BOOKMARK', size: 1, lastSyncId });
  const page = (await pull()).data;
  expect([page.records.map((r: { dataId: string; operation: string }) => [r.dataId, r.operation]), page.hasMore]).toEqual([[['m1', 'ADD']], true]);
  const next = (await pull(page.lastSyncId)).data;
  expect([next.records[0].operation, next.hasMore, Number(next.lastSyncId)]).toEqual(['DELETE', false, Number(page.lastSyncId) + 1]);

  await api('POST', '/api/user/config/push', [{ key: 'ttsConfigs', value: '{"v":1}' }]);
  expect((await api('POST', '/api/user/config/pull', { key: 'ttsConfigs' })).data).toEqual([expect.objectContaining({ key: 'ttsConfigs', value: '{"v":1}' })]);
  await api('POST', '/api/bookshelves/books/customizations', { bookId: 'a', params: [{ key: 'font', value: 'serif' }] });
  expect((await api('GET', '/api/bookshelves/books/customizations?bookId=a')).data).toEqual([{ key: 'font', value: 'serif' }]);

  expect((await api('PUT', '/api/reading/v2/records', { bookId: 'a', progress: 0.5, lastReadAt: 1234 })).code).toBe(0);
  expect((await api('PUT', '/api/reading/v2/records', { bookId: 'nobody', progress: 0.5, lastReadAt: 1 })).code).toBe(230005);
  expect((await state()).books[0]).toMatchObject({ progress: 0.5, lastReadAt: 1234 });
  await api('POST', '/stat/reading/mergeGuestDailyStat', { days: [1] });
  expect((await state()).statistics).toEqual([{ days: [1] }]);

  await control('POST', 'sync/knobs', { clockOffsetMs: 3_600_000 });
  const { timestamp } = (await api('GET', '/api/configs/timestamp')).data;
  expect(timestamp - Date.now()).toBeGreaterThan(3_590_000);
});

test('a direct upload of two parts asks only for missing parts and confirms once all are stored', async () => {
  const part = 5 * 1024 * 1024;
  const file = fileOf(part + 1000);
  const request = { fileName: 'big.epub', ext: 'epub', bizType: 'book', fileSize: file.length, md5: md5(file), chunkSize: part, totalChunks: 2 };
  const first = (await api('POST', '/api/files/uploads/direct', request)).data;
  expect(first.uploaded).toBe(false);
  expect(first.presignedUrls.map((p: { chunkIndex: number }) => p.chunkIndex)).toEqual([0, 1]);
  const [url0, url1] = first.presignedUrls.map((p: { url: string }) => p.url) as [string, string];

  const preflight = await answered(url0, { method: 'OPTIONS', headers: { origin: ORIGIN, 'access-control-request-method': 'PUT', 'access-control-request-headers': 'content-type' } });
  expect([preflight.status, preflight.headers['access-control-allow-methods']]).toEqual([204, 'PUT']);
  const put0 = await answered(url0, { method: 'PUT', headers: { origin: ORIGIN }, body: file.subarray(0, part) });
  expect([put0.status, put0.headers['access-control-allow-origin']]).toEqual([200, ORIGIN]);
  expect((await answered(url1.replace(/sig=[^&]+/, 'sig=forged'), { method: 'PUT', body: file.subarray(part) })).status).toBe(403);
  expect((await answered(url1, { method: 'PUT', body: file.subarray(part + 1) })).status).toBe(400);

  const second = (await api('POST', '/api/files/uploads/direct', request)).data;
  expect([second.uploadId, second.presignedUrls.map((p: { chunkIndex: number }) => p.chunkIndex)]).toEqual([first.uploadId, [1]]);
  await answered(second.presignedUrls[0].url, { method: 'PUT', body: file.subarray(part) });
  const done = (await api('POST', '/api/files/uploads/direct', request)).data;
  expect(done.uploaded).toBe(true);

  const { objects } = await state();
  expect(objects).toEqual([expect.objectContaining({ fileId: done.uploadId, md5: md5(file), size: file.length })]);
  const stored = await control('GET', `sync/objects/${done.uploadId}`);
  expect(Buffer.from(stored.content, 'base64').equals(file)).toBe(true);
  expect((await api('POST', '/api/files/uploads/direct', request)).data).toEqual({ uploaded: true, uploadId: done.uploadId });
  const logged = ((await control('GET', 'requests')) as LoggedRequest[]).find((r) => r.method === 'PUT');
  expect([logged!.body, logged!.bodyLength]).toEqual(['', part]);
}, 60_000); // 10 MiB over TLS and back as base64: seconds on a busy machine

test('a chunked upload resumes at the stored count and commits only once every chunk is stored', async () => {
  const file = fileOf(3500);
  const seeded = await control('POST', 'sync/uploads', { content: file.toString('base64'), chunkSize: 1000, storedChunks: 2, fileName: 'a.txt' });
  const init = (await api('POST', '/api/files/uploads/init', { fileName: 'a.txt', ext: 'txt', fileSize: 3500, fileHash: md5(file), chunkSize: 1000, totalChunks: 4, bizType: 'book' })).data;
  expect(init).toEqual({ uploadStatus: 1, uploadId: seeded.uploadId, currentIndex: 2 });

  const commit = (hash: string) => api('POST', `/api/files/uploads/commit/${init.uploadId}`, { finalHash: hash });
  const chunk = async (index: number) => {
    const form = multipart([{ name: 'chunk', filename: 'blob', bytes: file.subarray(index * 1000, (index + 1) * 1000) }]);
    return JSON.parse((await answered(`/api/files/uploads/chunk/${init.uploadId}/${index}`, { method: 'PUT', headers: { 'content-type': form.type }, body: form.body })).bytes.toString());
  };
  expect((await commit(md5(file))).code).not.toBe(0);
  expect((await chunk(2)).code).toBe(0);
  expect((await commit(md5(file))).code).not.toBe(0);
  expect((await chunk(3)).code).toBe(0);
  expect((await commit('0'.repeat(32))).code).not.toBe(0);
  const { fileId } = (await commit(md5(file))).data;
  expect(typeof fileId).toBe('string');

  const { objects, uploads } = await state();
  expect(objects).toEqual([expect.objectContaining({ fileId, md5: md5(file), size: 3500 })]);
  expect(uploads).toEqual([expect.objectContaining({ uploadId: init.uploadId, storedChunks: [0, 1, 2, 3], fileId })]);
  const again = (await api('POST', '/api/files/uploads/init', { fileName: 'a.txt', ext: 'txt', fileSize: 3500, fileHash: md5(file), chunkSize: 1000, totalChunks: 4 })).data;
  expect([again.uploadStatus, again.uploadId]).toEqual([2, fileId]);
});

test('a bound book file downloads with HEAD and ranges through signed URLs that expire', async () => {
  const file = fileOf(10_000);
  const { objects } = await control('POST', 'sync/seed', { objects: [{ name: 'a.epub', content: file.toString('base64') }] });
  await control('POST', 'sync/seed', { books: [{ bookId: 'a', title: 'A' }] });
  const bound = await api('POST', '/api/bookshelves/books/file', { bookId: 'a', fileId: objects[0].fileId });
  expect(bound.data).toMatchObject({ sourceFileId: objects[0].fileId, sourceFileMd5: md5(file) });
  const url = (await api('GET', '/api/bookshelves/books/a')).data.bookFile as string;
  expect(url).toMatch(new RegExp(`^https://127\\.0\\.0\\.1:${service.port}/`));

  const head = await answered(url, { method: 'HEAD', headers: { origin: ORIGIN } });
  expect([head.status, head.headers['content-length'], head.headers['accept-ranges'], head.bytes.length]).toEqual([200, '10000', 'bytes', 0]);
  expect(head.headers['access-control-expose-headers']).toMatch(/Content-Range/);
  const ranges: [string, number, string | undefined, Buffer][] = [
    ['bytes=100-199', 206, 'bytes 100-199/10000', file.subarray(100, 200)],
    ['bytes=9990-', 206, 'bytes 9990-9999/10000', file.subarray(9990)],
    ['bytes=-5', 206, 'bytes 9995-9999/10000', file.subarray(9995)],
    ['bytes=20000-', 416, 'bytes */10000', Buffer.alloc(0)],
  ];
  for (const [range, status, contentRange, bytes] of ranges) {
    const reply = await answered(url, { headers: { range } });
    expect([range, reply.status, reply.headers['content-range'], reply.bytes.equals(bytes)]).toEqual([range, status, contentRange, true]);
  }
  expect((await answered(url.replace('/get/', '/get/x'))).status).toBe(403);

  await control('POST', 'sync/knobs', { urlLifetimeMs: 0 });
  const expired = (await api('GET', '/api/bookshelves/books/a')).data.bookFile as string;
  expect((await answered(expired)).status).toBe(403);

  const cover = multipart([{ name: 'bookId', bytes: Buffer.from('a') }, { name: 'file', filename: 'c.png', bytes: Buffer.from('png') }]);
  const uploaded = JSON.parse((await answered('/api/bookshelves/books/cover/upload', { method: 'POST', headers: { 'content-type': cover.type }, body: cover.body })).bytes.toString());
  expect((await answered(uploaded.data.url)).bytes.toString()).toBe('png');
  expect((await state()).books[0]).toMatchObject({ cover: uploaded.data.url, coverSource: 'CUSTOM' });
});

test('held and applied rules store the change; pattern rules match parameterised paths', async () => {
  await control('POST', 'scenario', {
    rules: [
      { method: 'POST', path: '/api/bookshelves/books/metadata', hold: true, times: 1 },
      { method: 'PUT', pathPattern: '/api/reading/notes/:id', apply: true, status: 500, body: { error: 'after the write' } },
      { method: 'GET', pathPattern: '/api/bookshelves/books/:bookId', body: { code: 210002, message: 'scripted' }, times: 1 },
    ],
  });
  const held = await call('/api/bookshelves/books/metadata', { method: 'POST', body: JSON.stringify([{ bookId: 'h', title: 'Held' }]), timeoutMs: 300 });
  expect(held).toBe('no answer');
  expect((await state()).books).toEqual([expect.objectContaining({ bookId: 'h', title: 'Held' })]);

  const { noteId } = (await api('POST', '/api/reading/notes', { bookId: 'h', note: 'before' })).data;
  const failed = await answered(`/api/reading/notes/${noteId}`, { method: 'PUT', body: JSON.stringify({ note: 'after' }) });
  expect([failed.status, JSON.parse(failed.bytes.toString())]).toEqual([500, { error: 'after the write' }]);
  expect((await state()).notes[0]!.note).toBe('after');

  expect((await api('GET', '/api/bookshelves/books/h')).code).toBe(210002);
  expect((await api('GET', '/api/bookshelves/books/h')).data.title).toBe('Held');
  expect((await api('GET', '/api/bookshelves/books/brief?bookIds=h')).data).toEqual([{ bookId: 'h', status: 1, deletedAt: null, deletedFile: true }]);
});
