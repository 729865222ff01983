// The decoders against tables worked out by hand, so that the writer and the
// reader cannot share a mistake.
import { describe, expect, test } from 'vitest';
import { decompressPalmDOC } from './palmdoc.ts';
import { readVarBackward, readVarForward, stripTrailingEntries } from './varlen.ts';
import { readIndexEntry, readTagx } from './indx.ts';
import { makeHuffCdic } from './huffcdic.ts';
import { localeTag } from './locale.ts';
import { makeHuffCdic as writeHuffCdic } from '@/tools/fixtures/mobi/compress.ts';
import { compressPalmDOC } from '@/tools/fixtures/mobi/compress.ts';
import { fillerText } from '@/tools/fixtures/random.ts';

const bytes = (...values: (number | string)[]) =>
  Uint8Array.from(values.flatMap((v) => (typeof v === 'string' ? Array.from(v, (c) => c.charCodeAt(0)) : [v])));
const latin1 = (data: Uint8Array) => new TextDecoder('latin1').decode(data);

describe('PalmDOC', () => {
  test.each([
    ['plain bytes 9 to 127 and 0', bytes('AB', 0x00, 0x09), 'AB\u0000\t'],
    ['a literal run', bytes(0x03, 0xc8, 0x01, 0xff), '\u00c8\u0001\u00ff'],
    ['control byte 200 is a space and H', bytes(0xc8), ' H'],
    ['space pairs', bytes('a', 0xe2, 0xe3), 'a b c'],
    ['a back-reference', bytes('abc', 0x80, 0x18), 'abcabc'],
    ['an overlapping back-reference', bytes('ab', 0x80, 0x12), 'abababa'],
    ['the longest back-reference', bytes('x', 0x80, 0x0f), 'x'.repeat(11)],
  ])('%s', (_, input, expected) => {
    expect(latin1(decompressPalmDOC(input))).toBe(expected);
  });

  test.each([
    ['a distance past the start', bytes(0x80, 0x08)],
    ['a distance of zero', bytes('abc', 0x80, 0x00)],
    ['a literal run past the end', bytes(0x05, 'AB')],
    ['a back-reference without its second byte', bytes('A', 0x80)],
  ])('%s fails', (_, input) => {
    expect(() => decompressPalmDOC(input)).toThrow('Invalid PalmDOC record');
  });

  test('the writer round-trips through it', () => {
    const text = new TextEncoder().encode(`${fillerText(3, 900)} naïve — 中文 \u0001\u0008 end`);
    const compressed = compressPalmDOC(text);
    expect(compressed.length).toBeLessThan(text.length);
    expect(decompressPalmDOC(compressed)).toEqual(text);
  });
});

describe('variable-width numbers', () => {
  test.each([
    [bytes(0x81), 1, 1],
    [bytes(0x01, 0x80), 128, 2],
    [bytes(0x7f, 0xff), 16383, 2],
    [bytes(0x04, 0x22, 0x91), 69905, 3],
  ])('forwards %o is %i', (input, value, length) => {
    expect(readVarForward(input, 0)).toEqual({ value, length });
  });

  test('a forward number without its last byte fails', () => {
    expect(() => readVarForward(bytes(0x01, 0x02), 0)).toThrow('Invalid INDX record');
    expect(() => readVarForward(bytes(0x01, 0x02, 0x03, 0x04, 0x85), 0)).toThrow('Invalid INDX record');
  });

  test.each([
    [bytes(0x81), 1],
    [bytes(0x82, 0x05), 261],
    [bytes(0x13, 0x85), 5],
    [bytes(0x01, 0x02, 0x03, 0x84, 0x01), 513],
  ])('backwards %o is %i', (input, value) => {
    expect(readVarBackward(input)).toBe(value);
  });

  test.each([
    ['a multibyte tail', 0b1, bytes('AB', 0xb8, 0xad, 0x02), 'AB'],
    ['one entry', 0b10, bytes('AB', 0x10, 0x20, 0x83), 'AB'],
    ['an entry, then the multibyte tail', 0b11, bytes('AB', 0x99, 0x01, 0x10, 0x20, 0x83), 'AB'],
    ['two entries', 0b110, bytes('ABC', 0x77, 0x82, 0x01, 0x02, 0x83), 'ABC'],
  ])('trailing entries: %s', (_, flags, record, expected) => {
    expect(latin1(stripTrailingEntries(record, flags))).toBe(expected);
  });

  test('a trailing entry longer than its record fails', () => {
    expect(() => stripTrailingEntries(bytes('A', 0x89), 0b10)).toThrow('Invalid MOBI trailing entry');
  });
});

