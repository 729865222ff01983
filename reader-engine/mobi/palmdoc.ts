// PalmDOC (LZ77-style) text records.

export function decompressPalmDOC(input: Uint8Array): Uint8Array {
  let out = new Uint8Array(Math.max(4096, input.length * 2));
  let o = 0;
  const n = input.length;
  for (let i = 0; i < n; ) {
    // No byte expands to more than ten, so one check per token keeps room.
    if (o + 10 > out.length) {
      const grown = new Uint8Array(out.length * 2);
      grown.set(out.subarray(0, o));
      out = grown;
    }
    const b = input[i++]!;
    if (b === 0 || (b >= 9 && b <= 0x7f)) {
      out[o++] = b;
    } else if (b <= 8) {
      if (i + b > n) throw new Error('Invalid PalmDOC record');
      for (let k = 0; k < b; k++) out[o++] = input[i++]!;
    } else if (b <= 0xbf) {
      if (i >= n) throw new Error('Invalid PalmDOC record');
      const pair = (b << 8) | input[i++]!;
      const distance = (pair >> 3) & 0x7ff;
      const length = (pair & 7) + 3;
      if (distance === 0 || distance > o) throw new Error('Invalid PalmDOC record');
      // Byte by byte: the source may overlap what is being written.
      for (let k = 0, from = o - distance; k < length; k++) out[o++] = out[from + k]!;
    } else {
      out[o++] = 0x20;
      out[o++] = b ^ 0x80;
    }
  }
  return out.subarray(0, o);
}
