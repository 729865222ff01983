import { describe, expect, it } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { decodeText, type DecodeLog } from './encoding.ts';
import { TxtToEpubConverter } from './index.ts';
import { encodeGBK } from './test-support.ts';

function recorder() {
  const lines: unknown[] = [];
  const log: DecodeLog = { warn: (event, details) => void lines.push({ event, ...details }) };
  return { lines, log };
}

const withMark = (mark: number[], body: Uint8Array) => new Uint8Array([...mark, ...body]);

// ASCII text after a UTF-8 mark with `broken` of its bytes turned into 0xFF.
function brokenAscii(length: number, broken: number): Uint8Array {
  const body = new TextEncoder().encode('a'.repeat(length));
  for (let i = 0; i < broken; i++) body[i * 7] = 0xff;
  return withMark([0xef, 0xbb, 0xbf], body);
}

const count = (text: string) => text.split('\ufffd').length - 1;

describe('decodeText on damaged books', () => {
  it.each([
    ['a stray 0xFF in UTF-8', 'damaged-stray-byte.txt', 'utf-8', '雨停了'],
    ['GBK cut inside its last character', 'damaged-cut-gbk.txt', 'gbk', '第二章 灯'],
    ['odd-length UTF-16', 'damaged-odd-utf16.txt', 'utf-16le', 'Chapter 3 The Pier'],
  ])('%s: one replacement character, logged', async (_, name, encoding, kept) => {
    const { lines, log } = recorder();
    const text = decodeText(await fixtureBytes(name), log);
    expect(count(text)).toBe(1);
    expect(text).toContain(kept);
    expect(lines).toEqual([{ event: 'txt.decode.replaced', encoding, replaced: 1, characters: expect.any(Number) }]);
  });

  it.each([
    ['eight replacements in a short text', brokenAscii(100, 8), 8],
    ['one in a hundred characters', brokenAscii(2000, 20), 20],
    ['nine in a short text', brokenAscii(100, 9), 'Unreadable text encoding'],
    ['more than one in a hundred', brokenAscii(2000, 21), 'Unreadable text encoding'],
  ])('%s', (_, bytes, outcome) => {
    const decoded = () => count(decodeText(bytes));
    if (typeof outcome === 'number') expect(decoded()).toBe(outcome);
    else expect(decoded).toThrow(new Error(outcome));
  });

  it.each([
    ['valid UTF-8', new TextEncoder().encode(' 港口 harbour \n'), '港口 harbour'],
    ['valid GBK', encodeGBK('第一章 港口的灯塔，守灯人在本子上写下今天的天气。'), '第一章 港口的灯塔，守灯人在本子上写下今天的天气。'],
    ['Latin-1 accents before ASCII, never taken for damaged UTF-8', new Uint8Array([...new TextEncoder().encode('Un caf'), 0xe9, 0x20, 0x6f, 0x6b]), 'Un café ok'],
  ])('%s decodes as before, without a log line', (_, bytes, text) => {
    const { lines, log } = recorder();
    expect(decodeText(bytes, log)).toBe(text);
    expect(lines).toEqual([]);
  });
});

describe('the damaged text books', () => {
  it.each([
    ['damaged-stray-byte.txt', 3],
    ['damaged-cut-gbk.txt', 2],
    ['damaged-odd-utf16.txt', 3],
    ['damaged-unreadable.txt', 'Unreadable text encoding'],
  ])('%s converts or fails with its error', async (name, outcome) => {
    const { lines, log } = recorder();
    const file = new File([(await fixtureBytes(name)) as BlobPart], name);
    const result = new TxtToEpubConverter({ log }).convert({ file });
    if (typeof outcome === 'string') return expect(result).rejects.toThrow(new Error(outcome));
    expect((await result).chapterCount).toBeGreaterThanOrEqual(outcome);
    expect(lines).toHaveLength(1);
  });
});
