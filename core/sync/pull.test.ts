import 'fake-indexeddb/auto';
import { describe, expect, test } from 'vitest';
import { applyLocalMutations, type LocalEntity } from '../db/index.ts';
import { checkpointOf, freshName, readAll, readOne, seed, task, tasksOf } from '../db/testing.ts';
import { createSyncPull } from './index.ts';
import { inTurn, scriptedApi, sessionFor } from './testing.ts';

const SNAPSHOT = '/api/bookshelves/books/sync/snapshot';
const CHANGES = 'GET /api/bookshelves/books/sync/changes';
const clean = (id: string, value: object, extra: Partial<LocalEntity> = {}): LocalEntity => ({ id, value: value as Record<string, unknown>, dirty: {}, deleted: false, ...extra });
const changePage = (changes: object[], nextCursor: unknown, hasMore = false) => ({ changes, nextCursor, hasMore });

async function withCursor(value: unknown) {
  const name = freshName();
  await seed(name, 'cursors', [{ id: 'shelf', value }]);
  return name;
}

describe('pullShelf', () => {
  test('without a cursor: a paged snapshot, then the changes after it, every query value encoded', async () => {
    const name = freshName();
    const api = scriptedApi({
      [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '100' },
      [`GET ${SNAPSHOT}/page`]: inTurn(
        { snapshotCursor: '100', books: [{ bookId: 'b1', title: 'One' }], hasMore: true, nextCursorSyncSeq: '7' },
        { snapshotCursor: 100, books: [{ bookId: 'b2', title: 'Two' }], hasMore: false },
      ),
      [CHANGES]: inTurn(changePage([{ bookId: 'b1', title: 'Renamed' }], '101', true), changePage([], '101')),
    });
    await createSyncPull(api).pullShelf(sessionFor(name));

    expect(api.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      `POST ${SNAPSHOT}/start`,
      `GET ${SNAPSHOT}/page?snapshotCursor=100&size=500`,
      `GET ${SNAPSHOT}/page?snapshotCursor=100&size=500&cursorSyncSeq=7`,
      `${CHANGES}?cursor=100&size=500`,
      `${CHANGES}?cursor=101&size=500`,
    ]);
    const titles = (await readAll<LocalEntity>(name, 'books')).map((b) => b.value.title).sort();
    expect(titles).toEqual(['Renamed', 'Two']);
    expect(await readOne(name, 'cursors', 'shelf')).toEqual({ id: 'shelf', value: '101' });
  });

  test('an account with a resurrect candidate takes a full snapshot although it has a cursor', async () => {
    const name = await withCursor('50');
    await seed(name, 'books', [clean('book:b1', { bookId: 'b1', hash: 'h' }, { deleted: true })]);
    const api = scriptedApi({
      [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '60' },
      [`GET ${SNAPSHOT}/page`]: { snapshotCursor: '60', books: [{ bookId: 'b1', title: 'Kept' }], hasMore: false },
      [CHANGES]: changePage([], '60'),
    });
    await createSyncPull(api).pullShelf(sessionFor(name));
    expect(api.requests[0]!.path).toBe(`${SNAPSHOT}/start`);
    expect(await readOne(name, 'books', 'book:b1')).toMatchObject({ deleted: false, value: { title: 'Kept' } });
  });

  test.each([
    ['a stored cursor that is not digits', '12a', {}, 'Invalid synchronization cursor', 0],
    ['a change page without changes', '5', { [CHANGES]: { hasMore: false, nextCursor: '5' } }, 'Invalid change page', 1],
    ['a change page without hasMore', '5', { [CHANGES]: { changes: [], nextCursor: '6' } }, 'Invalid change page', 1],
    ['more pages with an unchanged cursor', '5', { [CHANGES]: changePage([], '5', true) }, 'Invalid change page', 1],
    ['a cursor going back', '15', { [CHANGES]: changePage([], '9') }, 'Invalid change page', 1],
    ['a next cursor that is not digits', '5', { [CHANGES]: changePage([], '6&size=1') }, 'Invalid synchronization cursor', 1],
    ['a change without identity', '5', { [CHANGES]: changePage([{ title: 'x' }], '6') }, 'Missing book identity', 1],
    ['a snapshot cursor that is not digits', undefined, { [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '1&x=2' } }, 'Invalid synchronization cursor', 1],
    [
      'a page echoing another snapshot',
      undefined,
      { [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '1' }, [`GET ${SNAPSHOT}/page`]: { snapshotCursor: '2', books: [], hasMore: false } },
      'Invalid snapshot page',
      2,
    ],
    [
      'a page without books',
      undefined,
      { [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '1' }, [`GET ${SNAPSHOT}/page`]: { snapshotCursor: '1', hasMore: false } },
      'Invalid snapshot page',
      2,
    ],
    [
      'a snapshot sequence that stands still',
      undefined,
      {
        [`POST ${SNAPSHOT}/start`]: { snapshotCursor: '1' },
        [`GET ${SNAPSHOT}/page`]: { snapshotCursor: '1', books: [{ bookId: 'b1' }], hasMore: true, nextCursorSyncSeq: '0' },
      },
      'Cursor did not advance',
      2,
    ],
  ])('%s fails the pull and writes nothing', async (_label, cursor, routes, message, sent) => {
    const name = cursor === undefined ? freshName() : await withCursor(cursor);
    const api = scriptedApi(routes);
    await expect(createSyncPull(api).pullShelf(sessionFor(name))).rejects.toThrow(message);
    expect(api.requests).toHaveLength(sent);
    expect(await readAll(name, 'books')).toEqual([]);
    expect(await readOne(name, 'cursors', 'shelf')).toEqual(cursor === undefined ? undefined : { id: 'shelf', value: cursor });
  });

  test('a session change between pages writes nothing more', async () => {
    const name = await withCursor('1');
    const api = scriptedApi({
      [CHANGES]: inTurn(changePage([{ bookId: 'b1' }], '2', true), () => {
        api.switchSession();
        return changePage([{ bookId: 'b2' }], '3');
      }),
    });
    await expect(createSyncPull(api).pullShelf(sessionFor(name))).rejects.toMatchObject({ code: 'API_SESSION_CHANGED' });
    expect((await readAll<LocalEntity>(name, 'books')).map((b) => b.id)).toEqual(['book:b1']);
    expect(await readOne(name, 'cursors', 'shelf')).toEqual({ id: 'shelf', value: '2' });
  });
});

