import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { saveReadingProgress, type EntityStore, type LocalEntity, type SyncTask } from '../db/index.ts';
import { checkpointOf, freshName, readOne, seed, task, tasksOf } from '../db/testing.ts';
import { setLogSink } from '../logging/index.ts';
import { backoffDelay } from './disposition.ts';
import { createSyncEngine } from './engine.ts';
import { recordingPull, sessionFor, standInTransport, testClock, type Route } from './testing.ts';
import { SyncError, type TransferHook } from './types.ts';

beforeEach(() => setLogSink(() => {}));
afterEach(() => {
  setLogSink(undefined);
  vi.restoreAllMocks();
});

const entity = (id: string, value: Record<string, unknown>, extra: Partial<LocalEntity> = {}): LocalEntity => ({
  id,
  value,
  dirty: {},
  deleted: false,
  ...extra,
});

interface Setup {
  tasks?: SyncTask[];
  entities?: Array<[EntityStore, LocalEntity]>;
  routes?: Record<string, Route>;
  transfer?: TransferHook;
}

async function engineWith({ tasks = [], entities = [], routes = {}, transfer }: Setup) {
  const name = freshName();
  for (const [store, e] of entities) await seed(name, store, [e]);
  await seed(name, 'tasks', tasks);
  const clock = testClock();
  const stand = standInTransport(routes);
  const engine = createSyncEngine({ clock, transport: stand.transport, pull: recordingPull().pull });
  engine.transfer = transfer ?? null;
  const session = sessionFor(name);
  engine.start(session, false);
  const stored = async () => (await tasksOf(name))[0];
  return { name, clock, engine, session, stored, ...stand };
}

const failWith = (error: unknown): Route => () => {
  throw error;
};
const uncertain = new SyncError('请求未完成', { uncertain: true });

describe('a failed send', () => {
  const metadata = (extra: Partial<SyncTask> = {}) =>
    task({
      id: 't1',
      entity: 'book:b1',
      operation: 'book.metadata',
      ambiguous: true,
      request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: 'b1', title: 'T' }] },
      ...extra,
    });
  const groupCreate = task({
    id: 't1',
    entity: 'group:local:g',
    store: 'groups',
    operation: 'group.create',
    ambiguous: true,
    request: { method: 'POST', path: '/api/bookshelves/book-group', body: { groupId: 'local:g', name: 'G' } },
  });
  const bookDelete = (body: string[]) =>
    task({ id: 't1', entity: 'book:b1', operation: 'book.delete', ambiguous: true, request: { method: 'DELETE', path: '/api/bookshelves/books', body } });
  const download = (attempts: number) => task({ id: 't1', entity: 'book:b1', operation: 'file.download', attempts });
  const rename = task({ id: 't1', entity: 'book:b1', operation: 'book.rename', request: { method: 'PUT', path: '/api/bookshelves/books/b1', body: {} } });

  type Row = [string, SyncTask, unknown, Partial<SyncTask> | 'discarded' | 'done'];
  test.each<Row>([
    ['the same book gone at the service confirms a one-book deletion', bookDelete(['b1']), new SyncError('x', { code: '210002', retryable: false }), 'discarded'],
    ['a two-book deletion with that code fails', bookDelete(['b1', 'b2']), new SyncError('x', { code: '210002', retryable: false }), { status: 'failed', errorCode: '210002' }],
    ['an ambiguous create with an uncertain failure waits for confirmation', groupCreate, uncertain, { status: 'confirmation' }],
    ['an ambiguous create refused before sending for its path is retried', groupCreate, new SyncError('请求未完成'), { status: 'retry' }],
    ['an ambiguous create whose sign-in was rejected fails', groupCreate, new SyncError('请求未完成', { code: 'AUTH_REAUTH_REQUIRED', retryable: false }), { status: 'failed' }],
    ['a session change leaves the task to its lease', groupCreate, new SyncError('请求未完成', { code: 'API_SESSION_CHANGED', retryable: false }), { status: 'running' }],
    ['an uncertain metadata failure the service shows applied completes', metadata(), uncertain, 'done'],
    ['an uncertain metadata failure the service does not show waits for confirmation', metadata({ request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: 'b1', title: 'Other' }] } }), uncertain, { status: 'confirmation' }],
    ['a download after two failures retries', download(2), new SyncError('x'), { status: 'retry', attempts: 3 }],
    ['a download after three failures fails', download(3), new SyncError('x'), { status: 'failed', attempts: 4 }],
    ...[400, 401, 403, 404].map((status): Row => [`a plain ${status} is not retried`, rename, Object.assign(new Error('nope'), { status }), { status: 'failed', errorCode: 'SYNC_NETWORK', error: 'nope' }]),
    ['a plain 500 is retried', rename, Object.assign(new Error(''), { status: 500 }), { status: 'retry', error: '同步未完成' }],
  ])('%s', async (_label, t, error, expected) => {
    const setup = await engineWith({
      tasks: [t],
      entities: [['books', entity('book:b1', { bookId: 'b1' })]],
      routes: {
        [`${t.request?.method} ${t.request?.path}`]: failWith(error),
        'GET /api/bookshelves/books/b1': () => ({ bookId: 'b1', title: 'T' }),
      },
      transfer: async () => {
        throw error;
      },
    });
    await setup.engine.tick();
    if (expected === 'discarded' || expected === 'done') {
      expect(await setup.stored()).toBeUndefined();
      expect(await checkpointOf(setup.name, `${expected}:t1`)).toBeDefined();
      return;
    }
    expect(await setup.stored()).toMatchObject(expected);
  });

  test('a deletion the service no longer knows marks the book confirmed', async () => {
    const setup = await engineWith({
      tasks: [bookDelete(['b1'])],
      entities: [['books', entity('book:b1', { bookId: 'b1' }, { deleted: true })]],
      routes: { 'DELETE /api/bookshelves/books': failWith(new SyncError('x', { code: '210002', retryable: false })) },
    });
    await setup.engine.tick();
    expect((await readOne<LocalEntity>(setup.name, 'books', 'book:b1'))?.deletionConfirmed).toBe(true);
    expect((await checkpointOf(setup.name, 'discarded:t1'))?.value).toMatchObject({ errorCode: '210002' });
  });

  test('a retry is due after the backoff of its attempts', async () => {
    const setup = await engineWith({ tasks: [{ ...rename, attempts: 4 }], routes: { 'PUT /api/bookshelves/books/b1': failWith(new SyncError('x')) } });
    setup.clock.randomValue = 0.25;
    const now = setup.clock.now();
    await setup.engine.tick();
    expect((await setup.stored())?.due).toBe(now + backoffDelay(4, 0.25));
  });

  test('an authentication failure stops the engine and asks for sign-in', async () => {
    const setup = await engineWith({ tasks: [rename], routes: { 'PUT /api/bookshelves/books/b1': failWith(new SyncError('请重新登录', { code: 'SYNC_AUTH', retryable: false })) } });
    await setup.engine.tick();
    expect(setup.engine.getSnapshot()).toEqual({ database: setup.name, pulling: false, authRequired: true });
    expect((await checkpointOf(setup.name, 'syncError'))?.value).toEqual({ code: 'SYNC_AUTH', message: '请重新登录', retryable: false });
    expect(() => setup.engine.check(setup.session)).toThrow('账号已切换');
  });
});

