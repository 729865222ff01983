import { describe, expect, test } from 'vitest';
import type { BookNote } from '@/core/db';
import { bookmarkListType, groupBookmarks, listedBookmarks, type ChapterRef } from './bookmarks.ts';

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
