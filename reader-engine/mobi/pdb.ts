// The Palm database a MOBI file is: a header, a record list and records that
// are sliced from the file only when asked for.

export const latin1 = new TextDecoder('latin1');

/** Reads `size` big-endian bytes as an unsigned number; damaged lengths fail cleanly. */
export function readUint(bytes: Uint8Array, offset: number, size: 1 | 2 | 4): number {
  if (!Number.isInteger(offset) || offset < 0 || offset + size > bytes.length) throw new Error('Truncated MOBI record');
  let value = 0;
  for (let i = 0; i < size; i++) value = value * 256 + bytes[offset + i]!;
  return value;
}

export function readText(bytes: Uint8Array, offset: number, length: number): string {
  if (offset < 0 || offset + length > bytes.length) throw new Error('Truncated MOBI record');
  return latin1.decode(bytes.subarray(offset, offset + length));
}

export interface PalmHeader {
  name: string;
  type: string;
  creator: string;
  numRecords: number;
}

const HEADER_SIZE = 78;

export class PDB {
  readonly header: PalmHeader;
  readonly #file: Blob;
  readonly #offsets: number[];

  private constructor(file: Blob, header: PalmHeader, offsets: number[]) {
    this.#file = file;
    this.header = header;
    this.#offsets = offsets;
  }

  static async open(file: Blob): Promise<PDB> {
    const head = await slice(file, 0, HEADER_SIZE);
    if (head.length < HEADER_SIZE) throw new Error('Missing MOBI header');
    const header: PalmHeader = {
      name: readText(head, 0, 32).replace(/\0.*$/s, ''),
      type: readText(head, 60, 4),
      creator: readText(head, 64, 4),
      numRecords: readUint(head, 76, 2),
    };
    const list = await slice(file, HEADER_SIZE, HEADER_SIZE + header.numRecords * 8);
    const count = Math.floor(list.length / 8);
    const offsets: number[] = [];
    for (let i = 0; i < count; i++) offsets.push(readUint(list, i * 8, 4));
    return new PDB(file, header, offsets);
  }

  get count(): number {
    return this.#offsets.length;
  }

  /** Byte range of record `index`; the last one runs to the end of the file. */
  range(index: number): [number, number] {
    if (!Number.isInteger(index) || index < 0 || index >= this.#offsets.length) throw new Error('Record index out of bounds');
    const start = this.#offsets[index]!;
    const end = index + 1 < this.#offsets.length ? this.#offsets[index + 1]! : this.#file.size;
    if (start > end || end > this.#file.size) throw new Error('Record index out of bounds');
    return [start, end];
  }

  async record(index: number): Promise<Uint8Array> {
    const [start, end] = this.range(index);
    return slice(this.#file, start, end);
  }

  /** The first four bytes of a record, as text. */
  async magic(index: number): Promise<string> {
    const [start, end] = this.range(index);
    return latin1.decode(await slice(this.#file, start, Math.min(end, start + 4)));
  }
}

async function slice(file: Blob, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}
