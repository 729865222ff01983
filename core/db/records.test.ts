import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  applyLocalMutations,
  bookmarkFromSyncRecord,
  bookmarkSyncRecord,
  deleteProfileDatabase,
  getCurrentDatabase,
  announceProfileSwitch,
  isSampleBook,
  listLibraryBooks,
  loadBookConfigRecord,
  markDatabasesClearing,
  openProfileDatabase,
  runLocalTransaction,
  saveBookConfigRecord,
  saveReadingProgress,
  upsertLibraryBooks,
  waitLocalTransactions,
  type BookNote,
  type LibraryBook,
  type LocalEntity,
} from './index.ts';
import { freshName, readAll, readOne, seed, tasksOf } from './testing.ts';

afterEach(() => vi.restoreAllMocks());

const entity = (id: string, value: object, extra: Partial<LocalEntity> = {}) => ({ id, value, dirty: {}, deleted: false, ...extra });

describe('profile databases', () => {
  test('opening creates the thirteen stores at version 8 and caches the connection', async () => {
    const name = freshName();
    const db = await openProfileDatabase(name);
    expect(db.version).toBe(8);
    expect([...db.objectStoreNames].sort()).toEqual(
      ['books', 'bookTranslation', 'chatRecords', 'checkpoints', 'countedMarks', 'coverImages', 'cursors', 'files', 'groups', 'marks', 'positions', 'settings', 'tasks'].sort(),
    );
    expect(await openProfileDatabase(name)).toBe(db);
  });

  test('the account database comes from the stored user, else the guest one, and is read again only after a switch', () => {
    const store = new Map<string, string>();
    const getItem = vi.fn((k: string) => store.get(k) ?? null);
    vi.stubGlobal('localStorage', { getItem });
    const switchTo = (text: string | null) => {
      if (text === null) store.delete('user');
      else store.set('user', text);
      announceProfileSwitch();
    };
    try {
      switchTo(null);
      expect(getCurrentDatabase()).toBe('AppFileSystem');
      for (const [text, name] of [
        ['{not json', 'AppFileSystem'],
        [JSON.stringify({ userId: '' }), 'AppFileSystem'],
        [JSON.stringify({ userId: 'u-42' }), 'u-42'],
        [JSON.stringify({ userId: 'u-43' }), 'u-43'],
        [null, 'AppFileSystem'],
      ] as const) {
        switchTo(text);
        expect(getCurrentDatabase()).toBe(name);
      }
      // Written without an announcement: the kept name stands, storage is not read.
      store.set('user', JSON.stringify({ userId: 'u-44' }));
      getItem.mockClear();
      expect(getCurrentDatabase()).toBe('AppFileSystem');
      expect(getCurrentDatabase()).toBe('AppFileSystem');
      expect(getItem).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
      announceProfileSwitch();
    }
  });

  test('a database being cleared refuses every use but can still be deleted', async () => {
    const [cleared, other] = [freshName(), freshName()];
    await applyLocalMutations(cleared, [{ store: 'books', id: 'book:b1', patch: { bookId: 'b1' } }]);
    markDatabasesClearing([cleared]);
    await expect(openProfileDatabase(cleared)).rejects.toThrow('Session data is being cleared.');
    await expect(runLocalTransaction(cleared, ['books'], 'readonly', () => 1)).rejects.toThrow('Session data is being cleared.');
    await expect(applyLocalMutations(cleared, [])).rejects.toThrow('Session data is being cleared.');
    await expect(openProfileDatabase(other)).resolves.toBeDefined();
    await waitLocalTransactions();
    await deleteProfileDatabase(cleared);
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain(cleared);
  });

  test('waitLocalTransactions waits for writes still running', async () => {
    const name = freshName();
    let done = false;
    void applyLocalMutations(name, [{ store: 'books', id: 'book:b1', patch: { bookId: 'b1' } }]).then(() => (done = true));
    await waitLocalTransactions();
    expect(done).toBe(true);
  });
});

