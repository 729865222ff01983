import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { LocalEntity, SyncTask } from '../db/index.ts';
import { checkpointOf, freshName, readOne, seed, task, tasksOf } from '../db/testing.ts';
import { setLogSink, type LogEntry } from '../logging/index.ts';
import { claimNextTask, completeTask, markTaskSent, retryFailedTasks } from './outbox.ts';

const NOW = 1_000_000;
const OWNER = 'me';
const live = { status: 'running' as const, owner: 'other', leaseUntil: NOW + 1_000 };

beforeEach(() => setLogSink(() => {}));
afterEach(() => setLogSink(undefined));

const entity = (id: string, value: Record<string, unknown>, dirty: Record<string, number> = {}): LocalEntity => ({
  id,
  value,
  dirty,
  deleted: false,
});

async function claimFrom(tasks: SyncTask[]) {
  const name = freshName();
  await seed(name, 'tasks', tasks);
  return { name, claimed: await claimNextTask(name, OWNER, NOW) };
}

describe('claimNextTask picks', () => {
  const rename = (id: string, extra: Partial<SyncTask> = {}) =>
    task({ id, entity: 'book:b1', operation: 'book.rename', createdAt: 1, ...extra });
  test.each<[string, SyncTask[], string | undefined]>([
    ['the oldest task of an entity, ties by version', [rename('late', { createdAt: 2 }), rename('v2', { version: 2 }), rename('v1')], 'v1'],
    [
      'nothing of a book behind its failed rename, but another entity',
      [rename('r', { status: 'failed' }), task({ id: 'move', entity: 'book:b1', operation: 'book.group', createdAt: 2 }), task({ id: 'other', entity: 'book:b2', operation: 'book.pin', createdAt: 3 })],
      'other',
    ],
    ['nothing behind a confirmation', [rename('r', { status: 'confirmation' }), rename('pin', { operation: 'book.pin', createdAt: 2 })], undefined],
    ['nothing of an entity that has a running task', [rename('r', live), rename('pin', { operation: 'book.pin', createdAt: 2 })], undefined],
    [
      'a third file task waits while other tasks still go out',
      [
        task({ id: 'f1', entity: 'book:x1', operation: 'file.upload', ...live }),
        task({ id: 'f2', entity: 'book:x2', operation: 'file.download', ...live }),
        task({ id: 'f3', entity: 'book:x3', operation: 'file.download', createdAt: 1 }),
        task({ id: 'pin', entity: 'book:x4', operation: 'book.pin', createdAt: 2 }),
      ],
      'pin',
    ],
    [
      'a file task beside one running file task',
      [task({ id: 'f1', entity: 'book:x1', operation: 'file.upload', ...live }), task({ id: 'f3', entity: 'book:x3', operation: 'file.download' })],
      'f3',
    ],
    [
      'the metadata before an older upload of its book',
      [task({ id: 'up', entity: 'book:b1', operation: 'file.upload', createdAt: 1 }), task({ id: 'meta', entity: 'book:b1', operation: 'book.metadata', createdAt: 2 })],
      'meta',
    ],
    [
      'no upload while its book has metadata queued',
      [task({ id: 'up', entity: 'book:b1', operation: 'file.upload', createdAt: 1 }), task({ id: 'meta', entity: 'book:b1', operation: 'book.metadata', createdAt: 2, status: 'failed' })],
      undefined,
    ],
    [
      'no metadata behind an older rename of its book',
      [rename('r', { status: 'failed' }), task({ id: 'meta', entity: 'book:b1', operation: 'book.metadata', createdAt: 2 })],
      undefined,
    ],
    [
      'a task queued ahead of its book\'s failed one, not those behind it in either waiting state',
      [
        rename('r', { status: 'failed', createdAt: 2 }),
        rename('behind', { operation: 'book.pin', createdAt: 3 }),
        rename('retried', { operation: 'book.group', status: 'retry', createdAt: 4 }),
        rename('ahead-retry', { operation: 'book.group', status: 'retry', createdAt: 1, version: 2 }),
      ],
      'ahead-retry',
    ],
    [
      'the metadata behind a failed upload of its book',
      [task({ id: 'up', entity: 'book:b1', operation: 'file.upload', status: 'failed', createdAt: 1 }), task({ id: 'meta', entity: 'book:b1', operation: 'book.metadata', createdAt: 2 })],
      'meta',
    ],
    ['nothing whose dependency is still queued', [rename('r', { dependsOn: ['dep'] }), task({ id: 'dep', entity: 'book:b9', operation: 'book.pin', status: 'confirmation' })], undefined],
    ['a task whose dependency is gone', [rename('r', { dependsOn: ['gone'] })], 'r'],
    ['nothing that is not due', [rename('r', { due: NOW + 1 })], undefined],
    ['a due retry', [rename('r', { status: 'retry', due: NOW })], 'r'],
    [
      'a retry older than the pending tasks, and equal times by id',
      [
        task({ id: 'p', entity: 'book:b1', operation: 'book.pin', createdAt: 2 }),
        task({ id: 'r2', entity: 'book:b3', operation: 'book.pin', status: 'retry', createdAt: 1 }),
        task({ id: 'r1', entity: 'book:b2', operation: 'book.pin', status: 'retry', createdAt: 1 }),
      ],
      'r1',
    ],
    [
      'the one free task behind a queue longer than any read of it, times shared',
      [
        ...Array.from({ length: 20 }, (_, i) => task({ id: `f${i}`, entity: `book:h${i}`, operation: 'book.pin', status: 'failed' })),
        ...Array.from({ length: 300 }, (_, i) => task({ id: `w${String(i).padStart(3, '0')}`, entity: `book:h${i % 20}`, operation: 'book.pin', createdAt: i % 7 })),
        task({ id: 'free', entity: 'book:free', operation: 'book.pin', createdAt: 6 }),
        task({ id: 'later', entity: 'book:free2', operation: 'book.pin', createdAt: 7 }),
      ],
      'free',
    ],
  ])('%s', async (_label, tasks, expected) => {
    const { name, claimed } = await claimFrom(tasks);
    expect(claimed?.id).toBe(expected);
    if (expected) {
      expect(claimed).toMatchObject({ status: 'running', owner: OWNER, leaseUntil: NOW + 90_000 });
      expect((await tasksOf(name)).find((t) => t.id === expected)).toMatchObject({ status: 'running', owner: OWNER });
    }
  });
});