describe('index entries', () => {
  // Tags 1 and 2 with one-bit masks, tag 6 with two values per group and a two-bit mask.
  const tagx = bytes('TAGX', 0, 0, 0, 28, 0, 0, 0, 1, 1, 1, 0x01, 0, 2, 1, 0x02, 0, 6, 2, 0x0c, 0, 0, 0, 0, 1);

  test('the TAGX table', () => {
    expect(readTagx(tagx, 0)).toEqual({
      numControlBytes: 1,
      tags: [
        { tag: 1, numValues: 1, mask: 1, end: false },
        { tag: 2, numValues: 1, mask: 2, end: false },
        { tag: 6, numValues: 2, mask: 12, end: false },
        { tag: 0, numValues: 0, mask: 0, end: true },
      ],
    });
    expect(() => readTagx(bytes('TAGS', 0, 0, 0, 12, 0, 0, 0, 1), 0)).toThrow('Invalid TAGX section');
  });

  test('an entry with group counts', () => {
    // Control 0x0b: tag 1 once, tag 2 once, tag 6 two groups; 300 = 0x02 0xac.
    const entry = bytes(3, 'ABC', 0x0b, 0x85, 0x02, 0xac, 0x81, 0x82, 0x83, 0x84);
    const { name, tags } = readIndexEntry(entry, 0, entry.length, readTagx(tagx, 0));
    expect(name).toBe('ABC');
    expect(Object.fromEntries(tags)).toEqual({ 1: [5], 2: [300], 6: [1, 2, 3, 4] });
  });

  test('an entry whose bits fill a wide mask gives a byte length', () => {
    const entry = bytes(1, 'X', 0x0c, 0x83, 0x81, 0x01, 0x80);
    expect(Object.fromEntries(readIndexEntry(entry, 0, entry.length, readTagx(tagx, 0)).tags)).toEqual({ 6: [1, 128] });
  });

  test('values past the entry fail', () => {
    const entry = bytes(1, 'X', 0x01, 0x85);
    expect(() => readIndexEntry(entry, 0, 3, readTagx(tagx, 0))).toThrow('Invalid INDX record');
    expect(() => readIndexEntry(bytes(9, 'X'), 0, 2, readTagx(tagx, 0))).toThrow('Invalid INDX record');
  });
});

describe('HUFF/CDIC', () => {
  const encoder = new TextEncoder();
  test('text through a dictionary with plain and compressed phrases, across two CDIC records', () => {
    const { huff, cdics, encode } = writeHuffCdic([
      { text: 'lorem ' },
      { text: '</p><p>' },
      { text: 'lorem ipsum ', compressed: true },
      { text: 'lorem ipsum dolor ', compressed: true },
    ]);
    expect(cdics.length).toBeGreaterThan(1);
    const decode = makeHuffCdic(huff, cdics, 1 << 20);
    const text = encoder.encode(`<p>${fillerText(5, 300)}</p><p>naïve — 中文</p>`);
    expect(decode(encode(text))).toEqual(text);
  });

  test('damaged tables fail with their own messages', () => {
    const { huff, cdics, encode } = writeHuffCdic([{ text: 'loop ', loop: true }]);
    expect(() => makeHuffCdic(bytes('HUFX', ...huff.subarray(4)), cdics, 4096)).toThrow('Invalid HUFF record');
    expect(() => makeHuffCdic(huff, [bytes('CDIX', ...cdics[0]!.subarray(4))], 4096)).toThrow('Invalid CDIC record');
    // A phrase whose codes name the phrase itself.
    expect(() => makeHuffCdic(huff, cdics, 4096)(encode(encoder.encode('a loop b')))).toThrow('Invalid CDIC record');
  });

  test('output beyond the limit fails instead of growing', () => {
    const { huff, cdics, encode } = writeHuffCdic([]);
    expect(() => makeHuffCdic(huff, cdics, 100)(encode(encoder.encode('x'.repeat(200))))).toThrow('Invalid HUFF record');
  });
});

test.each([
  [9, 1 << 2, 'en-US'],
  [9, 2 << 2, 'en-GB'],
  [9, 0, 'en'],
  [7, 3 << 2, 'de-AT'],
  [4, 2 << 2, 'zh-CN'],
  [0x19, 1 << 2, 'ru-RU'],
  [0x3e, 2 << 2, 'ms-BN'],
  [0x62, 1 << 2, 'fy-NL'],
  [0x62, 40 << 2, 'fy'],
  [0, 4, undefined],
  [99, 4, undefined],
])('locale %i / %i is %s', (language, region, tag) => {
  expect(localeTag(language, region)).toBe(tag);
});
