import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { apiClientReady, setServiceTransport } from '@/core/net/index.ts';
import { ChunkedUploader, directUpload, downloadFile, uploadFile, type TransferProgress, type UploadResult } from './index.ts';

// A request that outlived its test would otherwise reach the next test's transport.
beforeAll(() => apiClientReady());

const MiB = 1024 * 1024;
const OSS = 'http://127.0.0.1:9/oss';

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

let sent: Sent[];
let reply: (request: Sent) => unknown;
let partFetch: ReturnType<typeof vi.fn>;

beforeEach(() => {
  sent = [];
  reply = () => ({ code: 0, data: {} });
  setServiceTransport(async (input, init) => {
    const url = new URL(String(input), 'folivox-app://localhost');
    const raw = init?.body;
    const body = raw instanceof FormData ? Object.fromEntries(raw.entries()) : typeof raw === 'string' ? JSON.parse(raw) : raw;
    const request = { method: init?.method ?? 'GET', path: url.pathname, body };
    sent.push(request);
    return Response.json(reply(request));
  });
  partFetch = vi.fn(async () => new Response(null, { status: 200 }));
  vi.stubGlobal('fetch', partFetch);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setServiceTransport(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const file = (size: number, name = 'notes.txt') => new File([new Uint8Array(size).fill(3)], name);
const ok = (data: unknown) => ({ code: 0, data });
const paths = () => sent.map((r) => `${r.method} ${r.path}`);

// The chunked service: init answers `init` (upload id "u1"), commit gives "f1".
const chunked = (init: Record<string, unknown>) => (request: Sent) => {
  if (request.path === '/api/files/uploads/init') return ok({ uploadId: 'u1', ...init });
  if (request.path.startsWith('/api/files/uploads/commit/')) return ok({ fileId: 'f1' });
  return ok({});
};

function runChunked(upload: File, init: Record<string, unknown>) {
  reply = chunked(init);
  const reports: TransferProgress[] = [];
  return new Promise<{ result: UploadResult; reports: TransferProgress[] }>((resolve, reject) => {
    const uploader = new ChunkedUploader({
      file: upload,
      bizType: 'voice',
      onProgress: (r) => reports.push(r),
      onFinish: (result) => resolve({ result, reports }),
      onError: reject,
    });
    void uploader.fileCheck();
  });
}

// Uploads hash and copy MiB of file: seconds on a busy machine.
describe('ChunkedUploader', { timeout: 30_000 }, () => {
  test.each([
    ['from the first chunk for a new upload', { uploadStatus: 0, currentIndex: 2 }, [0, 1, 2]],
    ['after the chunks the service stores', { uploadStatus: 1, currentIndex: 1 }, [1, 2]],
    ['the last chunk when only it is missing', { uploadStatus: 1, currentIndex: 2 }, [2]],
    ['straight to commit when all chunks are stored', { uploadStatus: 1, currentIndex: 3 }, []],
  ])('uploads %s', async (_label, init, chunks) => {
    const { result, reports } = await runChunked(file(2 * MiB + 1, 'dir/voice.wav'), init);

    expect(result).toEqual({ remoteFileId: 'f1' });
    expect(paths()).toEqual([
      'POST /api/files/uploads/init',
      ...chunks.map((i) => `PUT /api/files/uploads/chunk/u1/${i}`),
      'POST /api/files/uploads/commit/u1',
    ]);
    expect(sent[0]!.body).toMatchObject({ fileName: 'voice.wav', ext: 'wav', fileSize: 2 * MiB + 1, chunkSize: MiB, totalChunks: 3, bizType: 'voice' });
    expect(sent.at(-1)!.body).toEqual({ finalHash: (sent[0]!.body as { fileHash: string }).fileHash });
    expect(reports.map((r) => r.progress)).toEqual(chunks.map((i) => i + 1));
    for (const r of sent.filter((s) => s.method === 'PUT')) expect((r.body as { chunk: Blob }).chunk.size).toBeGreaterThan(0);
  });

  test('a file the service already stores finishes without sending anything', async () => {
    const { result } = await runChunked(file(10), { uploadStatus: 2 });
    expect(result).toEqual({ remoteFileId: 'u1', exist: 1 });
    expect(paths()).toEqual(['POST /api/files/uploads/init']);
  });

  test.each([
    ['File upload check failed', (r: Sent) => (r.path.endsWith('/init') ? { code: 500, msg: 'no' } : ok({}))],
    ['File chunk upload failed', (r: Sent) => (r.path.includes('/chunk/') ? { code: 1 } : chunked({ uploadStatus: 0 })(r))],
    ['File merge failed', (r: Sent) => (r.path.includes('/commit/') ? { code: 1 } : chunked({ uploadStatus: 0 })(r))],
  ])('reports "%s"', async (message, service) => {
    reply = service;
    const error = await new Promise((resolve) => {
      void new ChunkedUploader({ file: file(10), onError: resolve, onFinish: () => resolve('finished') }).fileCheck();
    });
    expect(error).toMatchObject({ message });
  });
});

describe('uploadFile', { timeout: 30_000 }, () => {
  test('a file that is not a book goes straight to the chunked upload with its business type', async () => {
    reply = chunked({ uploadStatus: 0 });
    const onFinish = vi.fn();
    await expect(uploadFile(file(10, 'log.zip'), undefined, onFinish, undefined, 'log')).resolves.toEqual({ remoteFileId: 'f1' });
    expect(paths()[0]).toBe('POST /api/files/uploads/init');
    expect(sent[0]!.body).toMatchObject({ bizType: 'log' });
    expect(onFinish).toHaveBeenCalledWith({ remoteFileId: 'f1' });
  });

  test('a book whose direct upload fails falls back to chunks without a business type', async () => {
    const chunks = chunked({ uploadStatus: 0 });
    reply = (r) => (r.path.endsWith('/direct') ? { code: 500, msg: 'down' } : chunks(r));
    await expect(uploadFile(file(10, 'a.epub'))).resolves.toEqual({ remoteFileId: 'f1' });
    expect(paths().slice(0, 2)).toEqual(['POST /api/files/uploads/direct', 'POST /api/files/uploads/init']);
    expect(sent[1]!.body).not.toHaveProperty('bizType');
  });

  test('an aborted signal cancels with "Upload aborted" before anything is sent', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(uploadFile(file(10), undefined, undefined, controller.signal, 'log')).rejects.toMatchObject({
      name: 'AbortError',
      message: 'Upload aborted',
    });
    expect(sent).toEqual([]);
  });
});

describe('directUpload', { timeout: 30_000 }, () => {
  test('sends the listed parts as plain PUTs, then the service confirms', async () => {
    let asked = 0;
    reply = () => {
      asked += 1;
      return asked === 1
        ? ok({ uploadId: 'd1', presignedUrls: [{ url: `${OSS}/1`, chunkIndex: 1 }] })
        : ok({ uploaded: true, uploadId: 'd1' });
    };
    const reports: TransferProgress[] = [];
    const result = await directUpload({ file: file(6 * MiB, 'a.epub'), bizType: 'book', onProgress: (r) => reports.push(r) });

    expect(result).toEqual({ remoteFileId: 'd1', exist: 0 });
    expect(sent[0]!.body).toMatchObject({ fileName: 'a.epub', ext: 'epub', chunkSize: 5 * MiB, totalChunks: 2, bizType: 'book' });
    const [url, init] = partFetch.mock.calls[0]! as [string, RequestInit];
    expect(url).toBe(`${OSS}/1`);
    expect(init).toMatchObject({ method: 'PUT', credentials: 'omit' });
    expect(init.headers).toBeUndefined();
    expect((init.body as Blob).size).toBe(MiB);
    expect(reports.map((r) => [r.progress, r.total])).toEqual([
      [2, 2],
      [2, 2],
    ]);
  });

  test.each([
    ['Direct upload presigned urls are empty', () => ok({ uploadId: 'd1' }), 200],
    ['OSS chunk upload failed: 500', () => ok({ presignedUrls: [{ url: `${OSS}/0`, chunkIndex: 0 }] }), 500],
    ['Direct upload confirmation failed', () => ok({ presignedUrls: [{ url: `${OSS}/0`, chunkIndex: 0 }] }), 200],
  ])('fails with "%s"', async (message, service, status) => {
    reply = service;
    partFetch.mockImplementation(async () => new Response(null, { status }));
    await expect(directUpload({ file: file(10), bizType: 'book' })).rejects.toMatchObject({ message });
  });

  test('a file the service already has is confirmed without parts', async () => {
    reply = () => ok({ uploaded: true, uploadId: 'd2' });
    await expect(directUpload({ file: file(10), bizType: 'book' })).resolves.toEqual({ remoteFileId: 'd2', exist: 1 });
    expect(partFetch).not.toHaveBeenCalled();
  });
});

describe('downloadFile', () => {
  test('reads the body with byte progress', async () => {
    partFetch.mockImplementation(async () => new Response(new Uint8Array(300), { headers: { 'content-length': '300' } }));
    const reports: TransferProgress[] = [];
    const blob = await downloadFile('http://127.0.0.1:9/book.epub', (r) => reports.push(r));
    expect(blob.size).toBe(300);
    expect(reports.at(-1)).toMatchObject({ progress: 300, total: 300 });
  });

  test('a refused download carries its status and is logged without the query', async () => {
    partFetch.mockImplementation(async () => new Response('no', { status: 403 }));
    await expect(downloadFile('http://127.0.0.1:9/book.epub?sig=secret')).rejects.toMatchObject({
      message: 'File download failed with status 403',
      status: 403,
    });
    expect(console.error).toHaveBeenCalledWith(
      '[download failed]',
      expect.objectContaining({ errorType: 'DOWNLOAD_FAILED', method: 'GET', url: 'http://127.0.0.1:9/book.epub' }),
    );
  });
});