describe('isSampleBook', () => {
  test.each([
    [{ bookId: '162aa322-3e3c-4644-b25a-5014f4a761f5' }, true],
    [{ hash: ' AB21A0C5DF705CA2413A72E20B78AD0C ' }, true],
    [{ sourceFileMd5: '5451b6c026dd0732d57301d951214941' }, true],
    [{ sourceBookId: 'd3c2ef17-1221-49ba-b901-3bd4fadacba4' }, true],
    [{ hash: '81b095457b0b850c5cf3f421651ed430' }, true],
    [{ bookId: '884bf84c-ed05-4cd8-aa55-fbd7f90bd067' }, true],
    [{ hash: 'bb14377b19a4e58d7d9dd51a4175af88' }, true],
    [{ bookId: 'u1', hash: 'f00', title: 'hamlet.epub', fileName: 'hamlet.epub' }, false],
    [{ bookId: 'u2', hash: 'f01', title: 'Welcome to Folivox', url: 'https://x/89ace1d0-d83f-49ef-8334-b879eede1ef3.pdf' }, false],
    [{ bookId: 'u3', hash: 'f02', title: "alice's adventures in wonderland.epub" }, false],
  ])('%o -> %s', (record, expected) => {
    expect(isSampleBook(record)).toBe(expected);
  });
});

describe('library books', () => {
  test('a new book queues its metadata once; a sample or derived book queues nothing', async () => {
    const name = freshName();
    const mine = { bookId: 'b1', hash: 'h1', title: 'Mine', createdAt: 7, fraction: 0.3, noteCount: 2 };
    await upsertLibraryBooks(name, [
      mine,
      { bookId: '162aa322-3e3c-4644-b25a-5014f4a761f5', hash: '2b1c13bbebfb8f7caad0ae4c369d277e', title: 'Alice' },
      { bookId: 'd1', hash: 'h2', sourceBookId: 'b1', format: 'EPUB' },
    ]);
    await upsertLibraryBooks(name, [{ ...mine, title: 'Other', downloadedAt: 9 }]);
    const tasks = await tasksOf(name);
    expect(tasks).toHaveLength(1);
    expect(tasks[0]).toMatchObject({
      entity: 'book:b1',
      operation: 'book.metadata',
      ambiguous: true,
      request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: 'b1', sourceFileMd5: 'h1', title: 'Mine', orderTime: 7 }] },
    });
    const stored = await readOne<LocalEntity>(name, 'books', 'book:b1');
    expect(stored!.value).toEqual({ bookId: 'b1', hash: 'h1', title: 'Mine', createdAt: 7, downloadedAt: 9 });
    expect((await readAll<LocalEntity>(name, 'books')).map((b) => b.id).sort()).toEqual(
      ['book:162aa322-3e3c-4644-b25a-5014f4a761f5', 'book:b1', 'derived:b1:h2'],
    );
  });

  test('the shelf joins groups, note counts and the reading position, and hides samples and deleted books', async () => {
    const name = freshName();
    await seed(name, 'books', [
      entity('book:b1', { bookId: 'b1', hash: 'h1', author: 'Ann Lee [Ann Lee]', groupId: 'remote-g' }),
      entity('derived:b1:h2', { bookId: 'd1', hash: 'h2', sourceBookId: 'b1', author: ' Bo ' }),
      entity('book:gone', { bookId: 'gone', hash: 'h3' }, { deleted: true }),
      entity('book:sample', { bookId: '31ce8cf7-dc6e-451d-add9-8c66584b6866', hash: 'ab21a0c5df705ca2413a72e20b78ad0c' }),
    ]);
    await seed(name, 'groups', [entity('group:local:1', { groupId: 'local-1' }, { remoteId: 'remote-g' })]);
    await seed(name, 'marks', [
      entity('mark:1', { type: 'annotation', bookId: 'b1', note: 'why' }),
      entity('mark:2', { type: 'annotation', bookId: 'b1', note: '' }),
      entity('mark:3', { type: 'annotation', bookId: 'b1' }),
      entity('mark:4', { type: 'annotation', bookId: 'b1', note: 'x' }, { deleted: true }),
      entity('mark:5', { type: 'bookmark', bookId: 'b1' }),
    ]);
    await seed(name, 'positions', [
      entity('remote:b1', { bookId: 'b1', fraction: 0.9, lastReadAt: 900, location: 'epubcfi(/6/9)' }),
      entity('b1:h1', { bookId: 'b1', fileKey: 'h1', fraction: 0.4, lastReadAt: 400, location: 'epubcfi(/6/4)' }, { dirty: { fraction: 1 } }),
      entity('b1:h2', { bookId: 'b1', fileKey: 'h2', fraction: 0.2, lastReadAt: 200, location: 'epubcfi(/6/2)' }),
    ]);
    const shelf = Object.fromEntries((await listLibraryBooks(name)).map((b) => [b.localId, b]));
    expect(Object.keys(shelf).sort()).toEqual(['book:b1', 'derived:b1:h2']);
    expect(shelf['book:b1']).toMatchObject({
      author: 'Ann Lee',
      groupId: 'local-1',
      noteCount: 1,
      highlightCount: 2,
      fraction: 0.4,
      lastReadAt: 400,
      curLocation: 'epubcfi(/6/4)',
    });
    expect(shelf['derived:b1:h2']).toMatchObject({ author: 'Bo', noteCount: 1, fraction: 0.4, curLocation: 'epubcfi(/6/2)' });
  });

  test('the shelf follows every write of the books and marks, one still running and a deleted database included', async () => {
    const name = freshName();
    const book = entity('book:b1', { bookId: 'b1', hash: 'h1', title: 'One', txtChapterMap: [] });
    const note = (id: string, text: string) => entity(id, { type: 'annotation', bookId: 'b1', note: text });
    const first = async () => (await listLibraryBooks(name))[0]!;
    await seed(name, 'books', [book]);
    expect(await first()).toMatchObject({ title: 'One', noteCount: 0 });
    await applyLocalMutations(name, [{ store: 'marks', id: 'mark:1', patch: { type: 'annotation', bookId: 'b1', note: 'a' } }]);
    expect((await first()).noteCount).toBe(1);
    const [, during] = await Promise.all([seed(name, 'marks', [note('mark:2', 'b')]), first()]);
    expect(during.noteCount).toBe(2);
    await applyLocalMutations(name, [{ store: 'marks', id: 'mark:1', patch: {}, deleted: true }]);
    expect((await first()).noteCount).toBe(1);
    // What one caller does to its copy never reaches the next.
    ((await first()).txtChapterMap as unknown[]).push({});
    expect((await first()).txtChapterMap).toEqual([]);
    await applyLocalMutations(name, [{ store: 'books', id: 'book:b1', patch: { title: 'Renamed' } }]);
    expect((await first()).title).toBe('Renamed');
    await deleteProfileDatabase(name);
    await seed(name, 'books', [book]);
    expect(await first()).toMatchObject({ title: 'One', noteCount: 0 });
  });
});

