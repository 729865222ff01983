// Reads a zip archive once and serves its entries by exact name. zip.js reads
// the directory and hands over each entry's raw bytes; fflate inflates them
// in this thread (the book frames' policy allows neither workers nor
// compression streams), or, for a walk through a whole book held in memory,
// in a worker of the page ahead of the reader.
import { BlobReader, ZipReader, Writer, configure, type Entry } from '@zip.js/zip.js';
import { Inflate } from 'fflate';
import type { ZipLoader } from '../model/index.ts';
import { EntryTooLarge, ONE_CALL_PIECE, inflateWhole } from './inflate.ts';
import type { ReadAheadAnswer, ReadAheadRequest } from './inflate-worker.ts';

configure({ useWebWorkers: false, useCompressionStream: false });

/** Images, sound, video and fonts. */
export const MAX_ENTRY_SIZE = 256 * 1024 * 1024;
/** Everything read as text or parsed: markup, XML, style sheets, anything unknown. */
export const MAX_TEXT_ENTRY_SIZE = 16 * 1024 * 1024;

// Deflate's best ratio is 1032:1, so a piece this small inflates to at most
// about 4 MiB before the budget is checked again.
const INFLATE_PIECE = 4 * 1024;
// Pictures, sound and fonts are compressed already: past a few MiB, one that
// deflates better than this is a bomb, whatever its size says.
export const MAX_MEDIA_RATIO = 1000;
const RATIO_FLOOR = 4 * 1024 * 1024;
// What a book may make the reader inflate for entries it then refuses; past
// it, no large entry of that book is tried.
const REFUSED_BUDGET = 64 * 1024 * 1024;
const LOCAL_HEADER_SIZE = 30;
const LOCAL_HEADER_SIGNATURE = 0x04034b50;
// An archive up to this size is read into memory once: each entry read from
// the file is an asynchronous round trip, and a book's search reads them all.
const WHOLE_ARCHIVE_BYTES = 32 * 1024 * 1024;
const STORED = 0;
const DEFLATED = 8;

const MEDIA_TYPE = /^(?:image|audio|video|font)\//i;
const MEDIA_NAME = /\.(?:jpe?g|png|gif|webp|avif|bmp|tiff?|ico|mp3|m4a|m4b|aac|oga|ogg|opus|wav|flac|mp4|m4v|webm|otf|ttf|woff2?)$/i;

/** The most an entry may inflate to: SVG is XML, whatever its image type says. */
export function entryLimit(name: string, type = ''): number {
  if (/xml|svg/i.test(type) || /\.svgz?$/i.test(name)) return MAX_TEXT_ENTRY_SIZE;
  return MEDIA_TYPE.test(type) || MEDIA_NAME.test(name) ? MAX_ENTRY_SIZE : MAX_TEXT_ENTRY_SIZE;
}

// Takes an entry's raw bytes and keeps what they inflate to, failing as soon
// as that passes the declared size, so no entry ever inflates much past it.
class BudgetWriter extends Writer<Uint8Array[]> {
  readonly #chunks: Uint8Array[] = [];
  readonly #inflater: Inflate | null;
  #fed = 0;
  total = 0;
  // zip.js reports a writer's failure as its own stream error.
  overflowed = false;

  constructor(
    private readonly budget: number,
    deflated: boolean,
    private readonly maxRatio: number,
  ) {
    super();
    this.#inflater = deflated ? new Inflate((data) => this.#keep(data)) : null;
  }

  #keep(data: Uint8Array): void {
    this.total += data.length;
    if (this.total > this.budget || (this.total > RATIO_FLOOR && this.total > this.#fed * this.maxRatio)) {
      this.overflowed = true;
      throw new Error('entry too large');
    }
    if (data.length) this.#chunks.push(data);
  }

  override async writeUint8Array(array: Uint8Array): Promise<void> {
    if (!this.#inflater) {
      this.#fed += array.length;
      return this.#keep(array.slice());
    }
    for (let at = 0; at < array.length; at += INFLATE_PIECE) {
      const piece = array.subarray(at, at + INFLATE_PIECE);
      this.#fed += piece.length;
      this.#inflater.push(piece);
    }
  }

