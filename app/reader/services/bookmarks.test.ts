import { describe, expect, test } from 'vitest';
import type { BookNote } from '@/core/db';
import { bookmarkListType, bookmarkMatchesPage, groupBookmarks, listedBookmarks, locateBookmark, toggleBookmarkList, type ChapterRef } from './bookmarks.ts';

const mark = (id: string, fields: Partial<BookNote> = {}): BookNote => ({ id, type: 'bookmark', bookType: 'epub', ...fields });

describe('the bookmark list', () => {
  test('six-step CFIs keep reading order inside a chapter, chapters go by item id', () => {
    // folded into one number these would sort 2 after 3: the fifth step passes 10^12
    const notes = [
      mark('3', { cfi: 'epubcfi(/6/4!/4/2/2/2/10/1:0)' }),
      mark('1', { cfi: 'epubcfi(/6/4!/4/2/2/2/2/1:0)' }),
      mark('2', { cfi: 'epubcfi(/6/4!/4/2/2/2/2/1:5)' }),
      mark('0', { cfi: 'epubcfi(/6/2!/4/999/2/2/2/1:0)' }),
    ];
    const chapters: Record<string, ChapterRef> = { '/6/2': { id: 0, label: 'One', href: 'a.html' }, '/6/4': { id: 1, label: 'Two', href: 'b.html' } };
    const groups = groupBookmarks(notes, (n) => chapters[n.cfi!.slice(8, 12)] ?? null, { type: 'epub' });
    expect(groups.map((g) => [g.chapter?.label, g.items.map((n) => n.id)])).toEqual([
      ['One', ['0']],
      ['Two', ['1', '2', '3']],
    ]);
  });

  test('PDF bookmarks go by page, text books by chapter and offset, the rest by creation', () => {
    const one = () => null;
    expect(groupBookmarks([mark('b', { page: 9 }), mark('a', { page: 2 })], one, { type: 'pdf' })[0]!.items.map((n) => n.id)).toEqual(['a', 'b']);
    const map = [
      { chapterIndex: 0, charOffset: 0, length: 100 },
      { chapterIndex: 1, charOffset: 100, length: 100 },
    ];
    const txt = [mark('late', { charIndex: 150 }), mark('early', { charIndex: 20 })];
    expect(groupBookmarks(txt, one, { type: 'txt', txtChapterMap: map })[0]!.items.map((n) => n.id)).toEqual(['early', 'late']);
    expect(groupBookmarks([mark('y', { createdAt: 5 }), mark('x', { createdAt: 1 })], one, { type: 'epub' })[0]!.items.map((n) => n.id)).toEqual(['x', 'y']);
  });

  test("only live bookmarks of the book's list type are listed", () => {
    const notes = [mark('keep'), mark('gone', { deletedAt: 3 }), mark('pdf', { bookType: 'pdf' }), { ...mark('note'), type: 'annotation' as const }];
    expect(listedBookmarks(notes, 'epub').map((n) => n.id)).toEqual(['keep']);
    expect(bookmarkListType({ format: 'EPUB', sourceFileType: 'txt' })).toBe('txt');
    expect(bookmarkListType({ format: 'MOBI' })).toBe('epub');
  });
});

