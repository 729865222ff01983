// A book file that stays at its URL: its bytes are fetched by range when read.
import { getPlatform } from '@/core/utils/index.ts';

export const MAX_RANGE_BYTES = 1_024_000;
export const CHUNK_BYTES = 131_072;
export const CHUNK_LEAD_BYTES = 1_024;
export const CACHED_CHUNKS = 10;

type Fetch = typeof fetch;

interface Chunk {
  start: number;
  bytes: Uint8Array;
}

/** A slice of a remote file, read only when asked for its content. */
export class RemoteBlob {
  readonly #file: RemoteFile | null;
  readonly #start: number;
  readonly #end: number;
  readonly #type: string;

  constructor(file: RemoteFile | null, start: number, end: number, type: string) {
    this.#file = file;
    this.#start = start;
    this.#end = end;
    this.#type = type;
  }

  protected get file(): RemoteFile {
    return this.#file!;
  }
  get start(): number {
    return this.#start;
  }
  get end(): number {
    return this.#end;
  }
  get type(): string {
    return this.#type;
  }
  get size(): number {
    return Math.max(0, this.end - this.start);
  }

  slice(start = 0, end = this.size, type = ''): RemoteBlob {
    const at = (n: number) => (n < 0 ? Math.max(this.size + n, 0) : Math.min(n, this.size));
    return new RemoteBlob(this.file, this.start + at(start), this.start + Math.max(at(start), at(end)), type);
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.file.read(this.start, this.end);
    return bytes.buffer.byteLength === bytes.byteLength ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  }

  async bytes(): Promise<Uint8Array> {
    return new Uint8Array(await this.arrayBuffer());
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(await this.arrayBuffer());
  }

  stream(): ReadableStream<Uint8Array> {
    let at = this.start;
    return new ReadableStream({
      pull: async (controller) => {
        if (at >= this.end) return controller.close();
        const next = Math.min(this.end, at + MAX_RANGE_BYTES);
        controller.enqueue(await this.file.read(at, next));
        at = next;
      },
    });
  }
}

export class RemoteFile extends RemoteBlob {
  readonly url: string;
  readonly name: string;
  readonly lastModified: number;
  #size = 0;
  #type: string;
  // Least recently used first.
  readonly #chunks: Chunk[] = [];
  readonly #fetch: Fetch;

  constructor(url: string, name = 'remote-file', type = '', lastModified = Date.now(), fetcher: Fetch = (...args) => fetch(...args)) {
    super(null, 0, 0, type);
    this.url = url;
    this.name = name;
    this.lastModified = lastModified;
    this.#type = type;
    this.#fetch = fetcher;
  }

  protected override get file(): RemoteFile {
    return this;
  }
  override get start(): number {
    return 0;
  }
  override get end(): number {
    return this.#size;
  }

  override get type(): string {
    return this.#type;
  }

  async open(): Promise<this> {
    // The Android web view answers HEAD without the length; a small range carries it.
    if (getPlatform() === 'android') {
      const reply = await this.#fetch(this.url, { method: 'GET', headers: { Range: 'bytes=0-1023' } });
      if (!reply.ok) throw new Error(`Failed to fetch file size: ${reply.status}`);
      void reply.body?.cancel().catch(() => {});
      this.#size = Number(reply.headers.get('content-range')?.split('/')[1]) || 0;
      this.#type ||= reply.headers.get('content-type') ?? '';
      return this;
    }
    const reply = await this.#fetch(this.url, { method: 'HEAD' });
    if (!reply.ok) throw new Error(`Failed to fetch file size: ${reply.status}`);
    this.#size = Number(reply.headers.get('content-length')) || 0;
    this.#type ||= reply.headers.get('content-type') ?? '';
    return this;
  }

  async #fetchRange(start: number, end: number): Promise<Uint8Array> {
    const reply = await this.#fetch(this.url, { method: 'GET', headers: { Range: `bytes=${start}-${end - 1}` } });
    if (!reply.ok) throw new Error(`Failed to fetch range: ${reply.status}`);
    const bytes = new Uint8Array(await reply.arrayBuffer());
    // A server that ignores the range answers the whole file.
    return reply.status === 206 ? bytes : bytes.slice(start, end);
  }

  #cached(start: number, end: number): Uint8Array | null {
    const at = this.#chunks.findIndex((c) => c.start <= start && c.start + c.bytes.byteLength >= end);
    if (at < 0) return null;
    const [chunk] = this.#chunks.splice(at, 1);
    this.#chunks.push(chunk!);
    return chunk!.bytes.subarray(start - chunk!.start, end - chunk!.start);
  }

  // Small reads come in runs near one another: one fetch serves a neighbourhood.
  async #readSmall(start: number, end: number): Promise<Uint8Array> {
    const hit = this.#cached(start, end);
    if (hit) return hit;
    const chunkStart = Math.max(0, start - CHUNK_LEAD_BYTES);
    const chunkEnd = Math.min(this.#size, Math.max(end, chunkStart + CHUNK_BYTES));
    const bytes = await this.#fetchRange(chunkStart, chunkEnd);
    this.#chunks.push({ start: chunkStart, bytes });
    while (this.#chunks.length > CACHED_CHUNKS) this.#chunks.shift();
    return bytes.subarray(start - chunkStart, end - chunkStart);
  }

  /** The bytes of [start, end), clamped to the file. */
  async read(start: number, end: number): Promise<Uint8Array> {
    const from = Math.max(0, Math.min(start, this.#size));
    const to = Math.max(from, Math.min(end, this.#size));
    const length = to - from;
    if (length === 0) return new Uint8Array(0);
    if (length <= CHUNK_BYTES) return this.#readSmall(from, to);
    if (length <= MAX_RANGE_BYTES) return this.#fetchRange(from, to);
    const joined = new Uint8Array(length);
    for (let at = from; at < to; at += MAX_RANGE_BYTES) {
      joined.set(await this.#fetchRange(at, Math.min(to, at + MAX_RANGE_BYTES)), at - from);
    }
    return joined;
  }
}
