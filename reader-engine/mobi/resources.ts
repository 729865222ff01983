// Resource records (images, fonts, media) as blobs and cached blob URLs.
import { latin1, readUint, type PDB } from './pdb.ts';
import { NONE, type Exth } from './headers.ts';

export type Unzlib = (data: Uint8Array) => Uint8Array;

const SIGNATURES: [number[], string][] = [
  [[0xff, 0xd8, 0xff], 'image/jpeg'],
  [[0x89, 0x50, 0x4e, 0x47], 'image/png'],
  [[0x47, 0x49, 0x46, 0x38], 'image/gif'],
  [[0x42, 0x4d], 'image/bmp'],
  [[0x4f, 0x54, 0x54, 0x4f], 'font/otf'],
  [[0x00, 0x01, 0x00, 0x00], 'font/ttf'],
  [[0x77, 0x4f, 0x46, 0x46], 'font/woff'],
  [[0x77, 0x4f, 0x46, 0x32], 'font/woff2'],
];

export function sniffType(data: Uint8Array): string {
  for (const [bytes, type] of SIGNATURES) if (bytes.every((b, i) => data[i] === b)) return type;
  return 'application/octet-stream';
}

/** A FONT record's data: the XOR key undone, then inflated when flagged. */
export function undoFont(record: Uint8Array, unzlib: Unzlib | undefined): Uint8Array {
  const flags = readUint(record, 8, 4);
  const dataStart = readUint(record, 12, 4);
  const keyLength = readUint(record, 16, 4);
  const keyStart = readUint(record, 20, 4);
  if (dataStart > record.length) throw new Error('Invalid FONT record');
  let data: Uint8Array = record.slice(dataStart);
  if (flags & 2) {
    if (!keyLength || keyStart + keyLength > record.length) throw new Error('Invalid FONT record');
    const key = record.subarray(keyStart, keyStart + keyLength);
    const n = Math.min(data.length, keyLength === 16 ? 1024 : 1040);
    for (let i = 0; i < n; i++) data[i] = data[i]! ^ key[i % keyLength]!;
  }
  if (flags & 1) {
    try {
      if (!unzlib) throw new Error('no inflater');
      data = unzlib(data);
    } catch (error) {
      console.warn('Failed to decompress font', error);
    }
  }
  return data;
}

export class Resources {
  readonly #pdb: PDB;
  readonly #first: number;
  readonly #unzlib: Unzlib | undefined;
  readonly #urls = new Map<string, Promise<string>>();
  readonly #made: string[] = [];

  /** `first` is the absolute record number of resource 0. */
  constructor(pdb: PDB, first: number, unzlib: Unzlib | undefined) {
    this.#pdb = pdb;
    this.#first = first;
    this.#unzlib = unzlib;
  }

  /** Resource `n` (0-based) as bytes with its media type. */
  async load(n: number): Promise<{ data: Uint8Array; type: string }> {
    if (this.#first === NONE || !Number.isInteger(n) || n < 0) throw new Error('Record index out of bounds');
    const record = await this.#pdb.record(this.#first + n);
    const magic = latin1.decode(record.subarray(0, 4));
    const data =
      magic === 'FONT' ? undoFont(record, this.#unzlib) : magic === 'VIDE' || magic === 'AUDI' ? record.subarray(12) : record;
    return { data, type: sniffType(data) };
  }

  async magic(n: number): Promise<string> {
    return this.#pdb.magic(this.#first + n);
  }

  /** A blob URL, made once per key and revoked by `revokeAll`. */
  cached(key: string, make: () => Promise<Blob>): Promise<string> {
    let url = this.#urls.get(key);
    if (!url) {
      url = make().then((blob) => {
        const made = URL.createObjectURL(blob);
        this.#made.push(made);
        return made;
      });
      // A failed load may be retried.
      url.catch(() => this.#urls.delete(key));
      this.#urls.set(key, url);
    }
    return url;
  }

  /** URL of resource `n` (0-based), typed by `type` or by its bytes. */
  url(n: number, type?: string): Promise<string> {
    return this.cached(`resource:${n}`, async () => {
      const { data, type: sniffed } = await this.load(n);
      return new Blob([data as BlobPart], { type: type || sniffed });
    });
  }

  async cover(exth: Exth): Promise<Blob | null> {
    const n = exth.coverOffset !== undefined && exth.coverOffset !== NONE ? exth.coverOffset : exth.thumbnailOffset;
    if (n === undefined || n === NONE) return null;
    const { data, type } = await this.load(n);
    return new Blob([data as BlobPart], { type });
  }

  revokeAll(): void {
    for (const url of this.#made.splice(0)) URL.revokeObjectURL(url);
    this.#urls.clear();
  }
}