// Queues that hold more entities than a claim passes over in order before
// it reads them entity by entity: the same rule must pick the same task.
describe('claimNextTask picks from a long held queue', () => {
  const held = Array.from({ length: 80 }, (_, i) =>
    task({ id: `held${i}`, entity: `book:h${i}`, operation: 'book.pin', status: 'failed', createdAt: 1, version: i }),
  );
  const behindHeld = Array.from({ length: 80 }, (_, i) => task({ id: `w${i}`, entity: `book:h${i}`, operation: 'book.pin', createdAt: 2 }));
  const on = (entity: string, id: string, operation: string, createdAt: number, extra: Partial<SyncTask> = {}) =>
    task({ id, entity: `book:${entity}`, operation, createdAt, ...extra });
  test.each<[string, SyncTask[], string | undefined]>([
    ['nothing when every entity is held', [], undefined],
    ['the free task behind them all', [on('free', 'free', 'book.pin', 9)], 'free'],
    ['a task queued ahead of its entity\'s failed one', [on('h7', 'ahead', 'book.group', 0)], 'ahead'],
    [
      'the older of a free task and one ahead of its holder',
      [on('free', 'free', 'book.pin', 0, { version: 5 }), on('h3', 'ahead', 'book.group', 0, { version: 2 })],
      'ahead',
    ],
    ['the metadata behind a failed upload of its book', [on('u', 'up', 'file.upload', 3, { status: 'failed' }), on('u', 'meta', 'book.metadata', 4)], 'meta'],
    [
      'no metadata behind a rename behind a failed upload',
      [on('u', 'up', 'file.upload', 3, { status: 'failed' }), on('u', 'r', 'book.rename', 4), on('u', 'meta', 'book.metadata', 5), on('free', 'free', 'book.pin', 6)],
      'free',
    ],
    ['nothing behind a failed upload of a book without metadata', [on('u', 'up', 'file.upload', 3, { status: 'failed' }), on('u', 'r', 'book.rename', 4)], undefined],
    ['nothing of an entity that has a running task', [on('run', 'r', 'book.rename', 0, live), on('run', 'pin', 'book.pin', 3)], undefined],
    ['an entity whose lease ran out', [on('run', 'r', 'book.rename', 3, { ...live, leaseUntil: NOW - 1 })], 'r'],
    ['not a free task that is not due, but the next one', [on('f1', 'later', 'book.pin', 3, { due: NOW + 1 }), on('f1', 'then', 'book.group', 4), on('f2', 'due', 'book.pin', 5)], 'due'],
    ['nothing whose dependency is still queued', [on('f1', 'dep', 'book.pin', 3, { dependsOn: ['held2'] })], undefined],
    [
      'a file task beside one running file task, not a third',
      [on('x1', 'f1', 'file.upload', 0, live), on('x2', 'f2', 'file.download', 0, live), on('x3', 'f3', 'file.download', 3), on('x4', 'pin', 'book.pin', 4)],
      'pin',
    ],
    ['nothing behind a confirmation', [on('c', 'c', 'book.rename', 3, { status: 'confirmation' }), on('c', 'pin', 'book.pin', 4)], undefined],
    ['a retry queued before a pending task', [on('p', 'p', 'book.pin', 4), on('r', 'r', 'book.pin', 3, { status: 'retry' })], 'r'],
  ])('%s', async (_label, extra, expected) => {
    const { claimed } = await claimFrom([...held, ...behindHeld, ...extra]);
    expect(claimed?.id).toBe(expected);
  });
});

