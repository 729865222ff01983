import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { GUEST_DATABASE, type LocalEntity } from '../db/index.ts';
import { checkpointOf, freshName, seed, task, tasksOf } from '../db/testing.ts';
import { setLogSink } from '../logging/index.ts';
import { createSyncEngine } from './engine.ts';
import { deferred, recordingPull, sessionFor, standInTransport, testClock, type Route } from './testing.ts';
import { SyncError } from './types.ts';

beforeEach(() => setLogSink(() => {}));
afterEach(() => {
  setLogSink(undefined);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const pin = (id: string, entity = `book:${id}`, extra = {}) =>
  task({ id, entity, operation: 'book.pin', request: { method: 'POST', path: `/api/pin/${id}`, body: { bookId: id } }, ...extra });
// Real waits only for work started without a handle to await; generous for a busy machine.
const eventually = (check: () => unknown) => vi.waitFor(check, { timeout: 10_000, interval: 5 });
const book = (id: string, value: Record<string, unknown>): LocalEntity => ({ id, value, dirty: {}, deleted: false });

function engineOn(name: string, routes: Record<string, Route> = {}, pullFailure?: () => unknown) {
  const clock = testClock();
  const stand = standInTransport(routes);
  const pulls = recordingPull(pullFailure);
  const engine = createSyncEngine({ clock, transport: stand.transport, pull: pulls.pull });
  return { clock, engine, pulls, session: sessionFor(name), ...stand };
}

describe('the engine lifecycle', () => {
  test('start, stop and a sign-in request publish frozen snapshots', async () => {
    const name = freshName();
    const { engine, session } = engineOn(name, { 'POST /api/pin/a': () => {
      throw new SyncError('请重新登录', { code: 'SYNC_AUTH', retryable: false });
    } });
    const seen: unknown[] = [];
    engine.subscribe(() => seen.push(engine.getSnapshot()));
    expect(engine.getSnapshot()).toEqual({ database: null, pulling: false, authRequired: false });

    engine.start(session, false);
    expect(Object.isFrozen(engine.getSnapshot())).toBe(true);
    expect(engine.getSnapshot()).toEqual({ database: name, pulling: false, authRequired: false });
    await engine.requireAuth(sessionFor(name, 2));
    expect(engine.getSnapshot().authRequired).toBe(false);

    await seed(name, 'tasks', [pin('a')]);
    await engine.tick();
    expect(engine.getSnapshot()).toEqual({ database: name, pulling: false, authRequired: true });
    expect(() => engine.check(session)).toThrow(expect.objectContaining({ code: 'API_SESSION_CHANGED', message: '账号已切换' }));

    engine.start(session, false);
    engine.stop();
    expect(engine.getSnapshot()).toEqual({ database: null, pulling: false, authRequired: false });
    await expect(engine.retry()).rejects.toThrow('Sync session is unavailable');
  });

  test('api checks the session before and after the call', async () => {
    const name = freshName();
    const { engine, session, calls } = engineOn(name, { 'GET /api/a': () => {
      engine.stop();
      return 1;
    } });
    await expect(engine.api(session, { method: 'GET', path: '/api/a' })).rejects.toThrow('账号已切换');
    engine.start(session, false);
    await expect(engine.api(session, { method: 'GET', path: '/api/a' })).rejects.toMatchObject({ code: 'API_SESSION_CHANGED' });
    expect(calls).toHaveLength(1);
  });

  test('nothing goes out while the browser is offline', async () => {
    vi.stubGlobal('navigator', { onLine: false });
    const name = freshName();
    await seed(name, 'tasks', [pin('a')]);
    const { engine, session, calls, pulls } = engineOn(name, { 'POST /api/pin/a': () => null });
    engine.start(session, false);
    await engine.tick();
    expect(calls).toEqual([]);
    expect(pulls.calls).toEqual([]);
  });

  test('the auto tick runs at once and every 500 ms, one non-file task each', async () => {
    const name = freshName();
    await seed(name, 'tasks', [pin('a'), pin('b')]);
    const { engine, session, calls, clock } = engineOn(name, { 'POST /api/pin/a': () => null, 'POST /api/pin/b': () => null });
    engine.start(session);
    await eventually(async () => expect(await tasksOf(name)).toHaveLength(1));
    expect(calls).toHaveLength(1);
    await eventually(async () => {
      clock.advance(500);
      expect(await tasksOf(name)).toHaveLength(0);
    });
    expect(calls).toHaveLength(2);
    engine.stop();
  });

  test('retry sends failed tasks again at once', async () => {
    const name = freshName();
    await seed(name, 'tasks', [pin('a', 'book:a', { status: 'failed', due: 0 })]);
    const { engine, session, calls } = engineOn(name, { 'POST /api/pin/a': () => null });
    engine.start(session, false);
    await engine.tick();
    expect(calls).toEqual([]);
    await engine.retry();
    expect(calls).toHaveLength(1);
    expect(await tasksOf(name)).toEqual([]);
  });
});

describe('pulls', () => {
  test('an account pulls the shelf, its globals and the marks of books open in its database', async () => {
    const name = freshName();
    const { engine, session, pulls } = engineOn(name);
    const seen: unknown[] = [];
    engine.subscribe(() => seen.push(engine.getSnapshot()));
    engine.start(session, false);
    const close = engine.openBook('b1', 'EPUB');
    const closeOther = engine.openBook('b2', 'PDF');
    closeOther();
    await eventually(() => expect(pulls.calls).toEqual(['shelf', 'globals', 'marks b1 EPUB']));
    await eventually(() => expect(engine.getSnapshot().pulling).toBe(false));
    expect(seen).toContainEqual({ database: name, pulling: true, authRequired: false });
    close();
    expect((await checkpointOf(name, 'syncError'))?.value).toBeNull();
    expect((await checkpointOf(name, 'lastCompletedSyncAt'))?.value).toEqual(expect.any(Number));
  });

  test('the guest pulls only the shelf', async () => {
    const { engine, pulls } = engineOn(GUEST_DATABASE);
    engine.start(sessionFor(GUEST_DATABASE), false);
    engine.openBook('b1', 'EPUB');
    await eventually(() => expect(pulls.calls).toEqual(['shelf']));
  });

  test('pull every 60 s, every 5 s while a book converts; a refresh pulls at once', async () => {
    const name = freshName();
    const { engine, session, pulls, clock } = engineOn(name);
    engine.start(session, false);
    const shelfPulls = () => pulls.calls.filter((c) => c === 'shelf').length;
    await engine.tick();
    clock.advance(59_000);
    await engine.tick();
    expect(shelfPulls()).toBe(1);
    clock.advance(1_000);
    await engine.tick();
    expect(shelfPulls()).toBe(2);
    await engine.refresh();
    expect(shelfPulls()).toBe(3);

    await seed(name, 'books', [book('book:c', { bookId: 'c', status: 2 })]);
    await engine.refresh();
    clock.advance(5_000);
    await engine.tick();
    expect(shelfPulls()).toBe(5);
  });

  test('a new session pulls at once, whatever the pull time of the one before', async () => {
    const name = freshName();
    const { engine, session, pulls } = engineOn(name);
    engine.start(session, false);
    await engine.tick();
    engine.start(sessionFor(name, session.generation + 1), false);
    await engine.tick();
    expect(pulls.calls.filter((c) => c === 'shelf')).toHaveLength(2);
  });

  test('a sent task asks for a pull but waits for the next pull time', async () => {
    const name = freshName();
    const { engine, session, pulls, clock } = engineOn(name, { 'POST /api/pin/a': () => null });
    engine.start(session, false);
    await engine.tick();
    await seed(name, 'tasks', [pin('a')]);
    clock.advance(1_000);
    await engine.tick();
    expect(await tasksOf(name)).toEqual([]);
    expect(pulls.calls.filter((c) => c === 'shelf')).toHaveLength(1);
  });

  test('a failed pull keeps local data and comes again after 30 s', async () => {
    const name = freshName();
    const { engine, session, pulls, clock } = engineOn(name, {}, () => new Error('down'));
    engine.start(session, false);
    await engine.tick();
    expect((await checkpointOf(name, 'syncError'))?.value).toEqual({ code: 'SYNC_PULL', message: '拉取失败，已保留本地数据', retryable: true });
    expect(engine.getSnapshot().pulling).toBe(false);
    clock.advance(29_000);
    await engine.tick();
    expect(pulls.calls).toHaveLength(1);
    clock.advance(1_000);
    await engine.tick();
    expect(pulls.calls).toHaveLength(2);
  });

  test('a pull refused for sign-in asks for sign-in', async () => {
    const name = freshName();
    const { engine, session } = engineOn(name, {}, () => new SyncError('请重新登录', { code: 'SYNC_AUTH', retryable: false }));
    engine.start(session, false);
    await engine.tick();
    expect(engine.getSnapshot()).toEqual({ database: name, pulling: false, authRequired: true });
  });
});

describe('several senders', () => {
  test('of two engines on one database only the scheduler lease holder sends', async () => {
    const name = freshName();
    await seed(name, 'tasks', [pin('a'), pin('b')]);
    const held = deferred();
    const routes = { 'POST /api/pin/a': () => held.promise, 'POST /api/pin/b': () => null };
    const first = engineOn(name, routes);
    const second = engineOn(name, routes);
    first.engine.start(first.session, false);
    second.engine.start(second.session, false);

    const firstTick = first.engine.tick();
    await eventually(() => expect(first.calls).toHaveLength(1));
    await second.engine.tick();
    expect(second.calls).toEqual([]);

    held.resolve(null);
    await firstTick;
    await second.engine.tick();
    expect([...first.calls, ...second.calls].map((c) => c.path)).toEqual(['/api/pin/a', '/api/pin/b']);
    expect(await tasksOf(name)).toEqual([]);
    expect(await checkpointOf(name, 'schedulerLease')).toBeUndefined();
  });

  test('a live scheduler lease of a closed page holds the others off until it runs out', async () => {
    const name = freshName();
    await seed(name, 'tasks', [pin('a')]);
    const { engine, session, calls, clock } = engineOn(name, { 'POST /api/pin/a': () => null });
    await seed(name, 'checkpoints', [{ id: 'schedulerLease', value: { owner: 'closed', until: clock.now() + 90_000 } }]);
    engine.start(session, false);
    await engine.tick();
    expect(calls).toEqual([]);
    clock.advance(90_001);
    await engine.tick();
    expect(calls).toHaveLength(1);
  });

  test('file tasks run beside the tick and keep their lease while they last', async () => {
    const name = freshName();
    await seed(name, 'tasks', [task({ id: 'up', entity: 'book:u', operation: 'file.upload' }), pin('a', 'book:a', { createdAt: 1 })]);
    const { engine, session, calls, clock } = engineOn(name, { 'POST /api/pin/a': () => null });
    const transfer = deferred();
    engine.transfer = () => transfer.promise;
    engine.start(session, false);

    await engine.tick();
    const running = async () => (await tasksOf(name)).find((t) => t.id === 'up');
    expect(await running()).toMatchObject({ status: 'running', leaseUntil: clock.now() + 90_000 });
    await engine.tick();
    expect(calls.map((c) => c.path)).toEqual(['/api/pin/a']);

    clock.advance(20_000);
    await eventually(async () => expect((await running())?.leaseUntil).toBe(clock.now() + 90_000));
    transfer.resolve(null);
    await eventually(async () => expect(await tasksOf(name)).toEqual([]));
  });

  test('without a transfer runner a file task waits', async () => {
    const name = freshName();
    await seed(name, 'tasks', [task({ id: 'up', entity: 'book:u', operation: 'file.upload' })]);
    const { engine, session } = engineOn(name);
    engine.start(session, false);
    await engine.tick();
    await eventually(async () =>
      expect((await tasksOf(name))[0]).toMatchObject({ status: 'retry', errorCode: 'SYNC_DEPENDENCY', error: '文件服务尚未就绪' }),
    );
  });
});
