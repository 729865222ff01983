import { describe, expect, test } from 'vitest';
import { encodeLegacy } from '../../../tools/fixtures/txt/legacy-encoding.ts';
import { decodeText } from '@/reader-engine/txt-to-epub';
import { txtBookmarkPosition } from './txtBookmark.ts';

const paragraph = '夜深了，灯塔的光照着港口。守灯人在本子上写下今天的天气，然后走上山去。';
const filler = '海很宽，风很大，船都回来了。'.repeat(40);
const chapter = (heading: string) => [heading, '', filler, '', paragraph, '', filler, ''];
const book = ['守灯人', '', ...chapter('第一章 港口'), ...chapter('第二章 山上'), ...chapter('第三章 回家')].join('\n');

function utf16(text: string): Uint8Array {
  const bytes = new Uint8Array(2 + text.length * 2);
  bytes.set([0xff, 0xfe]);
  for (let i = 0; i < text.length; i++) new DataView(bytes.buffer).setUint16(2 + i * 2, text.charCodeAt(i), true);
  return bytes;
}

describe("a text book's bookmark offset", () => {
  const files: [string, Uint8Array][] = [
    ['UTF-8', new TextEncoder().encode(book)],
    ['GBK', encodeLegacy(book, 'gbk')],
    ['UTF-16', utf16(book)],
  ];

  test.each(files)('in a %s file is the chapter\'s own copy of a repeated text', (_name, bytes) => {
    const first = txtBookmarkPosition(bytes, paragraph, 0, null, 'zh')!;
    const second = txtBookmarkPosition(bytes, paragraph, 1, first.map, 'zh')!;
    const decoded = decodeText(bytes);
    expect(first.built).toBe(true);
    expect(second.built).toBe(false);
    expect(decoded.slice(second.charIndex, second.charIndex + second.length)).toBe(paragraph);
    expect(second.charIndex).toBeGreaterThan(first.charIndex);
    expect(second.charIndex).toBeGreaterThanOrEqual(first.map.find((c) => c.chapterIndex === 1)!.charOffset);
    // every encoding gives the same offsets, those of the decoded text
    expect(second.charIndex).toBe(book.trim().indexOf(paragraph, book.indexOf('第二章')));
  });

  test.each(files)("in a %s file a chapter heading, which comes before the chapter's offset, is found", (_name, bytes) => {
    const map = txtBookmarkPosition(bytes, paragraph, 0, null, 'zh')!.map;
    const found = txtBookmarkPosition(bytes, '第二章 山上', 1, map, 'zh')!;
    expect(found.charIndex).toBe(book.trim().indexOf('第二章 山上'));
    expect(found.charIndex).toBeLessThan(map.find((c) => c.chapterIndex === 1)!.charOffset);
    // the heading of the chapter asked for, not an earlier one of the same text
    expect(txtBookmarkPosition(bytes, filler, 1, map, 'zh')!.charIndex).toBeGreaterThan(found.charIndex);
  });

  test('a text not in the file gives no offset', () => {
    expect(txtBookmarkPosition(new TextEncoder().encode(book), '不在书里的句子', 0, null, 'zh')).toBeNull();
  });
});