test.each([
  [0, 0, 1_600],
  [0, 0.999_999, 2_000],
  [1, 0, 3_200],
  [7, 0.5, 256_000 * 0.9],
  [8, 0, 240_000],
  [40, 0.999_999, 300_000],
])('backoff after %i attempts with random %f is about %i ms', (attempts, random, expected) => {
  expect(backoffDelay(attempts, random)).toBeCloseTo(expected, -1);
});

describe('a progress task', () => {
  test('goes out on the service clock and repeats the same reading time when retried', async () => {
    let serverAhead = 5_000;
    let fail = true;
    const { clock, name, engine, sent } = await engineWith({
      routes: {
        'GET /api/configs/timestamp': () => ({ timestamp: Date.now() + serverAhead }),
        'PUT /api/reading/v2/records': () => {
          if (fail) throw uncertain;
          return null;
        },
      },
    });
    const readAt = clock.now();
    await saveReadingProgress(name, 'b1', 'hash1', 0.5, 'epubcfi(/6/4)');

    clock.advance(300);
    await engine.tick();
    const first = sent('PUT', '/api/reading/v2/records');
    expect(first.map((r) => r.body)).toEqual([{ bookId: 'b1', progress: '0.5', lastReadAt: readAt + 5_000 }]);
    expect((await checkpointOf(name, 'clockOffset'))?.value).toBe(5_000);
    expect((await readOne<LocalEntity>(name, 'positions', 'b1:hash1'))?.value.lastReadAt).toBe(readAt + 5_000);
    expect((await tasksOf(name))[0]).toMatchObject({ status: 'retry' });

    serverAhead = 9_000;
    fail = false;
    clock.advance(10_000);
    await engine.tick();
    const puts = sent('PUT', '/api/reading/v2/records');
    expect(puts).toHaveLength(2);
    expect(puts[1]!.body).toEqual(puts[0]!.body);
    expect(sent('GET', '/api/configs/timestamp')).toHaveLength(1);
    expect(await tasksOf(name)).toEqual([]);
  });

  test('without a usable service time waits as a clock failure', async () => {
    const setup = await engineWith({ routes: { 'GET /api/configs/timestamp': () => ({ timestamp: 'soon' }) } });
    await saveReadingProgress(setup.name, 'b1', 'hash1', 0.5, null);
    setup.clock.advance(300);
    await setup.engine.tick();
    expect(await setup.stored()).toMatchObject({ status: 'retry', errorCode: 'SYNC_CLOCK', error: '无法校准阅读时间' });
    expect(setup.sent('PUT', '/api/reading/v2/records')).toEqual([]);
  });
});

