import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { applyLocalMutations, type LibraryBook, type LocalEntity } from '../db/index.ts';
import { checkpointOf, freshName, readOne, seed, task, tasksOf } from '../db/testing.ts';
import { applyShelfBooks, isResurrectCandidate, parseSyncCursor, serverBookToLocal } from './index.ts';

afterEach(() => vi.restoreAllMocks());

const entity = (id: string, value: Partial<LibraryBook>, extra: Partial<LocalEntity> = {}): LocalEntity => ({
  id,
  value: { hash: 'h1', ...value },
  dirty: {},
  deleted: false,
  ...extra,
});
const bookOf = (name: string, id = 'book:b1') => readOne<LocalEntity<LibraryBook>>(name, 'books', id);

describe('parseSyncCursor', () => {
  test.each([
    ['007', 7n],
    [12, 12n],
    ['123456789012345678901234567890', 123456789012345678901234567890n],
  ])('reads %j', (value, expected) => expect(parseSyncCursor(value)).toBe(expected));

  test.each([['12a'], [''], [' 1'], ['-1'], ['1e3'], [1.5], [-1], [2 ** 60], [Number.NaN], [null], [undefined], [{}]])(
    'refuses %j',
    (value) => expect(() => parseSyncCursor(value)).toThrow('Invalid synchronization cursor'),
  );
});

describe('serverBookToLocal', () => {
  test.each([
    ['an epub from its epubUrl', { sourceFileType: 'epub', epubUrl: 'https://s/a.epub', bookFile: 'https://s/b.epub', sourceFileMd5: 'm' }, {}, { format: 'EPUB', url: 'https://s/a.epub', hash: 'm' }],
    ['a pdf keeps its source file', { sourceFileType: 'PDF', sourceUrl: 'https://s/o.pdf', epubUrl: 'https://s/c.epub' }, {}, { format: 'PDF', url: 'https://s/o.pdf', originalPdfUrl: 'https://s/o.pdf', convertedEpubUrl: 'https://s/c.epub' }],
    ['a pdf without source takes a distinct bookFile', { sourceFileType: 'pdf', bookFile: 'https://s/f.pdf', epubUrl: 'https://s/c.epub' }, {}, { url: 'https://s/f.pdf' }],
    ['a pdf whose bookFile is the epub falls back to the local original', { sourceFileType: 'pdf', bookFile: 'https://s/c.epub', epubUrl: 'https://s/c.epub' }, { originalPdfUrl: 'file:o.pdf' }, { url: 'file:o.pdf' }],
    ['a converted document takes the extension of its file', { sourceFileType: 'docx', status: 1, epubUrl: 'https://s/x.epub?sig=1#f' }, { url: 'old.docx', downloadedAt: 5 }, { format: 'EPUB', needTransform: false, downloadedAt: null }],
    ['a converting document stays a document', { sourceFileType: 'md', status: 3, epubUrl: 'https://s/x.epub' }, {}, { format: 'MD', needTransform: true }],
    ['text keeps the local hash and takes the source url', { sourceFileType: 'txt', sourceUrl: 'https://s/t.txt', sourceFileMd5: 'm' }, { hash: 'local' }, { format: 'EPUB', hash: 'local', url: 'https://s/t.txt' }],
    ['the hash falls back to the book id', { bookId: 'b9' }, {}, { hash: 'b9', lastReadBookId: 'b9' }],
  ])('%s', (_label, record, local, expected) => {
    expect(serverBookToLocal({ bookId: 'b1', ...record }, local)).toMatchObject(expected);
  });

  test('times, group, cover, author and the upload mark', () => {
    const book = serverBookToLocal(
      {
        bookId: 'b1',
        author: ' Ann [Ann] ',
        groupId: 42,
        cover: 'javascript:alert(1)',
        createdAt: '1700000000000',
        updatedAt: '2024-01-02T00:00:00Z',
        sourceFileId: 'f',
        pinned: 1,
      },
      { remoteCoverImageUrl: 'https://c/old.jpg', author: 'Local' },
    );
    expect(book).toMatchObject({
      author: 'Ann',
      groupId: '42',
      remoteCoverImageUrl: 'https://c/old.jpg',
      createdAt: 1_700_000_000_000,
      updatedAt: Date.parse('2024-01-02T00:00:00Z'),
      uploadedAt: 1_700_000_000_000,
      pinned: true,
      synced: true,
    });
    expect(serverBookToLocal({ bookId: 'b1', groupId: '', createdAt: 'soon' }, { author: 'Local' })).toMatchObject({
      groupId: null,
      createdAt: 0,
      author: 'Local',
    });
  });
});

