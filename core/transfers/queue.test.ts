import 'fake-indexeddb/auto';
import { describe, expect, test } from 'vitest';
import { GUEST_DATABASE, type LibraryBook } from '@/core/db/index.ts';
import { freshName, seed, task, tasksOf } from '@/core/db/testing.ts';
import { enqueueTransfer, waitForTransfer, type WaitOptions } from './index.ts';

const BOOK: LibraryBook = { bookId: 'b1', hash: 'h1', title: 'Book', author: 'Ann', format: 'epub' };

describe('enqueueTransfer', () => {
  test('queues one task per book and operation with the book as payload', async () => {
    const name = freshName();
    const id = await enqueueTransfer(name, BOOK, 'file.download', true);
    expect(await enqueueTransfer(name, BOOK, 'file.download')).toBe(id);

    const transfers = (await tasksOf(name)).filter((t) => t.operation.startsWith('file.'));
    expect(transfers).toHaveLength(1);
    expect(transfers[0]).toMatchObject({ id, entity: 'book:b1', status: 'pending', payload: { book: BOOK, onlyCover: true } });
  });

  test('a failed task starts again with the new payload', async () => {
    const name = freshName();
    await seed(name, 'tasks', [
      task({ id: 'old', entity: 'book:b1', operation: 'file.download', status: 'failed', attempts: 3, due: 99, error: 'x', errorCode: 'SYNC_HTTP' }),
    ]);
    expect(await enqueueTransfer(name, BOOK, 'file.download', true)).toBe('old');
    const stored = (await tasksOf(name)).find((t) => t.id === 'old')!;
    expect(stored).toMatchObject({ status: 'pending', due: 0, attempts: 0, payload: { book: BOOK, onlyCover: true } });
    expect(stored).not.toHaveProperty('error');
    expect(stored).not.toHaveProperty('errorCode');
  });

  test('a guest upload first queues the book for conversion', async () => {
    const id = await enqueueTransfer(GUEST_DATABASE, { ...BOOK, bookId: 'g1', hash: 'gh' }, 'file.upload');
    const tasks = (await tasksOf(GUEST_DATABASE)).filter((t) => t.entity === 'book:g1');
    expect(tasks.map((t) => t.operation).sort()).toEqual(['book.metadata', 'file.upload']);
    expect(tasks.find((t) => t.operation === 'book.metadata')).toMatchObject({
      ambiguous: true,
      payload: { guestConversion: true, bookId: 'g1' },
      request: {
        method: 'POST',
        path: '/api/bookshelves/books/metadata',
        body: [{ bookId: 'g1', sourceFileMd5: 'gh', title: 'Book', author: 'Ann' }],
      },
    });
    expect(tasks.find((t) => t.operation === 'file.upload')!.id).toBe(id);
  });
});

describe('waitForTransfer', () => {
  const options = (name: string, extra: WaitOptions = {}): WaitOptions => ({ currentDatabase: () => name, online: () => true, ...extra });

  test('offline, it fails at once and leaves the task queued', async () => {
    const name = freshName();
    const id = await enqueueTransfer(name, BOOK, 'file.download');
    await expect(waitForTransfer(name, id, undefined, options(name, { online: () => false }))).rejects.toThrow(
      '已保存下载任务，请联网后重试打开',
    );
    expect((await tasksOf(name)).map((t) => t.id)).toContain(id);
  });

  test('a finished transfer answers even offline', async () => {
    const name = freshName();
    await seed(name, 'checkpoints', [{ id: 'transfer:t1', value: { complete: true, downloadedAt: 7 } }]);
    await expect(waitForTransfer(name, 't1', undefined, options(name, { online: () => false }))).resolves.toEqual({
      complete: true,
      downloadedAt: 7,
    });
  });

  test.each([
    ['the task is gone', [], options, '文件任务已取消'],
    ['the task failed', [task({ id: 't1', entity: 'book:b1', operation: 'file.download', status: 'failed', error: 'boom' })], options, 'boom'],
    ['the task needs confirmation', [task({ id: 't1', entity: 'book:b1', operation: 'file.download', status: 'confirmation' })], options, '文件传输未完成'],
    ['the account changed', [task({ id: 't1', entity: 'book:b1', operation: 'file.download' })], (n: string) => options(n, { currentDatabase: () => 'other' }), 'The account changed'],
  ])('fails when %s', async (_label, tasks, makeOptions, message) => {
    const name = freshName();
    await seed(name, 'tasks', tasks);
    await expect(waitForTransfer(name, 't1', undefined, makeOptions(name))).rejects.toThrow(message);
  });
});