describe('a task that refers to something not yet created', () => {
  const moveToGroup = task({
    id: 'move',
    entity: 'book:b1',
    operation: 'book.group',
    request: { method: 'POST', path: '/api/bookshelves/book-group/move-books', body: { bookIds: ['b1'], groupId: 'local:g1' } },
  });

  test('waits for its book to be created at the service', async () => {
    const note = task({
      id: 'note',
      entity: 'mark:local:n1',
      store: 'marks',
      operation: 'mark.create',
      request: { method: 'POST', path: '/api/reading/notes', body: [{ bookId: 'b1' }] },
    });
    const bookCreation = task({ id: 'meta', entity: 'book:b1', operation: 'book.metadata', status: 'failed', request: { method: 'POST', path: '/x', body: [{ bookId: 'b1' }] } });
    const setup = await engineWith({ tasks: [bookCreation, note] });
    await setup.engine.tick();
    expect((await tasksOf(setup.name)).find((t) => t.id === 'note')).toMatchObject({ status: 'retry', errorCode: 'SYNC_DEPENDENCY', error: '等待书架记录创建' });
    expect(setup.calls).toEqual([]);
  });

  test('waits for a local group, then sends the service group id', async () => {
    const setup = await engineWith({
      tasks: [moveToGroup],
      entities: [['groups', entity('group:local:g1', { groupId: 'local:g1' })]],
      routes: { 'POST /api/bookshelves/book-group/move-books': () => null },
    });
    await setup.engine.tick();
    expect(await setup.stored()).toMatchObject({ status: 'retry', errorCode: 'SYNC_DEPENDENCY', error: '等待关联实体创建' });

    await seed(setup.name, 'groups', [entity('group:local:g1', { groupId: 'local:g1' }, { remoteId: 'G9' })]);
    setup.clock.advance(5_000);
    await setup.engine.tick();
    expect(setup.calls.map((c) => c.body)).toEqual([{ bookIds: ['b1'], groupId: 'G9' }]);
    expect(await setup.stored()).toBeUndefined();
  });

  test('has local note ids replaced in its path, encoded, and in its body', async () => {
    const edit = task({
      id: 'edit',
      entity: 'mark:local:n1',
      store: 'marks',
      operation: 'mark.edit',
      request: { method: 'PUT', path: `/api/reading/notes/${encodeURIComponent('local:n1')}`, body: { id: 'local:n1', note: 'n' } },
    });
    const setup = await engineWith({
      tasks: [edit],
      entities: [['marks', entity('mark:local:n1', { id: 'local:n1' }, { remoteId: 'n 77' })]],
      routes: { 'PUT /api/reading/notes/n%2077': () => null },
    });
    await setup.engine.tick();
    expect(setup.calls).toEqual([{ method: 'PUT', path: '/api/reading/notes/n%2077', body: { id: 'n 77', note: 'n' } }]);
  });

  test('refuses a service id that would leave its path', async () => {
    const edit = task({ id: 'edit', entity: 'mark:local:n1', store: 'marks', operation: 'mark.edit', request: { method: 'PUT', path: '/api/reading/notes/local%3An1', body: {} } });
    const setup = await engineWith({ tasks: [edit], entities: [['marks', entity('mark:local:n1', { id: 'local:n1' }, { remoteId: '../admin' })]] });
    await setup.engine.tick();
    expect(await setup.stored()).toMatchObject({ status: 'failed', errorCode: 'SYNC_PROTOCOL' });
    expect(setup.calls).toEqual([]);
  });

  test('never waits for the entity it creates itself', async () => {
    const create = task({ id: 'c', entity: 'group:local:g1', store: 'groups', operation: 'group.create', request: { method: 'POST', path: '/api/bookshelves/book-group', body: { groupId: 'local:g1' } } });
    const setup = await engineWith({
      tasks: [create],
      entities: [['groups', entity('group:local:g1', { groupId: 'local:g1' })]],
      routes: { 'POST /api/bookshelves/book-group': () => ({ groupId: 'G1' }) },
    });
    await setup.engine.tick();
    expect((await readOne<LocalEntity>(setup.name, 'groups', 'group:local:g1'))?.remoteId).toBe('G1');
  });
});

