import { describe, expect, it, vi } from 'vitest';
import type { LibraryBook } from '@/core/db/index.ts';
import {
  bookDirOf,
  bookFamily,
  bookFileName,
  bookKeyOf,
  booksMatching,
  configPathOf,
  coverImageSrcOf,
  coverPathOf,
  coverUrlOf,
  defaultCoverOf,
  displayTitleOf,
  findBookFile,
  findCounterpartBook,
  formatAuthors,
  hasCounterpartWithOtherFile,
  localizedText,
  normalizeId,
  safeCoverUrl,
  sameId,
  type BookFileSystem,
} from './index.ts';

const book = (fields: Partial<LibraryBook>): LibraryBook => ({ hash: 'h1', ...fields });

describe('book file names', () => {
  it.each([
    [{ title: 'Vol. 2 Notes', format: 'EPUB' }, 'h1/Vol.epub'],
    [{ title: 'Plain', format: 'MOBI' }, 'h1/Plain.mobi'],
    [{ title: 'a:b?c.final.pdf', format: 'PDF' }, 'h1/a_b_c.final.pdf'],
    [{ title: 'con.txt', format: 'AZW3' }, 'h1/con_.azw3'],
  ])('bookFileName of %j is %s', (fields, name) => {
    expect(bookFileName(book(fields))).toBe(name);
  });

  it('derives the directory, cover, key and settings paths', () => {
    const plain = book({ bookId: 'b1' });
    const derived = book({ bookId: 'copy-1', sourceBookId: 'b1' });
    expect([bookDirOf(plain), coverPathOf(plain)]).toEqual(['h1', 'h1/cover.png']);
    expect([bookKeyOf(plain), bookKeyOf(derived), bookKeyOf(book({}))]).toEqual(['b1', 'h1', 'h1']);
    expect([configPathOf(plain), configPathOf(derived)]).toEqual(['b1/config.json', 'h1/config.json']);
  });
});

describe('findBookFile', () => {
  const target = book({ title: 'Vol. 2 Notes', format: 'EPUB' });
  const fs = (exists: BookFileSystem['exists'], readDirectory: BookFileSystem['readDirectory']): BookFileSystem => ({
    exists,
    readDirectory,
  });

  it.each([
    ['the usual name exists', fs(async () => true, async () => []), 'h1/Vol.epub'],
    [
      'a file of the type is listed',
      fs(async () => false, async () => [
        { name: 'cover.png', isFile: true },
        { name: 'sub.epub', isFile: false },
        { path: 'Books/h1/Older Name.EPUB', isFile: true },
      ]),
      'h1/Older Name.EPUB',
    ],
    ['nothing matches', fs(async () => false, async () => [{ name: 'x.pdf', isFile: true }]), 'h1/Vol.epub'],
    ['the listing is no list', fs(async () => false, async () => ({ files: [] })), 'h1/Vol.epub'],
  ])('when %s', async (_, files, expected) => {
    expect(await findBookFile(target, files)).toBe(expected);
  });

  it('never throws, and logs the failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = fs(async () => false, async () => Promise.reject(new Error('denied')));
    const exists = vi.fn(async () => false);
    expect(await findBookFile(target, failing)).toBe('h1/Vol.epub');
    expect(await findBookFile(target, fs(exists, () => { throw new Error('sync'); }), 'Other')).toBe('h1/Vol.epub');
    expect(exists).toHaveBeenCalledWith('h1/Vol.epub', 'Other');
    expect(log.mock.calls.map((call) => call[0])).toEqual(['Error finding book file by pattern:', 'Error finding book file by pattern:']);
    log.mockRestore();
  });
});