describe('pullGlobals', () => {
  test('notebooks, groups and the synced settings', async () => {
    const name = freshName();
    await seed(name, 'groups', [
      clean('group:local:a', { groupId: 'local:a', name: 'Mine' }, { remoteId: '10' }),
      clean('group:20', { groupId: '20', name: 'Gone' }, { remoteId: '20' }),
      clean('group:local:new', { groupId: 'local:new', name: 'Offline' }),
    ]);
    const api = scriptedApi({
      'GET /api/reading/notebooks': [{ bookId: 'b1', noteCount: 2 }],
      'GET /api/bookshelves/book-group/list': [{ groupId: 10, name: 'Renamed' }, { groupId: 30, name: 'New' }],
      'POST /api/user/config/pull': [{ key: 'ttsConfigs', voices: ['v'] }, { key: 'readerLayout', columns: 2 }],
    });
    await createSyncPull(api).pullGlobals(sessionFor(name));

    expect(api.requests.at(-1)).toEqual({ method: 'POST', path: '/api/user/config/pull', body: { key: 'ttsConfigs' } });
    expect(await checkpointOf(name, 'notebooks')).toEqual({ id: 'notebooks', value: [{ bookId: 'b1', noteCount: 2 }] });
    const groups = Object.fromEntries((await readAll<LocalEntity>(name, 'groups')).map((g) => [g.id, g]));
    expect(groups['group:local:a']).toMatchObject({ remoteId: '10', value: { groupId: 'local:a', name: 'Renamed' }, deleted: false });
    expect(groups['group:30']).toMatchObject({ remoteId: '30', value: { groupId: '30', name: 'New' }, dirty: {} });
    expect(groups['group:20']!.deleted).toBe(true);
    expect(groups['group:local:new']!.deleted).toBe(false);
    expect((await readAll<LocalEntity>(name, 'settings')).map((s) => s.id)).toEqual(['ttsConfigs']);
  });

  test('a notebook reply that is not a list fails with its message', async () => {
    const api = scriptedApi({ 'GET /api/reading/notebooks': { list: 'no' } });
    await expect(createSyncPull(api).pullGlobals(sessionFor(freshName()))).rejects.toThrow('Invalid notebooks response');
  });
});