  override async getData(): Promise<Uint8Array[]> {
    this.#inflater?.push(new Uint8Array(0), true);
    return this.#chunks;
  }
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Entries whose data would share bytes: one compressed run served under many
// names multiplies what a small archive inflates to.
function overlaps(entries: readonly Entry[]): boolean {
  const spans = entries.map((e) => [e.offset, e.offset + LOCAL_HEADER_SIZE + e.compressedSize] as const).sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < spans.length; i++) if (spans[i]![0] < spans[i - 1]![1]) return true;
  return false;
}

function decodeChunks(chunks: readonly Uint8Array[]): string {
  const decoder = new TextDecoder();
  let text = '';
  for (const chunk of chunks) text += decoder.decode(chunk, { stream: true });
  return text + decoder.decode();
}

// An entry's raw bytes in an archive held in memory; null where its local
// header is not where the directory says.
function rawEntryData(bytes: Uint8Array, entry: Entry): Uint8Array | null {
  const at = entry.offset;
  if (at + LOCAL_HEADER_SIZE > bytes.length) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(at, true) !== LOCAL_HEADER_SIGNATURE) return null;
  const start = at + LOCAL_HEADER_SIZE + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  const end = start + entry.compressedSize;
  return end <= bytes.length ? bytes.subarray(start, end) : null;
}