describe('covers', () => {
  it.each([
    [{ recommendedWords: ['a', 'b'], hash: '3' }, 3],
    [{ sourceS3Id: 'obj-123', hash: '3' }, 3],
    [{ sourceS3Id: 'none', hash: '3' }, 1],
    [{ hash: 'ab3cd' }, 4],
    [{ hash: '', sourceFileMd5: 'x99' }, 2],
    [{ hash: '', title: 'eight ch' }, 2],
    [{ hash: '' }, 1],
  ])('defaultCoverOf %j is cover %i', (fields, n) => {
    expect(defaultCoverOf(fields as Partial<LibraryBook>)).toBe(`/bookCover${n}.webp`);
  });

  it.each([
    [' https://cdn.test/c.jpg ', 'https://cdn.test/c.jpg', 'https://cdn.test/c.jpg'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['blob:http://localhost/1', null, 'blob:http://localhost/1'],
    ['javascript:alert(1)', null, null],
    ['data:text/html,x', null, null],
    [42, null, null],
  ])('cover url %j: safe %j, shown %j', (value, safe, shown) => {
    expect(safeCoverUrl(value)).toBe(safe);
    expect(coverUrlOf(value)).toBe(shown);
  });

  it('picks the remote cover, then the local one, then a built-in one', () => {
    expect(coverImageSrcOf({ hash: '3', remoteCoverImageUrl: 'https://c/1.png', coverImageUrl: 'blob:x' })).toBe('https://c/1.png');
    expect(coverImageSrcOf({ hash: '3', remoteCoverImageUrl: 'file:///etc', coverImageUrl: 'blob:x' })).toBe('blob:x');
    expect(coverImageSrcOf({ hash: '3' })).toBe('/bookCover4.webp');
  });
});

describe('display helpers', () => {
  it.each([
    ['Book.EPUB', 'Book'],
    ['notes.md.txt', 'notes.md'],
    ['archive.tar.gz', 'archive.tar.gz'],
    ['Folivox guide.pdf', 'Folivox AI guide'],
    [{ en: 'Hello', zh: '你好' }, 'Hello'],
  ])('displayTitleOf(%j) is %s', (title, shown) => {
    expect(displayTitleOf(title)).toBe(shown);
  });

  it('localises a language map, falling back to its first entry', () => {
    expect([localizedText(null), localizedText('x'), localizedText({ fr: 'Bonjour', de: 'Hallo' })]).toEqual(['', 'x', 'Bonjour']);
  });

  it.each([
    [['张三', '李四', '王五'], 'zh-CN', '张三 李四 王五'],
    [['A', 'B', 'C'], 'en', 'A, B, and C'],
    [['A', 'B'], ['fr', 'en'], 'A et B'],
    [[{ name: { en: 'X' } }, 'Y'], undefined, 'X and Y'],
    [['A', 'B'], 'not a tag!', 'A and B'],
    ['Solo', 'fr', 'Solo'],
  ])('formatAuthors(%j, %j) is %s', (authors, language, text) => {
    expect(formatAuthors(authors, language)).toBe(text);
  });

  it('compares ids as strings and never matches missing ones', () => {
    expect([normalizeId(7), normalizeId(''), normalizeId(null), normalizeId('a')]).toEqual(['7', undefined, undefined, 'a']);
    expect([sameId(7, '7'), sameId('', ''), sameId(undefined, null), sameId('a', 'b')]).toEqual([true, false, false, false]);
  });
});

describe('related books', () => {
  const pdf = book({ bookId: 'p', hash: 'hp', epubBookId: 'e' });
  const epub = book({ bookId: 'e', hash: 'he', sourceBookId: 'p' });
  const copy = book({ bookId: 'c', hash: 'hc', lastReadBookId: 'p' });
  const sameFile = book({ bookId: 'x', hash: 'hc' });
  const stranger = book({ bookId: 's', hash: 'hs' });
  const library = [stranger, epub, copy, pdf, sameFile];

  it('finds the counterpart of a derived book and of its source', () => {
    expect(findCounterpartBook(library, epub)).toBe(pdf);
    expect(findCounterpartBook([book({ hash: 'p' }), ...library], book({ hash: 'x', sourceBookId: 'p' }))).toBe(pdf);
    expect(findCounterpartBook([epub, book({ hash: 'hz', epubBookId: 'p' })], pdf)?.hash).toBe('hz');
    expect(findCounterpartBook(library, stranger)).toBeUndefined();
    expect(hasCounterpartWithOtherFile(library, epub)).toBe(true);
    expect(hasCounterpartWithOtherFile([book({ hash: 'he', bookId: 'p' })], epub)).toBe(false);
  });

  it('matches a target and the books whose counterpart it is', () => {
    expect(booksMatching(library, pdf)).toEqual([epub, pdf]);
    expect(booksMatching(library, book({ hash: 'hs' }))).toEqual([stranger]);
  });

  it('gathers a family breadth-first in discovery order', () => {
    expect(bookFamily(library, epub)).toEqual([epub, pdf, copy, sameFile]);
    expect(bookFamily(library, stranger)).toEqual([stranger]);
    expect(bookFamily(library, null)).toEqual([]);
  });
});
