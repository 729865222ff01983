import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { applyLocalMutations, runLocalTransaction, subscribeLocalChanges, type LocalEntity, type Mutation } from './index.ts';
import { checkpointOf, freshName, readOne, seed, task, tasksOf } from './testing.ts';

afterEach(() => vi.restoreAllMocks());

const book = (id: string, value: Record<string, unknown>, extra: Partial<LocalEntity> = {}): LocalEntity => ({
  id,
  value,
  dirty: {},
  deleted: false,
  ...extra,
});
const rename = (title: string): Mutation => ({
  store: 'books',
  id: 'book:b1',
  patch: { title },
  operation: 'book.rename',
  request: { method: 'PUT', path: '/api/bookshelves/books/b1', body: { bookId: 'b1', title } },
});
const deleteBook = (id = 'book:b1', bookId = 'b1'): Mutation => ({
  store: 'books',
  id,
  patch: { deletedAt: 5 },
  operation: 'book.delete',
  deleted: true,
  request: { method: 'DELETE', path: '/api/bookshelves/books', body: [bookId] },
});
const upload = (bookId: string, id = `up-${bookId}`, extra = {}) =>
  task({ id, entity: `book:${bookId}`, operation: 'file.upload', payload: { book: { bookId } }, ...extra });

describe('applyLocalMutations queues and coalesces', () => {
  test('two renames before sync leave one task with the second request and the first createdAt; its wire record goes', async () => {
    const name = freshName();
    await seed(name, 'books', [book('book:b1', { bookId: 'b1', title: 'A' })]);
    vi.spyOn(Date, 'now').mockReturnValue(1_000);
    await applyLocalMutations(name, [rename('B')]);
    const [first] = await tasksOf(name);
    await seed(name, 'checkpoints', [{ id: `wire:${first!.id}`, value: { body: 'old' } }]);
    vi.spyOn(Date, 'now').mockReturnValue(2_000);
    await applyLocalMutations(name, [rename('C')]);

    const tasks = await tasksOf(name);
    expect(tasks).toHaveLength(1);
    expect(tasks[0]).toMatchObject({
      id: first!.id,
      request: { body: { bookId: 'b1', title: 'C' } },
      createdAt: 1_000,
      status: 'pending',
      fields: ['title'],
    });
    expect(tasks[0]!.version).toBeGreaterThan(first!.version);
    expect(await checkpointOf(name, `wire:${first!.id}`)).toBeUndefined();
    const stored = await readOne<LocalEntity>(name, 'books', 'book:b1');
    expect(stored).toMatchObject({ value: { title: 'C' }, dirty: { title: tasks[0]!.version } });
  });

  test.each([
    ['a sent task', { sentAt: 10 }],
    ['a failed task', { status: 'failed' as const }],
    ['a running task', { status: 'running' as const }],
  ])('never rewrites %s', async (_label, state) => {
    const name = freshName();
    await seed(name, 'books', [book('book:b1', { bookId: 'b1' })]);
    await seed(name, 'tasks', [task({ id: 'old', entity: 'book:b1', operation: 'book.rename', ...state })]);
    await applyLocalMutations(name, [rename('B')]);
    const tasks = await tasksOf(name);
    expect(tasks).toHaveLength(2);
    expect(tasks.find((t) => t.id === 'old')).toMatchObject(state);
  });

  test('coalesce false queues a second task', async () => {
    const name = freshName();
    await applyLocalMutations(name, [rename('B')]);
    await applyLocalMutations(name, [{ ...rename('C'), coalesce: false }]);
    expect(await tasksOf(name)).toHaveLength(2);
  });

  test('the guest keeps edits local but still queues file work and conversions', async () => {
    const name = 'AppFileSystem';
    await applyLocalMutations(name, [
      rename('Guest title'),
      { store: 'books', id: 'book:b1', patch: { fileId: 'f' }, operation: 'file.upload', payload: { book: { bookId: 'b1' } } },
      { store: 'books', id: 'book:b2', patch: { status: 2 }, operation: 'book.convert', payload: { guestConversion: true } },
    ]);
    expect((await tasksOf(name)).map((t) => t.operation).sort()).toEqual(['book.convert', 'file.upload']);
    const stored = await readOne<LocalEntity>(name, 'books', 'book:b1');
    expect(stored!.value.title).toBe('Guest title');
    expect(Object.keys(stored!.dirty)).toEqual(['fileId']);
  });

  test('a local-only book is changed without a task', async () => {
    const name = freshName();
    await seed(name, 'books', [book('book:b1', { bookId: 'b1', localOnly: true })]);
    await applyLocalMutations(name, [rename('B')]);
    expect(await tasksOf(name)).toEqual([]);
    expect((await readOne<LocalEntity>(name, 'books', 'book:b1'))!.dirty).toEqual({});
  });

  test('an unconfirmed cover choice keeps the cover field dirty through an untracked write', async () => {
    const name = freshName();
    await seed(name, 'books', [book('book:b1', { bookId: 'b1' }, { dirty: { coverSource: 77 } })]);
    await applyLocalMutations(name, [{ store: 'books', id: 'book:b1', patch: { remoteCoverImageUrl: 'https://x/c.jpg' } }]);
    expect((await readOne<LocalEntity>(name, 'books', 'book:b1'))!.dirty).toEqual({ coverSource: 77, remoteCoverImageUrl: 77 });
  });

  test('progress tasks wait 300 ms; others are due at once', async () => {
    const name = freshName();
    vi.spyOn(Date, 'now').mockReturnValue(50_000);
    await applyLocalMutations(name, [
      { store: 'positions', id: 'b1:h', patch: { fraction: 0.5 }, operation: 'progress' },
      rename('B'),
    ]);
    const due = Object.fromEntries((await tasksOf(name)).map((t) => [t.operation, t.due]));
    expect(due).toEqual({ progress: 50_300, 'book.rename': 50_000 });
  });
});