describe('reading progress', () => {
  test.each([
    ['', 'k', 0.5],
    ['b', '', 0.5],
    ['b', 'k', 1.2],
    ['b', 'k', -0.1],
    ['b', 'k', Number.NaN],
  ])('bookId %j, bookKey %j, fraction %s is refused', async (bookId, bookKey, fraction) => {
    await expect(saveReadingProgress(freshName(), bookId, bookKey, fraction, null)).rejects.toThrow('Invalid progress');
  });

  test('is keyed by the book file, corrected by the clock offset, and written once per value', async () => {
    const name = freshName();
    vi.spyOn(Date, 'now').mockReturnValue(10_000);
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', hash: 'h1' })]);
    await seed(name, 'checkpoints', [{ id: 'clockOffset', value: -250 }]);
    await saveReadingProgress(name, 'b1', 'b1', 0.25, 'epubcfi(/6/4)');
    await saveReadingProgress(name, 'b1', 'b1', 0.25, 'epubcfi(/6/4)');
    const tasks = await tasksOf(name);
    expect(tasks).toHaveLength(1);
    expect(tasks[0]).toMatchObject({
      entity: 'b1:h1',
      operation: 'progress',
      payload: { bookId: 'b1', clockOffset: -250 },
      request: { method: 'PUT', path: '/api/reading/v2/records', body: { bookId: 'b1', progress: '0.25', lastReadAt: 9_750 } },
    });
    await saveReadingProgress(name, 'b1', 'b1', 1e-7, 'epubcfi(/6/2)');
    expect((await tasksOf(name))[0]!.request!.body).toMatchObject({ progress: '0.0000001' });
  });

  test('a sample book keeps its position locally', async () => {
    const name = freshName();
    await saveReadingProgress(name, '89ace1d0-d83f-49ef-8334-b879eede1ef3', 'k', 0.5, null);
    expect(await tasksOf(name)).toEqual([]);
    expect(await readOne(name, 'positions', '89ace1d0-d83f-49ef-8334-b879eede1ef3:k')).toBeDefined();
  });
});