describe('claimNextTask recovers expired leases', () => {
  const expired = { status: 'running' as const, owner: 'closed-page', leaseUntil: NOW - 1, ambiguous: true };
  test.each<[string, Partial<SyncTask>, Partial<SyncTask>]>([
    ['a sent group.create cannot be verified', { operation: 'group.create', sentAt: 5 }, { status: 'confirmation', needsVerification: true }],
    ['a sent book.metadata is verified next', { operation: 'book.metadata', sentAt: 5 }, { status: 'running', owner: OWNER, needsVerification: true }],
    ['an unsent one is sent again', { operation: 'group.create' }, { status: 'running', owner: OWNER, needsVerification: false }],
  ])('%s', async (_label, fields, expected) => {
    const { name } = await claimFrom([task({ id: 't', entity: 'group:g', store: 'groups', operation: 'x', ...expired, ...fields })]);
    const [stored] = await tasksOf(name);
    expect(stored).toMatchObject({ ...expected, error: '上次请求中断，需要核实服务端结果', due: NOW });
  });
});

describe('claimNextTask discards settings', () => {
  const setting = (id: string, entityId: string, extra: Partial<SyncTask> = {}) =>
    task({
      id,
      entity: entityId,
      store: 'settings',
      operation: 'setting',
      request: { method: 'POST', path: '/api/user/config/push', body: [] },
      fields: ['value'],
      ...extra,
    });

  test('local keys go with their dirty fields up to the task version; synced keys stay', async () => {
    const logs: LogEntry[] = [];
    setLogSink((entry) => logs.push(entry));
    const name = freshName();
    await seed(name, 'settings', [entity('fontSize', { key: 'fontSize' }, { value: 3, key: 9 })]);
    await seed(name, 'tasks', [
      setting('local', 'fontSize', { version: 5, fields: ['value', 'key'] }),
      setting('leased', 'theme', { ...live }),
      setting('tts', 'ttsConfigs'),
    ]);
    expect((await claimNextTask(name, OWNER, NOW))?.id).toBe('tts');
    expect((await tasksOf(name)).map((t) => t.id).sort()).toEqual(['leased', 'tts']);
    expect((await readOne<LocalEntity>(name, 'settings', 'fontSize'))?.dirty).toEqual({ key: 9 });
    expect(logs.find((e) => e.event === 'sync.tasks_discarded')?.metadata).toEqual({
      operation: 'setting',
      reason: 'local_setting',
      count: 1,
    });
  });

  test.each<[string, Partial<SyncTask>, Partial<SyncTask>, boolean]>([
    ['a failed one carried whole by a later pending one goes', {}, {}, true],
    ['one whose fields the later task does not all carry stays', { fields: ['value', 'other'] }, {}, false],
    ['an ambiguous one stays', { ambiguous: true }, {}, false],
    ['one behind a sent later task stays', {}, { sentAt: 1 }, false],
  ])('%s', async (_label, older, later, discarded) => {
    const name = freshName();
    await seed(name, 'tasks', [
      setting('old', 'ttsConfigs', { status: 'failed', version: 1, ...older }),
      setting('new', 'ttsConfigs', { version: 2, createdAt: 1, ...later }),
    ]);
    await claimNextTask(name, OWNER, NOW);
    expect((await tasksOf(name)).some((t) => t.id === 'old')).toBe(!discarded);
  });
});