describe('applyLocalMutations deletions', () => {
  test('deleting a note whose creation is unsent drops both tasks and sends nothing', async () => {
    const name = freshName();
    const create: Mutation = { store: 'marks', id: 'mark:local:1', patch: { note: 'n' }, operation: 'mark.create' };
    await applyLocalMutations(name, [create, { ...create, patch: { note: 'm' }, operation: 'mark.update' }]);
    await applyLocalMutations(name, [
      { store: 'marks', id: 'mark:local:1', patch: { deletedAt: 9 }, deleted: true, operation: 'mark.delete' },
    ]);
    expect(await tasksOf(name)).toEqual([]);
    expect(await readOne(name, 'marks', 'mark:local:1')).toEqual({
      id: 'mark:local:1',
      value: { note: 'm', deletedAt: 9 },
      dirty: {},
      deleted: true,
    });
  });

  test('a sent creation is followed by a delete task', async () => {
    const name = freshName();
    await seed(name, 'tasks', [task({ id: 'c', entity: 'mark:1', store: 'marks', operation: 'mark.create', sentAt: 3, status: 'running' })]);
    await applyLocalMutations(name, [{ store: 'marks', id: 'mark:1', patch: {}, deleted: true, operation: 'mark.delete' }]);
    expect((await tasksOf(name)).map((t) => t.operation).sort()).toEqual(['mark.create', 'mark.delete']);
  });

  test('a never-synced book is forgotten: its creation, upload and other tasks go and nothing is queued', async () => {
    const name = freshName();
    await applyLocalMutations(name, [
      {
        store: 'books',
        id: 'book:b1',
        patch: { bookId: 'b1', title: 'T' },
        operation: 'book.metadata',
        request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: 'b1' }] },
      },
      { store: 'books', id: 'book:b1', patch: { fileId: 'f' }, operation: 'file.upload', payload: { book: { bookId: 'b1' } } },
      { store: 'positions', id: 'b1:h', patch: { bookId: 'b1' }, operation: 'progress', payload: { bookId: 'b1' } },
    ]);
    await applyLocalMutations(name, [deleteBook()]);
    expect(await tasksOf(name)).toEqual([]);
    expect(await readOne<LocalEntity>(name, 'books', 'book:b1')).toMatchObject({ dirty: {}, deleted: true });
  });

  test('deleting a synced book drops its unsent work and every unfinished transfer, and queues the delete', async () => {
    const name = freshName();
    await seed(name, 'books', [
      book('book:b1', { bookId: 'b1' }, { remoteId: 'b1' }),
      book('book:b2', { bookId: 'b2' }),
    ]);
    await seed(name, 'tasks', [
      upload('b1', 'retrying', { status: 'retry', attempts: 2 }),
      upload('b1', 'running', { status: 'running', sentAt: 1, operation: 'file.download' }),
      task({ id: 'note', entity: 'mark:7', store: 'marks', operation: 'mark.update', request: { method: 'PUT', path: '/n', body: { bookId: 'b1' } } }),
      task({ id: 'sent-note', entity: 'mark:8', store: 'marks', operation: 'mark.update', sentAt: 2, payload: { bookId: 'b1' } }),
      upload('b2', 'other'),
    ]);
    await applyLocalMutations(name, [deleteBook()]);
    const tasks = await tasksOf(name);
    expect(tasks.map((t) => t.id).sort()).toEqual([expect.any(String), 'other', 'sent-note'].sort());
    expect(tasks.find((t) => t.operation === 'book.delete')).toMatchObject({ entity: 'book:b1', request: { body: ['b1'] } });
    expect(await readOne<LocalEntity>(name, 'books', 'book:b1')).toMatchObject({ remoteId: 'b1', deleted: true, dirty: { deletedAt: expect.any(Number) } });
  });

  test('deleting a book also drops a cover upload under way, which names the book by its id', async () => {
    const name = freshName();
    await seed(name, 'books', [book('book:b1', { bookId: 'b1' }, { remoteId: 'b1' })]);
    await seed(name, 'tasks', [
      task({ id: 'cover', entity: 'book:b1', operation: 'file.cover', status: 'running', sentAt: 1, payload: { bookId: 'b1', filePath: 'sync/covers/x' } }),
      task({ id: 'other-cover', entity: 'book:b2', operation: 'file.cover', status: 'running', sentAt: 1, payload: { bookId: 'b2' } }),
    ]);
    await applyLocalMutations(name, [deleteBook()]);
    expect((await tasksOf(name)).map((t) => t.id).sort()).toEqual([expect.any(String), 'other-cover'].sort());
  });

  test('deleting a group empties the group of its books and of unsent requests of other entities', async () => {
    const name = freshName();
    await seed(name, 'groups', [book('group:g1', { groupId: 'g1', name: 'G' }, { remoteId: 'g1' })]);
    await seed(name, 'books', [book('book:b1', { bookId: 'b1', groupId: 'g1' }), book('book:b2', { bookId: 'b2', groupId: 'g2' })]);
    const groupBody = { method: 'PUT', path: '/g', body: { items: [{ bookId: 'b2', groupId: 'g1' }], groupId: 'g1' } };
    await seed(name, 'tasks', [
      task({ id: 'unsent', entity: 'book:b2', operation: 'book.group', request: groupBody, payload: { groupId: 'g1' } }),
      task({ id: 'sent', entity: 'book:b3', operation: 'book.group', request: groupBody, sentAt: 4 }),
    ]);
    await applyLocalMutations(name, [
      { store: 'groups', id: 'group:g1', patch: { deletedAt: 3 }, deleted: true, operation: 'group.delete' },
    ]);
    const tasks = Object.fromEntries((await tasksOf(name)).map((t) => [t.id, t]));
    expect(tasks.unsent).toMatchObject({
      request: { body: { items: [{ bookId: 'b2', groupId: '' }], groupId: '' } },
      payload: { groupId: '' },
    });
    expect(tasks.sent!.request).toEqual(groupBody);
    expect((await readOne<LocalEntity>(name, 'books', 'book:b1'))!.value.groupId).toBe('');
    expect((await readOne<LocalEntity>(name, 'books', 'book:b2'))!.value.groupId).toBe('g2');
  });
});

