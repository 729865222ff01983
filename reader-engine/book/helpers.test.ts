import { describe, expect, it } from 'vitest';
import {
  baseNameOfPath,
  currentPageNumber,
  directionOfWritingMode,
  formatFileSize,
  getDocumentDirection,
  txtChapterCfis,
  txtCharOffsetFromCfi,
} from './index.ts';

describe('book file names', () => {
  it.each([
    ['C:\\books\\My.Book.txt', 'My.Book'],
    ['/a/b/《书》作者.txt', '《书》作者'],
    ['/a/b/noext', ''],
    ['plain.epub', 'plain'],
  ])('baseNameOfPath(%s) is %s', (path, base) => {
    expect(baseNameOfPath(path)).toBe(base);
  });
});

describe('display helpers', () => {
  it('reads the direction of a document from its body and root', () => {
    const doc = (body: Partial<HTMLElement>, style: Partial<CSSStyleDeclaration>, rootDir = '') =>
      ({ body, documentElement: { dir: rootDir }, defaultView: { getComputedStyle: () => style } }) as unknown as Document;
    expect(getDocumentDirection(doc({}, { writingMode: 'vertical-rl' }))).toEqual({ vertical: true, rtl: false });
    expect(getDocumentDirection(doc({ dir: 'rtl' }, {}))).toEqual({ vertical: false, rtl: true });
    expect(getDocumentDirection(doc({}, { direction: 'rtl', writingMode: 'horizontal-tb' }))).toEqual({ vertical: false, rtl: true });
    expect(getDocumentDirection(doc({}, {}, 'rtl'))).toEqual({ vertical: false, rtl: true });
    expect(getDocumentDirection(doc({}, { writingMode: 'vertical-lr' }))).toEqual({ vertical: true, rtl: false });
  });

  it('maps writing modes and reads page numbers', () => {
    expect(['horizontal-tb', 'horizontal-rl', 'vertical-rl', 'vertical-lr', undefined].map(directionOfWritingMode)).toEqual([
      'ltr',
      'rtl',
      'rtl',
      'auto',
      'auto',
    ]);
    const progress = { section: { current: 4 }, pageinfo: { current: 9 } };
    expect(currentPageNumber({ format: 'PDF' }, progress)).toBe(5);
    expect(currentPageNumber({ format: 'EPUB' }, progress)).toBe(10);
    expect(currentPageNumber({ format: 'PDF' }, { pageinfo: { current: 1 } })).toBe(0);
    expect(currentPageNumber({ format: 'EPUB' }, null)).toBe(0);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1024 ** 2 - 1, '1023 KB'],
    [1024 ** 2, '1.0 MB'],
    [1.25 * 1024 ** 2, '1.3 MB'],
    [1024 ** 3, '1.00 GB'],
    [1024 ** 4 - 1024 ** 3, '1023.00 GB'],
    [1024 ** 4, '1.00 TB'],
    [NaN, '-'],
    ['12', '-'],
  ])('formatFileSize(%j) is %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('text-book locators', () => {
  const map = [
    { chapterIndex: 2, charOffset: 500, length: 100 },
    { chapterIndex: 0, charOffset: 0, length: 200 },
    { chapterIndex: 3, charOffset: 900, length: 10 },
    { chapterIndex: 1, charOffset: 200, length: 300 },
    { chapterIndex: 4, charOffset: 1000, length: 10 },
  ];
  const cfi = (i: number) => `epubcfi(/6/${2 * (i + 1)}!/4)`;

  it.each([
    ['epubcfi(/6/6[chap3]!/4/2/1:0)', 500],
    ['epubcfi(/6/2!/4[Chapter2]/1:5)', 200],
    ['epubcfi(/6/8!/4/2)', 900],
    ['/6/2', 0],
    ['epubcfi(/6/7!/4)', null],
    ['epubcfi(/6/20!/4)', null],
    ['epubcfi(/4/2)', null],
    ['epubcfi(/6/2[chap0]!/4)', null],
  ])('txtCharOffsetFromCfi(%s) is %j', (value, offset) => {
    expect(txtCharOffsetFromCfi(value, map)).toBe(offset);
  });

  it('answers nothing without a map', () => {
    expect(txtCharOffsetFromCfi('epubcfi(/6/2!/4)', [])).toBeNull();
    expect(txtChapterCfis(10, [])).toEqual([]);
  });

  it.each([
    [600, [2, 3, 1, 4, 0]],
    [0, [0, 1, 2]],
    [-5, [0, 1, 2]],
    [5000, [4, 3, 2]],
    [200, [1, 2, 0, 3]],
  ])('txtChapterCfis(%i) lists the chapter then +1, -1, +2, -2', (offset, order) => {
    expect(txtChapterCfis(offset, map)).toEqual(order.map(cfi));
  });
});