describe('completing a task', () => {
  async function running(fields: Partial<SyncTask> & Pick<SyncTask, 'operation'>, value: Record<string, unknown> = {}, dirty = {}) {
    const name = freshName();
    const store = fields.store ?? 'books';
    const t = task({ id: 't1', entity: 'e1', status: 'running', owner: OWNER, version: 5, ...fields });
    await seed(name, store, [entity('e1', value, dirty)]);
    await seed(name, 'tasks', [t]);
    const read = () => readOne<LocalEntity>(name, store, 'e1');
    return { name, t, read };
  }

  test('a success clears dirty fields up to its version, marks metadata synced and leaves done:', async () => {
    const { name, t, read } = await running({ operation: 'book.metadata', fields: ['title', 'author'] }, { title: 'A' }, { title: 5, author: 9, pinned: 1 });
    expect(await completeTask(name, t, undefined, undefined, 77)).toBe(true);
    expect(await read()).toMatchObject({ value: { title: 'A', synced: true }, dirty: { author: 9, pinned: 1 } });
    expect(await tasksOf(name)).toEqual([]);
    expect((await checkpointOf(name, 'done:t1'))?.value).toEqual({ completedAt: 77 });
  });

  test.each<[string, Partial<SyncTask> & Pick<SyncTask, 'operation'>, unknown, Partial<LocalEntity>]>([
    ['group.create takes the service group id', { operation: 'group.create', store: 'groups' }, { groupId: 42 }, { remoteId: '42' }],
    ['mark.create takes the note id as text', { operation: 'mark.create', store: 'marks' }, { noteId: 7 }, { remoteId: '7' }],
    ['book.delete confirms the deletion', { operation: 'book.delete' }, null, { deletionConfirmed: true }],
    ['file.cover also clears the cover address', { operation: 'file.cover', fields: ['coverSource'] }, null, { dirty: {} }],
  ])('%s', async (_label, fields, result, expected) => {
    const { name, t, read } = await running(fields, {}, { coverSource: 1, remoteCoverImageUrl: 1 });
    await completeTask(name, t, undefined, result);
    expect(await read()).toMatchObject(expected);
  });

  test.each(['file.cover', 'book.cover'] as const)('%s also settles the cover address kept dirty until it completes', async (operation) => {
    const { name, t, read } = await running({ operation, fields: ['coverSource'] }, {}, { coverSource: 1, remoteCoverImageUrl: 1, title: 1 });
    await completeTask(name, t);
    expect((await read())?.dirty).toEqual({ title: 1 });
  });

  test('a discarded failure removes the task like a success, with its code', async () => {
    const { name, t, read } = await running({ operation: 'book.delete', fields: ['deletedAt'] }, {}, { deletedAt: 5 });
    await completeTask(name, t, { status: 'discarded', code: '210002', message: 'gone' }, undefined, 9);
    expect(await read()).toMatchObject({ deletionConfirmed: true, dirty: {} });
    expect(await tasksOf(name)).toEqual([]);
    expect((await checkpointOf(name, 'discarded:t1'))?.value).toEqual({ completedAt: 9, errorCode: '210002' });
  });

  test('another failure keeps the task for later, without owner or lease', async () => {
    const { name, t, read } = await running({ operation: 'book.rename', fields: ['title'], leaseUntil: 10 }, {}, { title: 5 });
    await completeTask(name, t, { status: 'retry', code: 'SYNC_HTTP', message: '请求失败 (500)', due: 123 });
    const [stored] = await tasksOf(name);
    expect(stored).toMatchObject({ status: 'retry', error: '请求失败 (500)', errorCode: 'SYNC_HTTP', due: 123, attempts: 1 });
    expect(stored).not.toHaveProperty('owner');
    expect(stored).not.toHaveProperty('leaseUntil');
    expect((await read())?.dirty).toEqual({ title: 5 });
  });

  test.each([
    ['another owner', { owner: 'other' }],
    ['a newer version', { version: 6 }],
  ])('does nothing for a task that %s took over', async (_label, change) => {
    const { name, t, read } = await running({ operation: 'book.rename', fields: ['title'] }, {}, { title: 5 });
    expect(await completeTask(name, { ...t, ...change })).toBe(false);
    expect(await tasksOf(name)).toHaveLength(1);
    expect((await read())?.dirty).toEqual({ title: 5 });
  });

  test('markTaskSent stamps the send and refuses a task it no longer owns', async () => {
    const { name, t } = await running({ operation: 'book.metadata', needsVerification: true });
    await markTaskSent(name, t, 55);
    const [stored] = await tasksOf(name);
    expect(stored).toMatchObject({ sentAt: 55 });
    expect(stored).not.toHaveProperty('needsVerification');
    await expect(markTaskSent(name, { ...t, owner: 'other' })).rejects.toThrow('Task ownership changed');
  });
});

test('retryFailedTasks resets failed and retry tasks but leaves confirmations', async () => {
  const name = freshName();
  await seed(name, 'tasks', [
    task({ id: 'f', entity: 'a', operation: 'x', status: 'failed', due: 50, error: 'e', errorCode: 'c' }),
    task({ id: 'r', entity: 'b', operation: 'x', status: 'retry', due: 50 }),
    task({ id: 'c', entity: 'c', operation: 'x', status: 'confirmation', due: 50, error: 'e' }),
  ]);
  await retryFailedTasks(name);
  const byId = Object.fromEntries((await tasksOf(name)).map((t) => [t.id, t]));
  expect(byId.f).toMatchObject({ status: 'pending', due: 0 });
  expect(byId.f).not.toHaveProperty('error');
  expect(byId.r).toMatchObject({ status: 'pending', due: 0 });
  expect(byId.c).toMatchObject({ status: 'confirmation', due: 50, error: 'e' });
});
