import 'fake-indexeddb/auto';
import { describe, expect, test } from 'vitest';
import { announceProfileSwitch, listLibraryBooks, type ShelfBook } from '@/core/db';
import { freshName, seed } from '@/core/db/testing.ts';
import { useLibraryStore } from '@/core/stores';
import { useBookDataStore } from '@/app/reader/store/bookData.ts';
import {
  clampCrop,
  COVER_EDITOR,
  coverSuggestionsOf,
  coverUrlFromAnswer,
  cropSourceRect,
  initialCrop,
  isAcceptedCoverFile,
  saveBookCover,
  zoomCrop,
} from './cover.ts';

describe('cover suggestions', () => {
  test('default first, an uploaded current cover next, then suggestions; no address twice, none empty', () => {
    const got = coverSuggestionsOf({
      status: 'SUCCESS',
      defaultCover: { coverUrl: 'https://c/d.png' },
      currentCover: { source: 'UPLOAD', coverUrl: 'https://c/u.png' },
      candidateList: [
        { candidateId: 'a', thumbnailUrl: 'https://c/a-t.png', coverUrl: 'https://c/a.png' },
        { id: 7, coverUrl: 'https://c/d.png' },
        { id: 'b', coverUrl: 'https://c/b.png' },
        { candidateId: 'c' },
      ],
    });
    expect(got).toEqual({
      status: 'SUCCESS',
      candidates: [
        { url: 'https://c/d.png', source: 'DEFAULT', candidateId: '' },
        { url: 'https://c/u.png', source: 'UPLOAD', candidateId: '' },
        { url: 'https://c/a-t.png', source: 'RECOMMEND', candidateId: 'a' },
        { url: 'https://c/b.png', source: 'RECOMMEND', candidateId: 'b' },
      ],
    });
  });

  test.each([
    ['no status', {}, 'FAILED', 0],
    ['a current cover that was not uploaded', { status: 'GENERATING', currentCover: { source: 'DEFAULT', coverUrl: 'x' } }, 'GENERATING', 0],
    ['not an object', 'nonsense', 'FAILED', 0],
  ])('%s', (_label, data, status, count) => {
    const got = coverSuggestionsOf(data);
    expect(got.status).toBe(status);
    expect(got.candidates).toHaveLength(count);
  });

  test.each([
    ['a text', 'https://c/1.jpg', 'https://c/1.jpg'],
    ['the first known field', { thumbnailUrl: 't', coverUrl: 'c' }, 'c'],
    ['one level deeper', { data: { fileUrl: 'f' } }, 'f'],
    ['nothing', { other: 1 }, ''],
  ])('the upload answer address: %s', (_label, data, url) => expect(coverUrlFromAnswer(data)).toBe(url));
});

describe('cover uploads', () => {
  const bytes = (...b: number[]) => new Blob([new Uint8Array(b)]);
  test.each([
    ['PNG', bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0), true],
    ['JPEG', bytes(0xff, 0xd8, 0xff, 0xe0), true],
    ['GIF', bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61), false],
    ['a GIF named .png', new File([new Uint8Array([0x47, 0x49, 0x46, 0x38])], 'x.png', { type: 'image/png' }), false],
    ['empty', bytes(), false],
  ])('%s', async (_label, file, ok) => expect(await isAcceptedCoverFile(file)).toBe(ok));
});

describe('the crop view', () => {
  const { frame } = COVER_EDITOR;
  const covers = (v: ReturnType<typeof initialCrop>) =>
    v.x <= frame.left && v.y <= frame.top && v.x + v.baseWidth * v.zoom >= frame.left + frame.width && v.y + v.baseHeight * v.zoom >= frame.top + frame.height;

  test.each([
    ['a wide PNG', 1600, 400],
    ['a tall one', 300, 3000],
    ['a tiny one', 4, 4],
  ])('%s starts covering the frame and stays so when dragged or zoomed', (_label, w, h) => {
    let view = initialCrop(w, h);
    expect(covers(view)).toBe(true);
    view = clampCrop({ ...view, x: view.x + 5000, y: view.y - 5000 });
    expect(covers(view)).toBe(true);
    for (let i = 0; i < 60; i++) view = zoomCrop(view, 1);
    expect(view.zoom).toBe(4);
    for (let i = 0; i < 60; i++) view = zoomCrop(view, -1);
    expect(view.zoom).toBe(1);
    expect(covers(view)).toBe(true);
  });

  test('the source rectangle is the frame in the image’s own pixels', () => {
    // 400 x 600 fits the 200 x 300 frame at half size
    const view = initialCrop(400, 600);
    expect(cropSourceRect(view, 400)).toEqual({ sx: 0, sy: 0, sw: 400, sh: 600 });
    const zoomed = zoomCrop(view, 1);
    expect(zoomed.zoom).toBe(1.08);
    const rect = cropSourceRect(zoomed, 400);
    expect(rect.sw).toBeCloseTo(400 / 1.08);
    expect(rect.sx + rect.sw / 2).toBeCloseTo(200);
  });
});

describe('saving a cover', () => {
  test('the converted and re-typeset copies keep the new cover in their records, so a reload shows it on them', async () => {
    const name = freshName('acc');
    (globalThis as { localStorage?: unknown }).localStorage = { getItem: (key: string) => (key === 'user' ? JSON.stringify({ userId: name }) : null) };
    announceProfileSwitch();
    const old = 'https://oss.test/t/book_cover/old.png';
    const records = [
      { id: 'book:p1', value: { bookId: 'p1', hash: 'hp', title: 'Atlas', format: 'PDF', remoteCoverImageUrl: old } },
      { id: 'derived:p1:he', value: { bookId: 'e1', hash: 'he', sourceBookId: 'p1', title: 'Atlas', format: 'EPUB', remoteCoverImageUrl: old } },
      { id: 'book:t1', value: { bookId: 't1', hash: 'ht', title: 'Atlas (typeset)', format: 'EPUB', lastReadBookId: 'p1', remoteCoverImageUrl: old } },
      { id: 'book:o1', value: { bookId: 'o1', hash: 'ho', title: 'Other', format: 'EPUB', remoteCoverImageUrl: old } },
    ];
    await seed(name, 'books', records.map((r) => ({ ...r, dirty: {}, deleted: false })));
    useLibraryStore.setState({ library: await listLibraryBooks(name) });
    const derived = useLibraryStore.getState().library.find((b) => b.hash === 'he')!;
    useBookDataStore.setState({ booksData: { 'he-1': { id: 'he-1', book: derived, file: null, config: null, bookDoc: null } } as never });

    const url = 'https://oss.test/t/book_cover/new.png';
    const source = useLibraryStore.getState().library.find((b) => b.hash === 'hp')!;
    const candidate = { url, source: 'RECOMMEND' as const, candidateId: 'c1' };
    expect(await saveBookCover(source, { kind: 'candidate', candidate }, old)).toBe(true);

    const covers = (books: readonly ShelfBook[]) => Object.fromEntries(books.map((b) => [b.hash, b.remoteCoverImageUrl]));
    const expected = { hp: url, he: url, ht: url, ho: old };
    expect(covers(await listLibraryBooks(name))).toEqual(expected);
    expect(covers(useLibraryStore.getState().library)).toEqual(expected);
    expect(useBookDataStore.getState().booksData['he-1']!.book!.remoteCoverImageUrl).toBe(url);
  });
});