export async function makeZipLoader(file: Blob): Promise<ZipLoader> {
  const bytes = file.size <= WHOLE_ARCHIVE_BYTES ? new Uint8Array(await file.arrayBuffer()) : null;
  const reader = new ZipReader(new BlobReader(file));
  const all = await reader.getEntries().catch((e: unknown) => {
    throw new Error(`Invalid zip archive: ${messageOf(e)}`);
  });
  if (overlaps(all)) throw new Error('Invalid zip archive: overlapping entries');
  const byName = new Map<string, Entry>();
  for (const entry of all) if (!byName.has(entry.filename)) byName.set(entry.filename, entry);

  // An entry that failed once fails the same way again, and one being read is
  // shared: a page and the cover taken from it never inflate it twice.
  const refused = new Map<string, Error>();
  const reading = new Map<string, Promise<Uint8Array[]>>();
  let refusedBytes = 0;

  const inflate = async (entry: Entry, name: string, maxRatio: number): Promise<Uint8Array[]> => {
    const raw = bytes && rawEntryData(bytes, entry);
    if (raw && entry.compressionMethod === DEFLATED && raw.length <= ONE_CALL_PIECE) return inflateSmall(raw, entry, name);
    const writer = new BudgetWriter(entry.uncompressedSize, entry.compressionMethod === DEFLATED, maxRatio);
    try {
      if (raw) {
        await writer.writeUint8Array(raw);
        return await writer.getData();
      }
      return await entry.getData!(writer, { passThrough: true });
    } catch (e) {
      const error = writer.overflowed ? new Error(`Archive entry too large: ${name}`) : new Error(`Failed to read archive entry ${name}: ${messageOf(e)}`);
      refused.set(name, error);
      refusedBytes += writer.total;
      throw error;
    }
  };

  const inflateSmall = (raw: Uint8Array, entry: Entry, name: string): Uint8Array[] => {
    try {
      return [inflateWhole(raw, entry.uncompressedSize)];
    } catch (e) {
      const error = e instanceof EntryTooLarge ? new Error(`Archive entry too large: ${name}`) : new Error(`Failed to read archive entry ${name}: ${messageOf(e)}`);
      refused.set(name, error);
      refusedBytes += entry.uncompressedSize;
      throw error;
    }
  };

  // Texts the read-ahead worker has inflated or is inflating, each taken once;
  // null where the worker could not, and the page reads it itself.
  const ahead = new Map<string, Promise<string | null>>();
  const readAhead = (names: string[]): (() => void) => {
    if (!bytes || typeof Worker !== 'function') return () => {};
    const entries: ReadAheadRequest['entries'] = [];
    for (const name of names) {
      const entry = byName.get(name);
      if (!entry || entry.directory || entry.encrypted || entry.compressionMethod !== DEFLATED || refused.has(name) || ahead.has(name)) continue;
      const raw = rawEntryData(bytes, entry);
      if (!raw || raw.length > ONE_CALL_PIECE || entry.uncompressedSize > MAX_TEXT_ENTRY_SIZE) continue;
      entries.push({ name, start: raw.byteOffset - bytes.byteOffset, end: raw.byteOffset - bytes.byteOffset + raw.length, size: entry.uncompressedSize });
    }
    if (!entries.length) return () => {};
    let worker: Worker;
    try {
      worker = new Worker(new URL('./inflate-worker.ts', import.meta.url), { type: 'module' });
    } catch (error) {
      console.warn('Archive: no read-ahead worker', error);
      return () => {};
    }
    const pending = new Map<string, (text: string | null) => void>();
    const mine = new Map<string, Promise<string | null>>();
    for (const { name } of entries) {
      const promise = new Promise<string | null>((resolve) => pending.set(name, resolve));
      mine.set(name, promise);
      ahead.set(name, promise);
    }
    const stop = () => {
      worker.terminate();
      for (const resolve of pending.values()) resolve(null);
      pending.clear();
      for (const [name, promise] of mine) if (ahead.get(name) === promise) ahead.delete(name);
      mine.clear();
    };
    worker.onmessage = ({ data }: MessageEvent<ReadAheadAnswer>) => {
      if ('done' in data) return worker.terminate();
      pending.get(data.name)?.(data.text);
      pending.delete(data.name);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('Archive: the read-ahead worker failed', event.message);
      stop();
    };
    worker.postMessage({ bytes, entries } satisfies ReadAheadRequest);
    return stop;
  };

  const loadChunks = async (name: string, limit: number): Promise<Uint8Array[] | null> => {
    const entry = byName.get(name);
    if (!entry || entry.directory || !entry.getData) return null;
    const failed = (why: string) => new Error(`Failed to read archive entry ${name}: ${why}`);
    const tooLarge = () => new Error(`Archive entry too large: ${name}`);
    const known = refused.get(name);
    if (known) throw known;
    // Declared past the bound, it could never load: nothing is inflated.
    if (entry.uncompressedSize > limit) throw tooLarge();
    if (entry.encrypted) throw failed('encrypted');
    if (entry.compressionMethod !== STORED && entry.compressionMethod !== DEFLATED) throw failed('unsupported compression method');
    const maxRatio = limit > MAX_TEXT_ENTRY_SIZE ? MAX_MEDIA_RATIO : Infinity;
    if (entry.uncompressedSize > RATIO_FLOOR && (entry.uncompressedSize > entry.compressedSize * maxRatio || refusedBytes > REFUSED_BUDGET)) {
      throw tooLarge();
    }
    const key = `${maxRatio}|${name}`;
    let pending = reading.get(key);
    if (!pending) {
      pending = inflate(entry, name, maxRatio);
      reading.set(key, pending);
      const done = () => reading.delete(key);
      pending.then(done, done);
    }
    return pending;
  };

  return {
    entries: all.map((e) => ({ filename: e.filename, uncompressedSize: e.uncompressedSize })),
    async loadText(name) {
      const early = ahead.get(name);
      if (early) {
        ahead.delete(name);
        const text = await early;
        if (text !== null) return text;
      }
      const chunks = await loadChunks(name, MAX_TEXT_ENTRY_SIZE);
      return chunks && decodeChunks(chunks);
    },
    async loadBlob(name, type) {
      const chunks = await loadChunks(name, entryLimit(name, type));
      return chunks && new Blob(chunks as Uint8Array<ArrayBuffer>[], type ? { type } : {});
    },
    getSize(name) {
      return byName.get(name)?.uncompressedSize ?? 0;
    },
    readAhead,
  };
}