describe('bookmarks of the page shown', () => {
  const page = {
    cfi: 'epubcfi(/6/4!/4/10/1:0)',
    startCfi: 'epubcfi(/6/4!/4/10/1:0)',
    endCfi: 'epubcfi(/6/4!/4/20/1:5)',
    text: 'The lantern keeper wrote the weather down. Then he climbed the hill.',
    chapterLabel: 'Chapter 2',
    chapterIndex: 1,
  };
  const map = [
    { chapterIndex: 0, charOffset: 0, length: 100 },
    { chapterIndex: 1, charOffset: 100, length: 100 },
  ];
  test.each<[string, Partial<BookNote>, 'epub' | 'pdf' | 'txt', boolean]>([
    ['its CFI on the page', { cfi: 'epubcfi(/6/4!/4/12/1:3)' }, 'epub', true],
    ['its CFI before the page', { cfi: 'epubcfi(/6/4!/4/8/1:3)' }, 'epub', false],
    ['its CFI after the page', { cfi: 'epubcfi(/6/4!/4/22)' }, 'epub', false],
    ['a CFI the page CFI extends', { cfi: 'epubcfi(/6/4!/4/10)' }, 'epub', true],
    ['its chapter path', { chapterCFIPath: '/6/4!' }, 'epub', true],
    ["another chapter's path", { chapterCFIPath: '/6/6!' }, 'epub', false],
    ['a PDF page by index', { page: 4 }, 'pdf', true],
    ['another PDF page', { page: 3 }, 'pdf', false],
    ['a text book offset in the chapter with its line on the page', { charIndex: 120, text: 'The lantern keeper wrote the weather down.\nmore', chapter: 'x' }, 'txt', true],
    ['a text book offset in another chapter, its text on the page', { charIndex: 20, text: 'The lantern keeper wrote the weather down.', chapter: 'x' }, 'txt', true],
    ['a text book offset with its text elsewhere', { charIndex: 120, text: 'Nothing like this is shown here.' }, 'txt', false],
    ['no locator, its first 60 characters on the page', { text: 'Then he climbed' }, 'epub', true],
    ['a CFI elsewhere with its text on the page', { cfi: 'epubcfi(/6/8!/4/2)', text: 'Then he climbed the hill.' }, 'epub', false],
  ])('%s', (_name, fields, type, matches) => {
    const bookmark: BookNote = { id: 'b', type: 'bookmark', bookType: type, ...fields };
    expect(bookmarkMatchesPage(bookmark, { ...page, pageNumber: 5 }, type, map)).toBe(matches);
  });

  const bookmark = (id: string, cfi: string, extra: Partial<BookNote> = {}): BookNote => ({ id, type: 'bookmark', bookType: 'epub', cfi, text: id, ...extra });
  const make = () => bookmark('new', 'epubcfi(/6/4!/4/10/1:0)', { text: 'fresh' });

  test('removing a page with two bookmarks deletes both, each with its own DELETE', () => {
    const notes = [bookmark('a', 'epubcfi(/6/4!/4/12/1:0)'), bookmark('b', 'epubcfi(/6/4!/4/14/1:0)'), bookmark('c', 'epubcfi(/6/8!/4/2)')];
    const result = toggleBookmarkList(notes, page, 'epub', make, 9);
    expect(result.bookmarked).toBe(false);
    expect(result.records.map((r) => [r.bookmark.id, r.operation])).toEqual([
      ['a', 'DELETE'],
      ['b', 'DELETE'],
    ]);
    expect(result.notes.filter((n) => !n.deletedAt).map((n) => n.id)).toEqual(['c']);
  });

  test('adding where a deleted bookmark has the same CFI restores it', () => {
    const old = bookmark('old', 'epubcfi(/6/4!/4/10/1:0)', { deletedAt: 3, text: 'stale' });
    const result = toggleBookmarkList([old], page, 'epub', make, 9);
    expect(result.notes).toEqual([{ ...old, deletedAt: null, updatedAt: 9, text: 'fresh' }]);
    expect(result.records).toEqual([{ bookmark: result.notes[0], operation: 'CREATE' }]);
    expect(toggleBookmarkList([], page, 'epub', make, 9).notes.map((n) => n.id)).toEqual(['new']);
  });
});

describe('locating a list entry', () => {
  const map = [
    { chapterIndex: 0, charOffset: 0, length: 100 },
    { chapterIndex: 1, charOffset: 100, length: 100 },
  ];
  test.each<[string, Partial<BookNote>, unknown, [string, number | undefined][]]>([
    ['by its CFI', { cfi: 'epubcfi(/6/4!/4/2:0)', page: 3 }, { cfi: 'epubcfi(/6/4!/4/2:0)' }, []],
    ['by its chapter path', { chapterCFIPath: '/6/4!' }, { cfi: 'epubcfi(/6/4!)' }, []],
    ['by its page', { page: 0 }, { page: 0 }, []],
    ['a text book: its first long line, in its chapter', { text: 'short\nA line long enough\nmore', charIndex: 150 }, { cfi: 'hit' }, [['A line long enough', 1]]],
    ['short lines, no offset: 60 characters in the whole book', { text: Array(8).fill('abcdefgh').join('\n') }, { cfi: 'hit' }, [[Array(8).fill('abcdefgh').join(' ').slice(0, 60), undefined]]],
    ['an offset before every chapter fails', { text: 'A line long enough', charIndex: -5 }, null, []],
    ['no text fails', { text: '' }, null, []],
  ])('%s', async (_name, note, target, searched) => {
    const asked: [string, number | undefined][] = [];
    const found = await locateBookmark({ id: 'b', type: 'bookmark', ...note } as BookNote, map, async (query, index) => {
      asked.push([query, index]);
      return 'hit';
    });
    expect(found).toEqual(target);
    expect(asked).toEqual(searched);
  });

  test('a text that is not found fails', async () => {
    expect(await locateBookmark({ id: 'b', type: 'bookmark', text: 'A line long enough' } as BookNote, map, async () => null)).toBeNull();
  });
});