describe('applyLocalMutations batch rules', () => {
  test('ifAbsent and requiresCreated make a repeated migration queue nothing', async () => {
    const name = freshName();
    const migrate: Mutation[] = [
      { store: 'books', id: 'book:b1', patch: { bookId: 'b1' }, operation: 'book.metadata', ifAbsent: true },
      {
        store: 'books',
        id: 'book:b1',
        patch: { fileId: 'f' },
        operation: 'file.upload',
        requiresCreated: true,
        file: { path: 'b1/book.epub', content: 'bytes' },
      },
    ];
    await applyLocalMutations(name, migrate);
    await applyLocalMutations(name, migrate);
    expect((await tasksOf(name)).map((t) => t.operation).sort()).toEqual(['book.metadata', 'file.upload']);
    expect(await readOne(name, 'files', 'b1/book.epub')).toEqual({ path: 'b1/book.epub', content: 'bytes' });
  });

  test('a batch of many books keeps what the stored ones hold and coalesces with their queued tasks', async () => {
    const name = freshName();
    await seed(name, 'books', [book('book:b3', { bookId: 'b3', title: 'Old', hash: 'h3' }, { remoteId: 'r3' })]);
    await seed(name, 'tasks', [task({ id: 'queued', entity: 'book:b3', operation: 'book.rename' })]);
    const renames = Array.from({ length: 40 }, (_, i): Mutation => ({ ...rename(`T${i}`), id: `book:b${i}` }));
    await applyLocalMutations(name, renames);
    expect(await readOne(name, 'books', 'book:b3')).toMatchObject({ remoteId: 'r3', value: { bookId: 'b3', hash: 'h3', title: 'T3' } });
    expect(await readOne(name, 'books', 'book:b7')).toMatchObject({ value: { title: 'T7' } });
    const tasks = await tasksOf(name);
    expect(tasks).toHaveLength(40);
    expect(tasks.find((t) => t.entity === 'book:b3')?.id).toBe('queued');
  });
  test('versions rise strictly above the stored sequence and the clock', async () => {
    const name = freshName();
    vi.spyOn(Date, 'now').mockReturnValue(1_000);
    await seed(name, 'checkpoints', [{ id: 'sequence', value: 5_000 }]);
    await applyLocalMutations(name, [rename('B'), { ...rename('C'), coalesce: false }]);
    expect((await tasksOf(name)).map((t) => t.version).sort()).toEqual([5_001, 5_002]);
    vi.spyOn(Date, 'now').mockReturnValue(9_000);
    await applyLocalMutations(name, [{ ...rename('D'), coalesce: false }]);
    expect((await checkpointOf(name, 'sequence'))!.value).toBe(9_000);
  });

  test('a batch with an applied fingerprint is a no-op and notifies nobody', async () => {
    const name = freshName();
    const seen: string[] = [];
    const stop = subscribeLocalChanges((db) => seen.push(db));
    const checkpoint = { id: 'notebooks', value: ['x'], fingerprint: 'f1' };
    await applyLocalMutations(name, [rename('B')], checkpoint);
    await applyLocalMutations(name, [rename('C')], checkpoint);
    stop();
    expect(seen.filter((db) => db === name)).toHaveLength(1);
    expect((await readOne<LocalEntity>(name, 'books', 'book:b1'))!.value.title).toBe('B');
  });

  test.each([
    ['a store write that fails', { store: 'books', id: 'book:b2', patch: {}, file: { content: 'no path' } }, 'DataError'],
    ['an uncloneable value', { store: 'books', id: 'book:b2', patch: { fn: () => 1 } }, 'DataCloneError'],
    ['an uncloneable request', { ...rename('x'), id: 'book:b2', request: { method: 'GET', path: '/', body: Symbol('s') } }, 'DataCloneError'],
  ])('%s aborts the whole batch with its own error', async (_label, bad, errorName) => {
    const name = freshName();
    await applyLocalMutations(name, [rename('A')]);
    const before = await tasksOf(name);
    await expect(applyLocalMutations(name, [rename('B'), bad as Mutation])).rejects.toMatchObject({ name: errorName });
    expect(await tasksOf(name)).toEqual(before);
    expect((await readOne<LocalEntity>(name, 'books', 'book:b1'))!.value.title).toBe('A');
    expect(await readOne(name, 'books', 'book:b2')).toBeUndefined();
    expect((await checkpointOf(name, 'sequence'))!.value).toBe(before[0]!.version);
  });

  test('a transaction aborted without an error of its own says so', async () => {
    await expect(runLocalTransaction(freshName(), ['books'], 'readwrite', (tx) => tx.abort())).rejects.toThrow(
      'Local transaction aborted',
    );
  });
});
