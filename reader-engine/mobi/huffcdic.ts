// HUFF/CDIC text records: a Huffman code table (HUFF) over a phrase
// dictionary (CDIC) whose phrases may themselves be compressed.
import { readText, readUint } from './pdb.ts';

interface Phrase {
  data: Uint8Array;
  /** 0 compressed, 1 expanded, 2 being expanded (a phrase that comes back to itself is damage). */
  state: 0 | 1 | 2;
}

const POW2 = Float64Array.from({ length: 33 }, (_, i) => 2 ** i);

// Deep enough for any real dictionary, shallow enough for any stack.
const MAX_DEPTH = 256;

function huffError(): Error {
  return new Error('Invalid HUFF record');
}

function cdicError(): Error {
  return new Error('Invalid CDIC record');
}

/** Builds the decoder of one book; `limit` caps the output of a record. */
export function makeHuffCdic(huff: Uint8Array, cdics: readonly Uint8Array[], limit: number): (input: Uint8Array) => Uint8Array {
  if (huff.length < 16 || readText(huff, 0, 4) !== 'HUFF') throw huffError();
  const tableOffset = readUint(huff, 8, 4);
  const limitOffset = readUint(huff, 12, 4);
  if (tableOffset + 256 * 4 > huff.length || limitOffset + 64 * 4 > huff.length) throw huffError();

  const codeLength = new Uint8Array(256);
  const terminal = new Uint8Array(256);
  const termMax = new Float64Array(256);
  for (let i = 0; i < 256; i++) {
    const v = readUint(huff, tableOffset + i * 4, 4);
    const length = v & 0x1f;
    if (length === 0) continue;
    codeLength[i] = length;
    terminal[i] = v & 0x80 ? 1 : 0;
    termMax[i] = (Math.floor(v / 256) + 1) * 2 ** (32 - length) - 1;
  }
  const minCode = new Float64Array(34);
  const maxCode = new Float64Array(34);
  for (let length = 1; length <= 32; length++) {
    const at = limitOffset + (length - 1) * 8;
    minCode[length] = readUint(huff, at, 4) * 2 ** (32 - length);
    maxCode[length] = (readUint(huff, at + 4, 4) + 1) * 2 ** (32 - length) - 1;
  }

  const phrases: Phrase[] = [];
  for (const cdic of cdics) {
    if (cdic.length < 16 || readText(cdic, 0, 4) !== 'CDIC') throw cdicError();
    const total = readUint(cdic, 8, 4);
    const bits = readUint(cdic, 12, 4);
    const n = Math.min(2 ** Math.min(bits, 31), total - phrases.length);
    for (let i = 0; i < n; i++) {
      if (18 + i * 2 > cdic.length) throw cdicError();
      const offset = 16 + readUint(cdic, 16 + i * 2, 2);
      if (offset + 2 > cdic.length) throw cdicError();
      const word = readUint(cdic, offset, 2);
      const end = offset + 2 + (word & 0x7fff);
      if (end > cdic.length) throw cdicError();
      phrases.push({ data: cdic.subarray(offset + 2, end), state: word & 0x8000 ? 1 : 0 });
    }
  }

  const decode = (input: Uint8Array, depth: number): Uint8Array => {
    if (depth > MAX_DEPTH) throw cdicError();
    const data = new Uint8Array(input.length + 8);
    data.set(input);
    let out = new Uint8Array(Math.min(limit, Math.max(256, input.length * 4)));
    let o = 0;
    let bitsLeft = input.length * 8;
    for (let pos = 0; ; ) {
      const byte = pos >>> 3;
      const shift = pos & 7;
      const hi = ((data[byte]! << 24) | (data[byte + 1]! << 16) | (data[byte + 2]! << 8) | data[byte + 3]!) >>> 0;
      const code = ((hi << shift) | (data[byte + 4]! >>> (8 - shift))) >>> 0;
      const top = code >>> 24;
      let length = codeLength[top]!;
      if (length === 0) throw huffError();
      let max = termMax[top]!;
      if (!terminal[top]) {
        while (length <= 32 && code < minCode[length]!) length++;
        if (length > 32) throw huffError();
        max = maxCode[length]!;
      }
      pos += length;
      bitsLeft -= length;
      if (bitsLeft < 0) break;
      // Damaged tables give a difference outside 0 … 2^32 - 1; it wraps to an index the lookup rejects.
      const index = max - code >= 0 ? (max - code) / POW2[32 - length]! : -1;
      const phrase = phrases[Math.floor(index)];
      if (!phrase) throw huffError();
      if (phrase.state !== 1) {
        if (phrase.state === 2) throw cdicError();
        phrase.state = 2;
        phrase.data = decode(phrase.data, depth + 1);
        phrase.state = 1;
      }
      const piece = phrase.data;
      const n = piece.length;
      if (o + n > out.length) {
        if (o + n > limit) throw huffError();
        const grown = new Uint8Array(Math.min(limit, Math.max(out.length * 2, o + n)));
        grown.set(out.subarray(0, o));
        out = grown;
      }
      // Most phrases are a few bytes; a loop beats set() for those.
      if (n < 16) for (let k = 0; k < n; k++) out[o + k] = piece[k]!;
      else out.set(piece, o);
      o += n;
    }
    return out.subarray(0, o);
  };
  return (input) => decode(input, 0);
}