describe('pullMarks', () => {
  const bookmark = (id: string, syncId: string, operation = 'ADD') => ({
    dataId: id,
    syncId,
    operation,
    bookId: 'b 1',
    bookType: 'EPUB',
    clientOperationTime: 5,
    data: JSON.stringify({ id, locator: { type: 'epub', value: { cfi: `cfi-${id}` }, fallback: { content: 'words' } } }),
  });
  const routes = (notes: object[], pages: object[]) => ({
    'GET /api/bookshelves/books/customizations': [{ key: 'font', size: 3 }],
    'GET /api/reading/notes/list': notes,
    'POST /api/book/sync/v1/data/pull': inTurn(...pages),
  });

  test('customizations, notes after the cursor and bookmark pages, each with its cursor', async () => {
    const name = freshName();
    await seed(name, 'cursors', [{ id: 'notes:b 1:epub', value: 40 }]);
    await seed(name, 'marks', [clean('mark:local:n', { id: 'local:n', type: 'annotation', note: 'old' }, { remoteId: 'n1' })]);
    const api = scriptedApi(
      routes(
        [
          { id: 'n1', position: 'p1', originalText: 't1', note: 'edited', status: 1, updatedAt: 50 },
          { id: 'n2', position: 'p2', originalText: 't2', note: '', status: 1, updatedAt: '45' },
        ],
        [{ records: [bookmark('k1', 's1')], hasMore: true }, { records: [bookmark('k1', 's2', 'DELETE')], hasMore: false, lastSyncId: 's3' }],
      ),
    );
    await createSyncPull(api).pullMarks(sessionFor(name), 'b 1', 'EPUB');

    expect(api.requests.map((r) => r.path)).toEqual([
      '/api/bookshelves/books/customizations?bookId=b+1',
      '/api/reading/notes/list?bookId=b+1&startTime=40',
      '/api/book/sync/v1/data/pull',
      '/api/book/sync/v1/data/pull',
    ]);
    expect(api.requests[2]!.body).toEqual({ bookId: 'b 1', bookType: 'epub', dataType: 'BOOKMARK', size: 99999 });
    expect(api.requests[3]!.body).toMatchObject({ lastSyncId: 's1' });
    expect(await readOne(name, 'settings', 'custom:b 1:font')).toMatchObject({ value: { key: 'font', size: 3 } });
    expect(await readOne(name, 'marks', 'mark:local:n')).toMatchObject({
      remoteId: 'n1',
      value: { id: 'local:n', bookId: 'b 1', type: 'annotation', cfi: 'p1', text: 't1', note: 'edited' },
    });
    expect(await readOne(name, 'marks', 'mark:n2')).toMatchObject({ remoteId: 'n2', deleted: false });
    expect(await readOne(name, 'marks', 'mark:k1')).toMatchObject({ deleted: true, value: { type: 'bookmark', cfi: 'cfi-k1', bookType: 'epub' } });
    expect(await readOne(name, 'cursors', 'notes:b 1:epub')).toEqual({ id: 'notes:b 1:epub', value: 50 });
    expect(await readOne(name, 'cursors', 'bookmarks:b 1:epub')).toEqual({ id: 'bookmarks:b 1:epub', value: 's3' });
  });

  test('a note deleted in the service: stored as deleted when clean, its tasks to confirmation when edited', async () => {
    const name = freshName();
    await seed(name, 'marks', [
      clean('mark:c', { id: 'c', type: 'annotation', note: 'clean' }, { remoteId: 'c' }),
      clean('mark:e', { id: 'e', type: 'annotation', note: 'clean' }, { remoteId: 'e' }),
    ]);
    await applyLocalMutations(name, [
      { store: 'marks', id: 'mark:e', patch: { note: 'mine' }, operation: 'mark.edit', request: { method: 'PUT', path: '/api/reading/notes/e' } },
    ]);
    const api = scriptedApi(
      routes([{ id: 'c', status: 0, updatedAt: 9 }, { id: 'e', status: 0, updatedAt: 9 }], [{ records: [], hasMore: false }]),
    );
    await createSyncPull(api).pullMarks(sessionFor(name), 'b1', 'epub');

    expect(await readOne(name, 'marks', 'mark:c')).toMatchObject({ deleted: true, dirty: {} });
    expect(await readOne(name, 'marks', 'mark:e')).toMatchObject({ deleted: false, value: { note: 'mine' } });
    expect(await tasksOf(name)).toEqual([
      expect.objectContaining({ operation: 'mark.edit', status: 'confirmation', error: '云端已删除，本地仍有修改', payload: expect.objectContaining({ remoteDeleted: true }) }),
    ]);
  });

  test.each([
    ['a page without records', [{ hasMore: false }], 'Invalid bookmark page'],
    ['more pages without a new cursor', [{ records: [], hasMore: true }], 'Bookmark cursor did not advance'],
    ['more pages repeating the cursor', [{ records: [bookmark('k', 's1')], hasMore: true }, { records: [], hasMore: true, lastSyncId: 's1' }], 'Bookmark cursor did not advance'],
  ])('%s fails the pull', async (_label, pages, message) => {
    const api = scriptedApi(routes([], pages));
    await expect(createSyncPull(api).pullMarks(sessionFor(freshName()), 'b1', 'epub')).rejects.toThrow(message);
  });
});

