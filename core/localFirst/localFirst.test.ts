import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { announceProfileSwitch, putEntity, type LocalEntity, type SyncTask } from '../db/index.ts';
import { freshName, readAll, readOne, seed, tasksOf } from '../db/testing.ts';
import * as ops from './index.ts';

let db = '';
beforeEach(async () => {
  db = freshName();
  vi.stubGlobal('localStorage', { getItem: (key: string) => (key === 'user' ? JSON.stringify({ userId: db }) : null) });
  announceProfileSwitch();
  await seed(db, 'books', ['b1', 'b2', 'b3'].map((id) => live(`book:${id}`, { bookId: id, hash: `h-${id}`, title: id, synced: true })));
  await seed(db, 'groups', [live('group:g1', { groupId: 'g1', name: 'G' }, { remoteId: 'g1' }), live('group:g0', { groupId: 'g0' }, { deleted: true })]);
  await seed(db, 'marks', [
    live('mark:n-old', { id: 'n-old', type: 'annotation', bookId: 'b1', cfi: 'c0', text: 'words', note: 'thought' }, { remoteId: 'n-old' }),
    live('mark:n-2', { id: 'n-2', type: 'annotation', bookId: 'b1', cfi: 'c1', text: 'more', note: '' }),
  ]);
  await seed(db, 'settings', [live('ttsConfigs', { key: 'ttsConfigs', voice: 'a' }), live('custom:b1:font', { key: 'font', size: 1 })]);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function live(id: string, value: object, extra: Partial<LocalEntity> = {}): LocalEntity {
  return { id, value: value as Record<string, unknown>, dirty: {}, deleted: false, ...extra };
}

const LOCAL_ID = /^local:[0-9a-f-]{36}$/;
const bookmarkRecord = {
  dataId: 'k1',
  bookId: 'b1',
  bookType: 'epub',
  dataType: 'BOOKMARK' as const,
  operation: 'ADD',
  clientOperationTime: 9,
  data: JSON.stringify({ id: 'k1', locator: { type: 'epub', value: { cfi: 'ck' }, fallback: { content: 'here' } } }),
};
const task = (operation: string, entity: string, request?: object, extra: object = {}) =>
  expect.objectContaining({ operation, entity, status: 'pending', ...(request ? { request } : {}), ...extra });
const post = (path: string, body: unknown) => ({ method: 'POST', path, body });

type Written = [store: 'books' | 'positions' | 'marks' | 'groups' | 'settings' | 'files', id: string, match: unknown];
interface Row {
  call: () => Promise<{ code: 0; data: unknown }>;
  data?: unknown;
  writes?: (data: any) => Written[];
  tasks?: (data: any) => unknown[];
}

const rows: Record<string, Row> = {
  renameShelfBook: {
    call: () => ops.renameShelfBook('b1', 'New'),
    writes: () => [['books', 'book:b1', { value: expect.objectContaining({ title: 'New' }), dirty: { title: expect.any(Number) } }]],
    tasks: () => [task('book.rename', 'book:b1', post('/api/bookshelves/books/rename', { bookId: 'b1', name: 'New' }))],
  },
  deleteShelfBooks: {
    call: () => ops.deleteShelfBooks(['b1', 'b2']),
    writes: () => [['books', 'book:b1', { deleted: true, value: expect.objectContaining({ deletedAt: expect.any(Number) }) }]],
    tasks: () => ['b1', 'b2'].map((id) => task('book.delete', `book:${id}`, { method: 'DELETE', path: '/api/bookshelves/books', body: [id] }, { ambiguous: true })),
  },
  deleteShelfBook: {
    call: () => ops.deleteShelfBook('b3'),
    writes: () => [['books', 'book:b3', { deleted: true }]],
    tasks: () => [task('book.delete', 'book:b3', { method: 'DELETE', path: '/api/bookshelves/books', body: ['b3'] }, { ambiguous: true })],
  },
  pinShelfBooks: {
    call: () => ops.pinShelfBooks([{ bookId: 'b1', pinned: true, pinTime: 5 }, { bookId: 'b2', pinned: false, pinTime: 0 }]),
    writes: () => [['books', 'book:b1', { value: expect.objectContaining({ pinned: true, pinTime: 5 }) }]],
    tasks: () => [
      task('book.pin', 'book:b1', post('/api/bookshelves/books/pin/update', [{ bookId: 'b1', pinned: true, pinTime: 5 }])),
      task('book.pin', 'book:b2', post('/api/bookshelves/books/pin/update', [{ bookId: 'b2', pinned: false, pinTime: 0 }])),
    ],
  },
  moveBooksToGroup: {
    call: () => ops.moveBooksToGroup({ bookIds: ['b1', 'b2', 'b3'], groupId: 'g1' }),
    writes: () => [['books', 'book:b3', { value: expect.objectContaining({ groupId: 'g1' }) }]],
    // Every book's task carries the whole move.
    tasks: () =>
      ['b1', 'b2', 'b3'].map((id) =>
        task('book.group', `book:${id}`, post('/api/bookshelves/book-group/move-books', { bookIds: ['b1', 'b2', 'b3'], groupId: 'g1' })),
      ),
  },
  selectBookCover: {
    call: () => ops.selectBookCover('b1', 'AI', 'c7'),
    writes: () => [['books', 'book:b1', { value: expect.objectContaining({ coverSource: 'AI' }) }]],
    tasks: () => [task('book.cover', 'book:b1', post('/api/bookshelves/books/cover/select', { bookId: 'b1', coverSource: 'AI', candidateId: 'c7' }))],
  },
  uploadCustomCover: {
    call: () => ops.uploadCustomCover('b1', Object.assign(new Blob(['png'], { type: 'image/png' }), { name: 'cover.png' })),
    writes: () => [['books', 'book:b1', { value: expect.objectContaining({ coverSource: 'CUSTOM' }) }]],
    tasks: () => [
      task('file.cover', 'book:b1', undefined, {
        ambiguous: true,
        payload: { bookId: 'b1', filePath: expect.stringMatching(/^sync\/covers\/[0-9a-f-]{36}$/), fileName: 'cover.png' },
      }),
    ],
  },
  saveShelfBooksMetadata: {
    call: () => ops.saveShelfBooksMetadata([{ bookId: 'n1', sourceFileMd5: 'md5', hash: 'other', title: 'N' }]),
    data: [expect.objectContaining({ bookId: 'n1', hash: 'md5' })],
    writes: () => [['books', 'book:n1', { value: expect.objectContaining({ hash: 'md5', title: 'N' }) }]],
    tasks: () => [task('book.metadata', 'book:n1', { method: 'POST', path: '/api/bookshelves/books/metadata', body: [expect.objectContaining({ bookId: 'n1', sourceFileMd5: 'md5' })] })],
  },
  saveShelfProgress: {
    call: () => ops.saveShelfProgress({ bookId: 'b1', progress: '0.5', cfi: 'cfi' }),
    writes: () => [['positions', 'b1:remote:b1', { value: expect.objectContaining({ fraction: 0.5, location: 'cfi', bookKey: 'remote:b1' }) }]],
    tasks: () => [task('progress', 'b1:remote:b1', { method: 'PUT', path: '/api/reading/v2/records', body: { bookId: 'b1', progress: '0.5', lastReadAt: expect.any(Number) } })],
  },
  listShelfBooks: {
    call: () => ops.listShelfBooks(),
    data: ['b1', 'b2', 'b3'].map((id) => expect.objectContaining({ bookId: id, localId: `book:${id}`, highlightCount: id === 'b1' ? 1 : 0 })),
  },
  listBookGroups: {
    call: () => ops.listBookGroups(),
    data: [{ groupId: 'g1', name: 'G' }],
  },
  createBookGroup: {
    call: () => ops.createBookGroup({ name: 'Fresh' }),
    data: { groupId: expect.stringMatching(LOCAL_ID), name: 'Fresh', title: 'Fresh', createAt: expect.any(Number) },
    writes: (g) => [['groups', `group:${g.groupId}`, { value: g }]],
    tasks: (g) => [task('group.create', `group:${g.groupId}`, post('/api/bookshelves/book-group', { name: 'Fresh' }), { ambiguous: true })],
  },
  renameBookGroup: {
    call: () => ops.renameBookGroup({ groupId: 'g1', name: 'R' }),
    data: { groupId: 'g1', name: 'R' },
    writes: () => [['groups', 'group:g1', { value: { groupId: 'g1', name: 'R', title: 'R' } }]],
    tasks: () => [task('group.rename', 'group:g1', { method: 'PUT', path: '/api/bookshelves/book-group', body: { groupId: 'g1', name: 'R' } })],
  },
  deleteBookGroups: {
    call: () => ops.deleteBookGroups({ groupIds: ['g1'] }),
    writes: () => [['groups', 'group:g1', { deleted: true, value: expect.objectContaining({ deletedAt: expect.any(Number) }) }]],
    tasks: () => [task('group.delete', 'group:g1', { method: 'DELETE', path: '/api/bookshelves/book-group', body: { groupIds: ['g1'] } })],
  },
  pinBookGroups: {
    call: () => ops.pinBookGroups({ groupId: 'g1', pinned: true, pinTime: 3 }),
    writes: () => [['groups', 'group:g1', { value: expect.objectContaining({ pinned: true, pinTime: 3 }) }]],
    tasks: () => [task('group.pin', 'group:g1', post('/api/bookshelves/book-group/pin/update', [{ groupId: 'g1', pinned: true, pinTime: 3 }]))],
  },
  createNote: {
    call: () => ops.createNote({ bookId: 'b1', cfi: 'c', text: 't', chapter: 'ch', note: 'n', type: 2 }),
    data: { noteId: expect.stringMatching(LOCAL_ID) },
    writes: ({ noteId }) => [
      ['marks', `mark:${noteId}`, { value: expect.objectContaining({ id: noteId, type: 'annotation', style: 'underline', createdAt: expect.any(Number), updatedAt: expect.any(Number) }) }],
    ],
    tasks: ({ noteId }) => [
      task('mark.create', `mark:${noteId}`, post('/api/reading/notes', { bookId: 'b1', position: 'c', originalText: 't', chapter: 'ch', note: 'n', type: 2, style: 'underline' }), { ambiguous: true }),
    ],
  },
  combineNotes: {
    call: () => ops.combineNotes({ bookId: 'b1', cfi: 'c', text: 't', note: 'n', type: 2, style: 'highlight', oldNotes: ['n-old', { id: 'n-2' }] }),
    data: { noteId: expect.stringMatching(LOCAL_ID) },
    writes: ({ noteId }) => [
      ['marks', `mark:${noteId}`, { value: expect.not.objectContaining({ createdAt: expect.anything() }) }],
      ['marks', 'mark:n-old', { deleted: true, value: expect.objectContaining({ deletedAt: expect.any(Number) }) }],
      ['marks', 'mark:n-2', { deleted: true }],
    ],
    tasks: ({ noteId }) => [
      task('mark.create', `mark:${noteId}`, post('/api/reading/notes/combine', expect.objectContaining({ position: 'c', style: 'highlight', oldNotes: ['n-old', { id: 'n-2' }] })), { ambiguous: true }),
    ],
  },
  editNote: {
    call: () => ops.editNote({ id: 'n-old', cfi: 'c2', text: 't2', note: 'changed' }),
    writes: () => [['marks', 'mark:n-old', { value: expect.objectContaining({ note: 'changed', updatedAt: expect.any(Number) }) }]],
    tasks: () => [task('mark.edit', 'mark:n-old', { method: 'PUT', path: '/api/reading/notes/n-old', body: { position: 'c2', originalText: 't2', note: 'changed' } })],
  },
  deleteNote: {
    call: () => ops.deleteNote('n-old'),
    writes: () => [['marks', 'mark:n-old', { deleted: true }]],
    tasks: () => [task('mark.delete', 'mark:n-old', { method: 'DELETE', path: '/api/reading/notes/n-old' })],
  },
  listBookNotes: {
    call: () => ops.listBookNotes('b1'),
    data: [
      expect.objectContaining({ id: 'n-2', position: 'c1', originalText: 'more', type: 1, status: 1 }),
      expect.objectContaining({ id: 'n-old', position: 'c0', originalText: 'words', type: 2, status: 1 }),
    ],
  },
  saveBookmarkRecords: {
    call: () => ops.saveBookmarkRecords([bookmarkRecord]),
    writes: () => [['marks', 'mark:k1', { deleted: false, value: expect.objectContaining({ id: 'k1', type: 'bookmark', bookId: 'b1', cfi: 'ck', text: 'here' }) }]],
    tasks: () => [task('bookmark', 'mark:k1', post('/api/book/sync/v1/operation/save', [bookmarkRecord]), { ambiguous: true })],
  },
  listUserConfigs: {
    call: () => ops.listUserConfigs('ttsConfigs'),
    data: [{ key: 'ttsConfigs', voice: 'a' }],
  },
  pushUserConfigs: {
    call: () => ops.pushUserConfigs([{ key: 'ttsConfigs', voice: 'b' }]),
    data: [{ key: 'ttsConfigs', voice: 'b' }],
    writes: () => [['settings', 'ttsConfigs', { value: { key: 'ttsConfigs', voice: 'b' } }]],
    tasks: () => [task('setting', 'ttsConfigs', post('/api/user/config/push', [{ key: 'ttsConfigs', voice: 'b' }]))],
  },
  saveBookCustomizations: {
    call: () => ops.saveBookCustomizations('b1', [{ key: 'font', size: 2 }]),
    writes: () => [['settings', 'custom:b1:font', { value: { key: 'font', size: 2 } }]],
    tasks: () => [task('customization', 'custom:b1:font', post('/api/bookshelves/books/customizations', { bookId: 'b1', params: [{ key: 'font', size: 2 }] }))],
  },
  listBookCustomizations: {
    call: () => ops.listBookCustomizations('b1'),
    data: [{ key: 'font', size: 1 }],
  },
};

describe('local-first operations', () => {
  test.each(Object.entries(rows))('%s', async (_name, row) => {
    const answer = await row.call();
    expect(answer).toEqual({ code: 0, data: row.data ?? {} });
    for (const [store, id, match] of row.writes?.(answer.data) ?? []) {
      expect(await readOne(db, store, id), `${store} ${id}`).toMatchObject(match as object);
    }
    const tasks = (await tasksOf(db)).sort((a, b) => a.entity.localeCompare(b.entity));
    expect(tasks).toEqual(row.tasks?.(answer.data) ?? []);
  });

  test('uploadCustomCover stores the file with the change and refuses an unknown book', async () => {
    await ops.uploadCustomCover('b1', Object.assign(new Blob(['png']), { name: 'c.png' }));
    const [cover] = await tasksOf(db);
    const file = await readOne<{ content: Blob }>(db, 'files', cover!.payload.filePath as string);
    expect(await file!.content.text()).toBe('png');
    await expect(ops.uploadCustomCover('nope', new Blob(['x']))).rejects.toThrow('Book not found');
  });

  test('a new note answers a local id that stays its key once the service names it', async () => {
    const { data } = await ops.createNote({ bookId: 'b1', cfi: 'c', text: 't' });
    expect(data.noteId).toMatch(LOCAL_ID);
    const key = `mark:${data.noteId}`;
    const created = (await readOne<LocalEntity>(db, 'marks', key))!;
    await putEntity(db, 'marks', { ...created, remoteId: 'srv-1', dirty: {} });
    await seed(db, 'tasks', []);
    await ops.editNote({ id: data.noteId, cfi: 'c', text: 't', note: 'later' });
    expect(await readOne(db, 'marks', key)).toMatchObject({ remoteId: 'srv-1', value: { note: 'later' } });
    const edit = (await tasksOf(db)).find((t) => t.operation === 'mark.edit')!;
    expect(edit.request!.path).toBe(`/api/reading/notes/${encodeURIComponent(data.noteId)}`);
  });

  test('pushUserConfigs keeps a reader-layout key on this device and queues the synced key', async () => {
    await ops.pushUserConfigs([{ key: 'readerLayout', columns: 2 }]);
    expect(await readOne(db, 'settings', 'readerLayout')).toMatchObject({ value: { key: 'readerLayout', columns: 2 }, dirty: {} });
    expect(await tasksOf(db)).toEqual([]);
    await ops.pushUserConfigs([{ key: 'ttsConfigs', voice: 'c' }]);
    expect((await tasksOf(db)).map((t) => t.operation)).toEqual(['setting']);
  });

  test('deleting a group created offline removes its create task and queues nothing', async () => {
    const { data } = await ops.createBookGroup({ name: 'Offline' });
    await ops.deleteBookGroups({ groupIds: [data.groupId] });
    expect(await tasksOf(db)).toEqual([]);
    expect(await readOne(db, 'groups', `group:${data.groupId}`)).toMatchObject({ deleted: true, dirty: {} });
  });

  test('two renames of one book leave one task with the second name', async () => {
    await ops.renameShelfBook('b1', 'First');
    await ops.renameShelfBook('b1', 'Second');
    expect((await tasksOf(db)).map((t: SyncTask) => t.request!.body)).toEqual([{ bookId: 'b1', name: 'Second' }]);
  });

  test.each([['a/b'], ['..'], ['x..y'], ['']])('a note id %j never reaches a request path', async (id) => {
    await expect(ops.editNote({ id, note: 'x' })).rejects.toThrow('Invalid identifier');
    await expect(ops.deleteNote(id)).rejects.toThrow('Invalid identifier');
    expect(await tasksOf(db)).toEqual([]);
  });
});

describe('listNotebooks', () => {
  test('service counts, replaced by the local counts of books whose notes are here', async () => {
    await seed(db, 'checkpoints', [
      {
        id: 'notebooks',
        value: [
          { bookId: 'b1', noteCount: 9, underlineCount: 9 },
          { bookId: 'remote-only', noteCount: 3 },
          { bookId: 'empty', noteCount: 0, underlineCount: 0 },
        ],
      },
    ]);
    await seed(db, 'books', [live('derived:b2:h', { bookId: 'e2', sourceBookId: 'b2', hash: 'h' })]);
    await seed(db, 'marks', [live('mark:x', { id: 'x', type: 'annotation', bookId: 'e2', note: 'n' })]);
    const { data } = await ops.listNotebooks();
    expect(data).toEqual([
      expect.objectContaining({ bookId: 'b1', localId: 'book:b1', noteCount: 1, underlineCount: 1 }),
      { bookId: 'remote-only', noteCount: 3 },
    ]);
  });
});

test('the operations read and write the current profile only', async () => {
  const other = db;
  db = freshName();
  announceProfileSwitch();
  await ops.renameShelfBook('b1', 'Elsewhere');
  expect(await readAll(db, 'tasks')).toEqual([]);
  expect((await readOne<LocalEntity>(other, 'books', 'book:b1'))!.value.title).toBe('b1');
});
