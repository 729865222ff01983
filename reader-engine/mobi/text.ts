// The book's text records, decoded one by one when a byte range needs them.
import type { PDB } from './pdb.ts';
import type { MobiHeader } from './headers.ts';
import { decompressPalmDOC } from './palmdoc.ts';
import { makeHuffCdic } from './huffcdic.ts';
import { stripTrailingEntries } from './varlen.ts';

export type Decompress = (record: Uint8Array) => Uint8Array;

export async function makeDecompress(pdb: PDB, start: number, header: MobiHeader): Promise<Decompress> {
  switch (header.compression) {
    case 1:
      return (record) => record;
    case 2:
      return decompressPalmDOC;
    case 17480: {
      const huff = await pdb.record(start + header.huffcdic);
      const cdics: Uint8Array[] = [];
      for (let i = 1; i < header.numHuffcdic; i++) cdics.push(await pdb.record(start + header.huffcdic + i));
      return makeHuffCdic(huff, cdics, Math.max(header.recordSize, 4096) * 4);
    }
    default:
      throw new Error('Unknown compression type');
  }
}

export class TextRecords {
  readonly #pdb: PDB;
  readonly #first: number;
  readonly #count: number;
  readonly #size: number;
  readonly #flags: number;
  readonly #decompress: Decompress;
  readonly #cache = new Map<number, Promise<Uint8Array>>();
  readonly #decoded = new Map<number, Uint8Array>();

  constructor(pdb: PDB, start: number, header: MobiHeader, decompress: Decompress) {
    this.#pdb = pdb;
    this.#first = start + 1;
    this.#count = header.numTextRecords;
    this.#size = header.recordSize || 4096;
    this.#flags = header.trailingFlags;
    this.#decompress = decompress;
  }

  get count(): number {
    return this.#count;
  }

  /** Text record `k` (0-based), decoded and without its trailing entries. */
  record(k: number): Promise<Uint8Array> {
    let decoded = this.#cache.get(k);
    if (!decoded) {
      decoded = this.#pdb.record(this.#first + k).then((raw) => {
        const record = this.#decompress(stripTrailingEntries(raw, this.#flags));
        this.#decoded.set(k, record);
        return record;
      });
      this.#cache.set(k, decoded);
      decoded.catch(() => this.#cache.delete(k));
    }
    return decoded;
  }

  /**
   * Bytes `start` to `end` of the text. Every record but the last holds
   * `recordSize` bytes, so a range names its records directly, from either end.
   */
  async range(start: number, end: number): Promise<Uint8Array> {
    const [first, last] = this.#records(start, end);
    const parts: Uint8Array[] = [];
    for (let k = first; k <= last; k++) parts.push(await this.record(k));
    return join(parts).subarray(start - first * this.#size, end - first * this.#size);
  }

  /** The same bytes when every record they need is decoded already, else null. */
  rangeIfDecoded(start: number, end: number): Uint8Array | null {
    const [first, last] = this.#records(start, end);
    const parts: Uint8Array[] = [];
    for (let k = first; k <= last; k++) {
      const record = this.#decoded.get(k);
      if (!record) return null;
      parts.push(record);
    }
    return join(parts).subarray(start - first * this.#size, end - first * this.#size);
  }

  #records(start: number, end: number): [number, number] {
    if (end <= start) return [0, -1];
    return [Math.floor(start / this.#size), Math.min(this.#count - 1, Math.floor((end - 1) / this.#size))];
  }

  async all(): Promise<Uint8Array> {
    const parts: Uint8Array[] = [];
    for (let k = 0; k < this.#count; k++) parts.push(await this.record(k));
    return join(parts);
  }
}

export function join(parts: readonly Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0]!;
  if (!parts.length) return new Uint8Array(0);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