describe('merge', () => {
  test('dirty fields keep their local value, a local deletion is left alone, the cursor is stored', async () => {
    const name = freshName();
    await seed(name, 'marks', [
      clean('mark:a', { id: 'a', note: 'mine', text: 'old' }, { dirty: { note: 4 }, remoteId: 'ra' }),
      clean('mark:b', { id: 'b', note: 'gone' }, { deleted: true }),
    ]);
    await seed(name, 'tasks', [task({ id: 't', entity: 'mark:a', store: 'marks', operation: 'mark.edit' })]);
    const pull = createSyncPull(scriptedApi());
    await pull.merge(sessionFor(name), 'marks', [clean('mark:a', { id: 'a', note: 'theirs', text: 'new' }), clean('mark:b', { id: 'b', note: 'back' })], {
      id: 'notes:x:epub',
      value: 7,
    });
    expect(await readOne(name, 'marks', 'mark:a')).toEqual({ id: 'mark:a', remoteId: 'ra', value: { id: 'a', note: 'mine', text: 'new' }, dirty: { note: 4 }, deleted: false });
    expect(await readOne(name, 'marks', 'mark:b')).toMatchObject({ deleted: true, value: { note: 'gone' } });
    expect(await readOne(name, 'cursors', 'notes:x:epub')).toEqual({ id: 'notes:x:epub', value: 7 });
    expect((await tasksOf(name))[0]!.status).toBe('pending');
  });

  test('a changed session writes nothing', async () => {
    const name = freshName();
    const api = scriptedApi();
    api.switchSession();
    await expect(createSyncPull(api).merge(sessionFor(name), 'marks', [clean('mark:a', { id: 'a' })])).rejects.toMatchObject({
      code: 'API_SESSION_CHANGED',
    });
    expect(await readAll(name, 'marks')).toEqual([]);
  });
});