describe('book configuration', () => {
  test("the guest's notes go to marks; removed ones become deleted; loading gives them back with the position", async () => {
    const name = 'AppFileSystem';
    const book = { bookId: 'b1', hash: 'h1', format: 'PDF' };
    const note = (id: string): BookNote => ({ id, type: 'annotation', cfi: `epubcfi(/6/${id})`, text: 't' });
    await saveBookConfigRecord(name, book, { viewSettings: { zoom: 2 }, fraction: 0.4, booknotes: [note('1'), note('2')] });
    await saveBookConfigRecord(name, book, { viewSettings: { zoom: 3 }, booknotes: [note('2')] });
    await seed(name, 'positions', [entity('b1:h1', { bookId: 'b1', fileKey: 'h1', fraction: 0.6, location: 'epubcfi(/6/8)', lastReadAt: 5 })]);

    const marks = Object.fromEntries((await readAll<LocalEntity>(name, 'marks')).map((m) => [m.id, m]));
    expect(marks['mark:1']!.deleted).toBe(true);
    expect(marks['mark:2']).toMatchObject({ deleted: false, dirty: {}, value: { bookId: 'b1', bookKey: 'h1', bookType: 'pdf' } });
    expect(await tasksOf(name)).toEqual([]);
    const loaded = await loadBookConfigRecord(name, book);
    expect(loaded).toMatchObject({ viewSettings: { zoom: 3 }, fraction: 0.6, location: 'epubcfi(/6/8)', progressUpdatedAt: 5 });
    expect(loaded.booknotes!.map((n) => n.id)).toEqual(['2']);
    expect((await readOne<LocalEntity>(name, 'settings', 'config:book:b1'))!.value).toEqual({ viewSettings: { zoom: 3 } });
  });
  test.each([
    ['EPUB', undefined, 'epub'],
    ['MOBI', undefined, 'epub'],
    ['FB2', undefined, 'epub'],
    ['CBZ', undefined, 'epub'],
    ['PDF', undefined, 'pdf'],
    ['TXT', undefined, 'txt'],
    ['EPUB', 'TXT', 'txt'],
  ])('a %s book (source %s) finds the notes kept under "%s"', async (format, sourceFileType, listType) => {
    const name = freshName();
    const book = { bookId: `b-${format}-${sourceFileType}`, hash: 'h', format, sourceFileType };
    await seed(name, 'marks', [
      entity('mark:typed', { id: 'typed', type: 'bookmark', bookId: book.bookId, bookType: listType }),
      entity('mark:other', { id: 'other', type: 'bookmark', bookId: book.bookId, bookType: listType === 'pdf' ? 'epub' : 'pdf' }),
      entity('mark:untyped', { id: 'untyped', type: 'annotation', bookId: book.bookId }),
    ]);
    const loaded = await loadBookConfigRecord(name, book);
    expect(loaded.booknotes!.map((n) => n.id).sort()).toEqual(['typed', 'untyped']);
  });
});

test('a bookmark survives the round trip through its service record', () => {
  const bookmark: BookNote = {
    id: 'bm1',
    type: 'bookmark',
    bookId: 'x',
    cfi: 'epubcfi(/6/4!/2)',
    chapterCFIPath: '/6/4',
    page: 3,
    charIndex: 10,
    length: 4,
    text: 'word',
    contentBefore: 'a ',
    contentAfter: ' b',
    chapter: 'One',
    updatedAt: 123,
  };
  const record = bookmarkSyncRecord({ bookId: 'd1', sourceBookId: 'b1', hash: 'h', sourceFileType: 'txt' }, bookmark, 'CREATE');
  expect(record).toMatchObject({ bookId: 'b1', bookType: 'txt', dataType: 'BOOKMARK', operation: 'CREATE', clientOperationTime: 123 });
  expect(bookmarkFromSyncRecord({ ...record, syncId: 's9' })).toEqual({
    id: 'bm1',
    type: 'bookmark',
    bookId: 'b1',
    bookType: 'txt',
    cfi: 'epubcfi(/6/4!/2)',
    chapterCFIPath: '/6/4',
    page: 3,
    charIndex: 10,
    length: 4,
    text: 'word',
    note: '',
    createdAt: 123,
    updatedAt: 123,
    chapter: 'One',
    syncId: 's9',
  });
  // The book's format first, then the bookmark's; a converted text book is always "txt".
  const typed = (book: Partial<LibraryBook>, bookType?: string) =>
    bookmarkSyncRecord({ hash: 'h', ...book }, { ...bookmark, bookType }, 'UPDATE').bookType;
  expect(typed({ format: 'MOBI' })).toBe('epub');
  expect(typed({ format: 'PDF' }, 'epub')).toBe('pdf');
  expect(typed({ format: 'MOBI' }, 'pdf')).toBe('pdf');
  expect(typed({ format: 'EPUB', sourceFileType: 'txt' }, 'epub')).toBe('txt');
  expect(bookmarkFromSyncRecord({ data: JSON.stringify({ id: 'x' }) })).toBeNull();
});
