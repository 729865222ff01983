import { beforeAll, describe, expect, inject, it } from 'vitest';
import { CACHED_CHUNKS, CHUNK_BYTES, MAX_RANGE_BYTES, RemoteFile } from './remote-file.ts';

interface Logged {
  method: string;
  path: string;
  headers: Record<string, string>;
}

const base = inject('fakeServiceUrl');
const SIZE = 3 * MAX_RANGE_BYTES + 5_000;
const content = new Uint8Array(SIZE).map((_, i) => (i * 31 + 7) & 0xff);
let url = '';
let path = '';

beforeAll(async () => {
  const reply = await fetch(`${base}/__fake/sync/seed`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ objects: [{ name: `remote-${Date.now()}.pdf`, content: Buffer.from(content).toString('base64') }] }),
  });
  const { objects } = (await reply.json()) as { objects: { fileId: string }[] };
  path = `/__oss/public/${encodeURIComponent(objects[0]!.fileId)}`;
  url = `${base}${path}`;
});

// The service's log is shared with other tests: only this file's object counts.
async function requestsSince(seen: number): Promise<Logged[]> {
  const log = (await (await fetch(`${base}/__fake/requests`)).json()) as Logged[];
  return log.filter((r) => r.path === path).slice(seen);
}

// Deep equality of megabyte arrays is slow in the test runner.
const matches = (bytes: Uint8Array, start: number, end: number) => Buffer.compare(Buffer.from(bytes), Buffer.from(content.subarray(start, end))) === 0;

// MiB ranges from a TLS server in this process: seconds on a busy machine.
describe('RemoteFile against the object store', { timeout: 60_000 }, () => {
  it('learns the size with one HEAD, serves small reads from cached chunks and splits large ones', async () => {
    const before = (await requestsSince(0)).length;
    const file = await new RemoteFile(url, 'book.pdf').open();
    expect(file.size).toBe(SIZE);
    expect(file.type).toBe('application/octet-stream');

    expect(matches(await file.slice(5_000, 5_100).bytes(), 5_000, 5_100)).toBe(true);
    // Inside the chunk already fetched, including the 1,024 bytes before it.
    expect(matches(await file.slice(4_000, 4_010).bytes(), 4_000, 4_010)).toBe(true);
    expect(matches(await file.slice(100_000, 100_500).bytes(), 100_000, 100_500)).toBe(true);
    expect(matches(await file.slice(200_000, 200_000 + CHUNK_BYTES + 1).bytes(), 200_000, 200_000 + CHUNK_BYTES + 1)).toBe(true);
    expect(matches(await file.slice(0, 2 * MAX_RANGE_BYTES + 10).bytes(), 0, 2 * MAX_RANGE_BYTES + 10)).toBe(true);

    const made = (await requestsSince(before)).map((r) => `${r.method} ${r.headers.range ?? ''}`.trim());
    expect(made).toEqual([
      'HEAD',
      `GET bytes=3976-${3976 + CHUNK_BYTES - 1}`,
      `GET bytes=200000-${200_000 + CHUNK_BYTES}`,
      `GET bytes=0-${MAX_RANGE_BYTES - 1}`,
      `GET bytes=${MAX_RANGE_BYTES}-${2 * MAX_RANGE_BYTES - 1}`,
      `GET bytes=${2 * MAX_RANGE_BYTES}-${2 * MAX_RANGE_BYTES + 9}`,
    ]);
  });

  it('keeps ten chunks and drops the least recently used one', async () => {
    const file = await new RemoteFile(url).open();
    const read = (n: number) => file.slice(2_000 + n * 2 * CHUNK_BYTES, 2_010 + n * 2 * CHUNK_BYTES).bytes();
    for (let n = 0; n < CACHED_CHUNKS; n += 1) await read(n);
    const before = (await requestsSince(0)).length;
    await read(0);
    expect(await requestsSince(before)).toHaveLength(0);
    await read(CACHED_CHUNKS);
    await read(0);
    expect(await requestsSince(before)).toHaveLength(1);
    expect(matches(await read(1), 2_000 + 2 * CHUNK_BYTES, 2_010 + 2 * CHUNK_BYTES)).toBe(true);
    expect(await requestsSince(before)).toHaveLength(2);
  });
});

describe('RemoteFile failures', () => {
  const answering = (status: number) => (async () => new Response(null, { status })) as typeof fetch;

  it('names the status of a failed size or range request', async () => {
    await expect(new RemoteFile('https://x.test/f', 'f', '', 0, answering(404)).open()).rejects.toThrow('Failed to fetch file size: 404');
    const rangeFails = (async (_url: unknown, init?: RequestInit) =>
      new Response(null, init?.method === 'HEAD' ? { status: 200, headers: { 'content-length': '100' } } : { status: 416 })) as typeof fetch;
    const file = await new RemoteFile('https://x.test/f', 'f', '', 0, rangeFails).open();
    await expect(file.slice(0, 10).arrayBuffer()).rejects.toThrow('Failed to fetch range: 416');
  });

  it('takes its range out of a whole-file answer from a server that ignores ranges', async () => {
    const whole = new Uint8Array(300_000).map((_, i) => i & 0xff);
    const ignoresRange = (async (_url: unknown, init?: RequestInit) =>
      init?.method === 'HEAD'
        ? new Response(null, { status: 200, headers: { 'content-length': String(whole.length) } })
        : new Response(whole, { status: 200 })) as typeof fetch;
    const file = await new RemoteFile('https://x.test/f', 'f', '', 0, ignoresRange).open();
    expect([...(await file.slice(200_000, 200_004).bytes())]).toEqual([...whole.subarray(200_000, 200_004)]);
    expect((await file.slice(140_000, 290_000).bytes()).byteLength).toBe(150_000);
  });
});