describe('isResurrectCandidate', () => {
  const deleted = entity('book:b1', { bookId: 'b1' }, { deleted: true });
  test.each([
    ['a deletion the service never heard of', deleted, [], true],
    ['a confirmed deletion', { ...deleted, deletionConfirmed: true }, [], false],
    ['a deletion still dirty', { ...deleted, dirty: { deletedAt: 3 } }, [], false],
    ['a derived book', entity('d', { bookId: 'b1', sourceBookId: 's' }, { deleted: true }), [], false],
    ['a sample book', entity('s', { bookId: '162aa322-3e3c-4644-b25a-5014f4a761f5' }, { deleted: true }), [], false],
    ['a book with a queued cleanup', deleted, [task({ id: 'cleanup:book:b1', entity: 'book:b1', operation: 'file.cleanup' })], false],
    ['a book listed in a queued delete', deleted, [task({ id: 'd', entity: 'book:other', operation: 'book.delete', request: { method: 'DELETE', path: '/', body: ['b1'] } })], false],
  ])('%s: %s', (_label, e, tasks, expected) => expect(isResurrectCandidate(e, tasks)).toBe(expected));
});

describe('applyShelfBooks', () => {
  test('a local rename still queued keeps its title and dirty marker; the rest comes from the service', async () => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', title: 'Old', synced: true }, { remoteId: 'r1' })]);
    await applyLocalMutations(name, [
      { store: 'books', id: 'book:b1', patch: { title: 'Mine' }, operation: 'book.rename', request: { method: 'POST', path: '/r', body: { bookId: 'b1' } } },
    ]);
    const dirty = (await bookOf(name))!.dirty;
    await applyShelfBooks(name, [{ bookId: 'b1', title: 'Theirs', author: 'Someone', status: 1 }], '9');
    expect(await bookOf(name)).toMatchObject({ remoteId: 'r1', value: { title: 'Mine', author: 'Someone', synced: true }, dirty, deleted: false });
    expect(await readOne(name, 'cursors', 'shelf')).toEqual({ id: 'shelf', value: '9' });
    expect(await checkpointOf(name, 'lastSyncedAt')).toMatchObject({ value: expect.any(Number) });
  });

  test('a new book is written under its local id with its group mapped to the local group', async () => {
    const name = freshName();
    await seed(name, 'groups', [{ id: 'group:local:g', remoteId: '77', value: { groupId: 'local:g' }, dirty: {}, deleted: false }]);
    await applyShelfBooks(name, [{ bookId: 'b2', sourceFileMd5: 'm2', groupId: 77, title: 'T' }]);
    expect(await bookOf(name, 'book:b2')).toEqual({
      id: 'book:b2',
      value: expect.objectContaining({ bookId: 'b2', hash: 'm2', groupId: 'local:g', title: 'T' }),
      dirty: {},
      deleted: false,
    });
    expect(await readOne(name, 'cursors', 'shelf')).toBeUndefined();
  });

  test('a removal of a book with a pending rename keeps it and turns its tasks to confirmation', async () => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', synced: true })]);
    await applyLocalMutations(name, [
      { store: 'books', id: 'book:b1', patch: { title: 'Mine' }, operation: 'book.rename', request: { method: 'POST', path: '/r', body: { bookId: 'b1' } } },
    ]);
    await seed(name, 'tasks', [
      task({ id: 'move', entity: 'book:b9', operation: 'book.group', request: { method: 'POST', path: '/m', body: { bookIds: ['b1', 'b9'] } } }),
      task({ id: 'download', entity: 'book:b1', operation: 'file.download', payload: { book: { bookId: 'b1' } } }),
      task({ id: 'unrelated', entity: 'book:b9', operation: 'book.rename', request: { method: 'POST', path: '/r', body: { bookId: 'b9' } } }),
    ]);
    await applyShelfBooks(name, [{ bookId: 'b1', status: 0 }]);
    const tasks = Object.fromEntries((await tasksOf(name)).map((t) => [t.operation === 'book.rename' && t.entity === 'book:b1' ? 'rename' : t.id, t]));
    const confirmation = { status: 'confirmation', error: '云端已删除，本地仍有修改；请确认保留方式', payload: expect.objectContaining({ remoteDeleted: true, remoteBookEntityId: 'book:b1' }) };
    expect(tasks.rename).toMatchObject(confirmation);
    expect(tasks.move).toMatchObject(confirmation);
    expect(tasks.download!.status).toBe('pending');
    expect(tasks.unrelated!.status).toBe('pending');
    expect(await bookOf(name)).toMatchObject({ deleted: false, value: { title: 'Mine' } });
  });

  test.each([
    ['its files are cleaned up', [], true],
    ['a live book sharing the hash keeps the files', [entity('book:b2', { bookId: 'b2', hash: 'h1' })], false],
    ['a derived book keeps the files', [entity('derived:b1:h9', { bookId: 'e1', sourceBookId: 'b1', hash: 'h9' })], false],
  ])('a synced book absent from a full snapshot is deleted; %s', async (_label, others, cleaned) => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', synced: true }), ...others]);
    await applyShelfBooks(name, [{ bookId: 'b3', title: 'Other' }], '5', true);
    expect(await bookOf(name)).toMatchObject({ deleted: true, deletionConfirmed: true });
    const cleanup = (await tasksOf(name)).filter((t) => t.operation === 'file.cleanup');
    expect(cleanup).toEqual(
      cleaned
        ? [expect.objectContaining({ id: 'cleanup:book:b1', entity: 'book:b1', store: 'books', status: 'pending', attempts: 0, payload: { book: expect.objectContaining({ bookId: 'b1' }) } })]
        : [],
    );
  });

  test('a full snapshot of the guest database deletes nothing by absence', async () => {
    const name = 'AppFileSystem';
    await seed(name, 'books', [entity('book:g1', { bookId: 'g1', synced: true })]);
    await applyShelfBooks(name, [], '5', true);
    expect((await bookOf(name, 'book:g1'))!.deleted).toBe(false);
  });

  test('a record held back while its file is imported is applied by the next pull', async () => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', title: 'Importing', hash: 'hx' })]);
    await seed(name, 'checkpoints', [{ id: 'protection', value: { hashes: ['hx'], converting: [] } }]);
    await applyShelfBooks(name, [{ bookId: 'b1', title: 'Converted' }], '1');
    expect((await bookOf(name))!.value.title).toBe('Importing');
    expect(await checkpointOf(name, 'deferred')).toEqual({ id: 'deferred', value: [{ bookId: 'b1', title: 'Converted' }] });

    // The import waits for this very conversion: its record passes.
    await seed(name, 'checkpoints', [{ id: 'protection', value: { hashes: ['hx'], converting: ['b1'] } }]);
    await applyShelfBooks(name, [], '2');
    expect((await bookOf(name))!.value.title).toBe('Converted');
    expect(await checkpointOf(name, 'deferred')).toEqual({ id: 'deferred', value: [] });
  });

  test('a deleted book that the service still has comes back live in a full snapshot only', async () => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1', downloadedAt: 4, title: 'Gone' }, { deleted: true, remoteId: 'r1' })]);
    await applyShelfBooks(name, [{ bookId: 'b1', title: 'Back' }], '3');
    expect(await bookOf(name)).toMatchObject({ deleted: true, value: { title: 'Gone' } });

    await applyShelfBooks(name, [{ bookId: 'b1', title: 'Back' }], '4', true);
    const back = await bookOf(name);
    expect(back).toMatchObject({ deleted: false, remoteId: 'r1', value: { title: 'Back', downloadedAt: null } });
    expect(back).not.toHaveProperty('deletionConfirmed');
  });

  test('a book whose deletion the service confirmed stays deleted', async () => {
    const name = freshName();
    await seed(name, 'books', [entity('book:b1', { bookId: 'b1' }, { deleted: true, deletionConfirmed: true })]);
    await applyShelfBooks(name, [{ bookId: 'b1', title: 'Back' }], '4', true);
    expect(await bookOf(name)).toMatchObject({ deleted: true, deletionConfirmed: true });
  });

  test('the remote position is written when newer and ignored when older', async () => {
    const name = freshName();
    await seed(name, 'positions', [{ id: 'remote:b1', value: { bookId: 'b1', fraction: 0.5, location: null, lastReadAt: 2_000 }, dirty: {}, deleted: false }]);
    await applyShelfBooks(name, [{ bookId: 'b1', lastReadAt: 1_000, progress: '0.2' }]);
    expect((await readOne<LocalEntity>(name, 'positions', 'remote:b1'))!.value.fraction).toBe(0.5);
    await applyShelfBooks(name, [{ bookId: 'b1', lastReadAt: 3_000, progress: '0.75' }]);
    expect(await readOne(name, 'positions', 'remote:b1')).toEqual({
      id: 'remote:b1',
      value: { bookId: 'b1', fraction: 0.75, location: null, lastReadAt: 3_000 },
      dirty: {},
      deleted: false,
    });
  });

  test.each([
    ['a record without identity', [{ title: 'x' }], undefined, 'Missing book identity'],
    ['a cursor that is not digits', [], '1;x', 'Invalid synchronization cursor'],
  ])('%s writes nothing', async (_label, books, cursor, message) => {
    const name = freshName();
    await expect(applyShelfBooks(name, [{ bookId: 'ok' }, ...books], cursor)).rejects.toThrow(message);
    expect(await bookOf(name, 'book:ok')).toBeUndefined();
  });
});