describe('a task whose lease ran out after it was sent', () => {
  const expired = { status: 'running' as const, owner: 'closed-page', leaseUntil: 0, sentAt: 1, ambiguous: true };

  test('book.metadata is looked up and completed without sending it again', async () => {
    const setup = await engineWith({
      tasks: [task({ id: 't1', entity: 'book:b1', operation: 'book.metadata', ...expired, request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: 'b 1', title: 'T', sourceFileMd5: 'h' }] } })],
      entities: [['books', entity('book:b1', { bookId: 'b 1' })]],
      routes: { 'GET /api/bookshelves/books/b%201': () => ({ bookId: 'b 1', title: 'T', sourceFileMd5: 'h', author: 'A' }) },
    });
    await setup.engine.tick();
    expect(setup.calls.map((c) => `${c.method} ${c.path}`)).toEqual(['GET /api/bookshelves/books/b%201']);
    expect(await setup.stored()).toBeUndefined();
    expect((await readOne<LocalEntity>(setup.name, 'books', 'book:b1'))?.value.synced).toBe(true);
  });

  test('mark.create found by its note id takes the service id', async () => {
    const setup = await engineWith({
      tasks: [task({ id: 't1', entity: 'mark:local:n1', store: 'marks', operation: 'mark.create', ...expired, request: { method: 'POST', path: '/api/reading/notes', body: [{ bookId: 'b&1', bookNoteId: 'local:n1' }] } })],
      entities: [['marks', entity('mark:local:n1', { id: 'local:n1' })]],
      routes: { 'GET /api/reading/notes/list?bookId=b%261': () => [{ id: 99, bookNoteId: 'local:n1' }] },
    });
    await setup.engine.tick();
    expect(await setup.stored()).toBeUndefined();
    expect((await readOne<LocalEntity>(setup.name, 'marks', 'mark:local:n1'))?.remoteId).toBe('99');
  });

  const sentBookmark = { bookId: 'b1', bookType: 'epub', dataType: 'BOOKMARK', operation: 'ADD', data: JSON.stringify({ id: 'bm1', page: 3 }) };
  test.each<[string, Array<Record<string, unknown>>, boolean]>([
    ['a bookmark whose last record matches is complete', [{ dataId: 'bm1', operation: 'DELETE' }, { dataId: 'bm1', operation: 'ADD', data: sentBookmark.data }], true],
    ['a bookmark found by the id inside its data is complete', [{ operation: 'ADD', data: sentBookmark.data }], true],
    ['a bookmark whose last record differs waits for confirmation', [{ dataId: 'bm1', operation: 'ADD', data: sentBookmark.data }, { dataId: 'bm1', operation: 'DELETE' }], false],
  ])('%s', async (_label, records, complete) => {
    const setup = await engineWith({
      tasks: [task({ id: 't1', entity: 'mark:bm1', store: 'marks', operation: 'bookmark', ...expired, request: { method: 'POST', path: '/api/book/sync/v1/operation/save', body: [sentBookmark] } })],
      routes: { 'POST /api/book/sync/v1/data/pull': () => ({ records, hasMore: false }) },
    });
    await setup.engine.tick();
    expect(setup.calls.map((c) => c.body)).toEqual([{ bookId: 'b1', bookType: 'epub', dataType: 'BOOKMARK', size: 99999 }]);
    expect(await setup.stored()).toEqual(complete ? undefined : expect.objectContaining({ status: 'confirmation', error: '上次请求可能已送达，未能核实；请确认后继续' }));
  });

  test.each([
    ['group.create cannot be looked up', 'group.create', {}],
    ['a book.delete the service still lists', 'book.delete', { 'GET /api/bookshelves/books/brief?bookIds=b1&bookIds=b2': () => [{ bookId: 'b1', status: 0 }, { bookId: 'b2', status: 1 }] }],
  ])('%s ends in confirmation', async (_label, operation, routes) => {
    const setup = await engineWith({
      tasks: [task({ id: 't1', entity: 'x', operation, ...expired, request: { method: 'POST', path: '/api/x', body: ['b1', 'b2'] } })],
      routes,
    });
    await setup.engine.tick();
    expect(setup.sent('POST', '/api/x')).toEqual([]);
    expect(await setup.stored()).toMatchObject({ status: 'confirmation' });
  });
});
