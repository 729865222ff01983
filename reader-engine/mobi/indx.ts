// Index records (INDX with their TAGX table and IDXT offsets) and the CNCX
// string records that follow them.
import { latin1, readText, readUint } from './pdb.ts';
import { readVarForward } from './varlen.ts';
import type { Decoder } from './headers.ts';

export interface TagxEntry {
  tag: number;
  numValues: number;
  mask: number;
  end: boolean;
}

export interface Tagx {
  numControlBytes: number;
  tags: TagxEntry[];
}

export interface IndexEntry {
  name: string;
  tags: Map<number, number[]>;
}

export interface IndexData {
  entries: IndexEntry[];
  /** The CNCX string at record number × 65536 + offset. */
  cncx(address: number): string | undefined;
}

const indexError = () => new Error('Invalid INDX record');

export function readTagx(record: Uint8Array, offset: number): Tagx {
  if (offset + 12 > record.length || readText(record, offset, 4) !== 'TAGX') throw new Error('Invalid TAGX section');
  const length = readUint(record, offset + 4, 4);
  const numControlBytes = readUint(record, offset + 8, 4);
  if (length < 12 || offset + length > record.length) throw new Error('Invalid TAGX section');
  const tags: TagxEntry[] = [];
  for (let at = offset + 12; at + 4 <= offset + length; at += 4) {
    tags.push({ tag: record[at]!, numValues: record[at + 1]!, mask: record[at + 2]!, end: record[at + 3]! === 1 });
  }
  return { numControlBytes, tags };
}

function countBits(n: number): number {
  let count = 0;
  for (; n; n >>>= 1) count += n & 1;
  return count;
}

function trailingZeros(n: number): number {
  let count = 0;
  for (; n && !(n & 1); n >>>= 1) count++;
  return count;
}

/** One entry from `start`: its length-prefixed name, control bytes and tag values (read up to `end`). */
export function readIndexEntry(record: Uint8Array, start: number, end: number, tagx: Tagx): IndexEntry {
  if (start >= end || end > record.length) throw indexError();
  const nameLength = record[start]!;
  let at = start + 1 + nameLength;
  if (at + tagx.numControlBytes > end) throw indexError();
  const name = latin1.decode(record.subarray(start + 1, at));
  const controls = record.subarray(at, at + tagx.numControlBytes);
  at += tagx.numControlBytes;

  const layout: { tag: number; numValues: number; count?: number; bytes?: number }[] = [];
  let control = 0;
  for (const { tag, numValues, mask, end: last } of tagx.tags) {
    if (last) {
      control++;
      continue;
    }
    if (control >= controls.length) throw indexError();
    const bits = controls[control]! & mask;
    if (bits === 0) continue;
    if (bits !== mask) layout.push({ tag, numValues, count: bits >> trailingZeros(mask) });
    else if (countBits(mask) > 1) {
      const { value, length } = readVarForward(record.subarray(0, end), at);
      at += length;
      layout.push({ tag, numValues, bytes: value });
    } else layout.push({ tag, numValues, count: 1 });
  }

  const bounded = record.subarray(0, end);
  const tags = new Map<number, number[]>();
  for (const { tag, numValues, count, bytes } of layout) {
    const values: number[] = [];
    if (count !== undefined) {
      for (let i = 0; i < count * numValues; i++) {
        const { value, length } = readVarForward(bounded, at);
        values.push(value);
        at += length;
      }
    } else {
      const stop = at + bytes!;
      if (stop > end) throw indexError();
      while (at < stop) {
        const { value, length } = readVarForward(bounded, at);
        values.push(value);
        at += length;
      }
    }
    tags.set(tag, values);
  }
  return { name, tags };
}

export async function readIndex(
  load: (index: number) => Promise<Uint8Array>,
  indx: number,
  decoder: Decoder,
): Promise<IndexData> {
  const primary = await load(indx);
  if (primary.length < 56 || readText(primary, 0, 4) !== 'INDX') throw indexError();
  const tagx = readTagx(primary, readUint(primary, 4, 4));
  const numRecords = readUint(primary, 24, 4);
  const numCncx = readUint(primary, 52, 4);

  const cncxRecords: Uint8Array[] = [];
  for (let i = 0; i < numCncx; i++) cncxRecords.push(await load(indx + numRecords + 1 + i));

  const entries: IndexEntry[] = [];
  for (let i = 0; i < numRecords; i++) {
    const record = await load(indx + 1 + i);
    if (record.length < 28 || readText(record, 0, 4) !== 'INDX') throw indexError();
    const idxt = readUint(record, 20, 4);
    const count = readUint(record, 24, 4);
    if (idxt + 4 + count * 2 > record.length || readText(record, idxt, 4) !== 'IDXT') throw indexError();
    for (let k = 0; k < count; k++) {
      const start = readUint(record, idxt + 4 + k * 2, 2);
      const end = k + 1 < count ? readUint(record, idxt + 6 + k * 2, 2) : idxt;
      entries.push(readIndexEntry(record, start, end, tagx));
    }
  }

  const cncx = (address: number): string | undefined => {
    const record = cncxRecords[Math.floor(address / 0x10000)];
    const offset = address % 0x10000;
    if (!record || offset >= record.length) return undefined;
    try {
      const { value, length } = readVarForward(record, offset);
      const start = offset + length;
      return start + value <= record.length ? decoder.decode(record.subarray(start, start + value)) : undefined;
    } catch {
      return undefined;
    }
  };
  return { entries, cncx };
}
