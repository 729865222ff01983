// Variable-width numbers of the index and trailing-entry data: 7 bits per byte,
// most significant first, at most 4 bytes.

/** A number read forwards; its last byte carries the high bit. */
export function readVarForward(bytes: Uint8Array, offset: number): { value: number; length: number } {
  let value = 0;
  for (let i = 0; i < 4; i++) {
    const at = offset + i;
    if (at >= bytes.length) throw new Error('Invalid INDX record');
    const byte = bytes[at]!;
    value = value * 128 + (byte & 0x7f);
    if (byte & 0x80) return { value, length: i + 1 };
  }
  throw new Error('Invalid INDX record');
}

/** A number read backwards from the end; a byte with the high bit restarts it. */
export function readVarBackward(bytes: Uint8Array, end = bytes.length): number {
  let value = 0;
  for (let i = Math.max(0, end - 4); i < end; i++) {
    const byte = bytes[i]!;
    if (byte & 0x80) value = 0;
    value = value * 128 + (byte & 0x7f);
  }
  return value;
}

/** The record without its trailing entries: one per flag bit above bit 0, then the multibyte tail. */
export function stripTrailingEntries(record: Uint8Array, flags: number): Uint8Array {
  let end = record.length;
  for (let bits = flags >>> 1; bits; bits >>>= 1) {
    if (!(bits & 1)) continue;
    const size = readVarBackward(record, end);
    if (size > end) throw new Error('Invalid MOBI trailing entry');
    end -= size;
  }
  if (flags & 1 && end > 0) {
    const size = (record[end - 1]! & 3) + 1;
    if (size > end) throw new Error('Invalid MOBI trailing entry');
    end -= size;
  }
  return record.subarray(0, end);
}
