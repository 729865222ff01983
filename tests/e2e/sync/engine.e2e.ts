// The sync engine in Chromium against the fake service: pages of one profile
// share its database, and a page that goes away mid-send leaves its task to
// the next page once the leases run out (on Playwright's clock).
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { ScenarioRule } from '@/tools/fake-service/service.ts';
import { ACCOUNT, bodyOf, inPage, sent, useSyncSuite, type Harness } from './support.ts';

const suite = useSyncSuite();
const LEASE_MS = 90_000;

const outbox = (page: Page) =>
  inPage(page, async (h) => (await h.tasks()).map(({ id, operation, status, error }) => ({ id, operation, status, error })));

async function waitForEmptyOutbox(page: Page): Promise<void> {
  await expect
    .poll(() => outbox(page), { timeout: 30_000, message: 'every queued change should be sent' })
    .toEqual([]);
}

// Resolves once the page's engine has pulled, so that the next request it
// makes is the queued change's.
async function startAndPull(page: Page): Promise<void> {
  await inPage(page, (h) => h.startEngine());
  await expect
    .poll(() => inPage(page, async (h) => {
        const error = await h.checkpoint('syncError');
        return error ? error.value : 'not pulled yet';
      }), {
      timeout: 15_000,
      message: 'the first pull should succeed',
    })
    .toBeNull();
}

test('two pages of one profile running engines send each change once', async () => {
  const { service } = suite;
  const context = await suite.newContext();
  const [first, second] = [await suite.openHarness(context), await suite.openHarness(context)];
  await inPage(first, async (h) => {
    const book = (bookId: string, title: string) => ({ bookId, hash: `hash-${bookId}`, title, author: 'Author' });
    await h.localFirst.saveShelfBooksMetadata([book('b-1', 'One'), book('b-2', 'Two'), book('b-3', 'Three')]);
    await h.localFirst.renameShelfBook('b-1', 'One, renamed');
    await h.localFirst.createBookGroup({ name: 'Shelf A' });
    await h.localFirst.createBookGroup({ name: 'Shelf B' });
  });

  await Promise.all([inPage(first, (h) => h.startEngine()), inPage(second, (h) => h.startEngine())]);
  await waitForEmptyOutbox(second);
  for (const page of [first, second]) {
    expect(await inPage(page, (h) => h.engineSnapshot()), 'both engines should still serve the account').toMatchObject({ database: ACCOUNT, authRequired: false });
  }

  const log = await service.requests();
  const metadataIds = sent(log, 'POST', '/api/bookshelves/books/metadata').map((r) => (bodyOf(r) as { bookId: string }[])[0]!.bookId);
  expect(metadataIds.sort()).toEqual(['b-1', 'b-2', 'b-3']);
  expect(sent(log, 'POST', '/api/bookshelves/books/rename').map(bodyOf)).toEqual([{ bookId: 'b-1', name: 'One, renamed' }]);
  expect(sent(log, 'POST', '/api/bookshelves/book-group').map((r) => (bodyOf(r) as { name: string }).name).sort()).toEqual(['Shelf A', 'Shelf B']);
  expect((await service.syncState()).books.find((b) => b.bookId === 'b-1')?.title).toBe('One, renamed');
});

describe('a page closed while its task is out', () => {
  /**
   * Queues a change on a first page whose request `held` the fake takes and
   * never answers, closes that page, and opens the next one with its engine
   * started after both leases have run out. Answers the next page and the
   * queued task's id.
   */
  async function closeMidSend(held: ScenarioRule, queue: (h: Harness) => Promise<unknown>) {
    const { service } = suite;
    const context = await suite.newContext();
    const first = await suite.openHarness(context);
    await startAndPull(first);
    await service.setScenario({ rules: [{ ...held, hold: true, times: 1 }] });
    await inPage(first, queue);
    const [task] = await outbox(first);
    await expect
      .poll(async () => sent(await service.requests(), held.method!, held.path!).length, { message: `the first page should send ${held.path}` })
      .toBe(1);
    await first.close();

    await context.clock.install();
    const next = await suite.openHarness(context);
    await inPage(next, (h) => h.startEngine());
    await next.clock.fastForward(LEASE_MS + 1_000);
    return { next, taskId: task!.id };
  }

  test('a held book.metadata is found on the service by GET and completed without a second POST', async () => {
    const { service } = suite;
    const { next, taskId } = await closeMidSend({ method: 'POST', path: '/api/bookshelves/books/metadata' }, (h) =>
      h.localFirst.saveShelfBooksMetadata([{ bookId: 'held-book', hash: 'held-hash', title: 'Held', author: 'Author' }]),
    );
    await waitForEmptyOutbox(next);

    const log = await service.requests();
    expect(sent(log, 'POST', '/api/bookshelves/books/metadata')).toHaveLength(1);
    expect(sent(log, 'GET', '/api/bookshelves/books/held-book').length, 'the change should be verified by GET').toBeGreaterThan(0);
    expect(await inPage(next, async (h, id) => (await h.checkpoint(`done:${id}`)) !== undefined, taskId)).toBe(true);
  });

  test('a held group.create, which cannot be verified, waits for confirmation after one POST', async () => {
    const { service } = suite;
    const { next, taskId } = await closeMidSend({ method: 'POST', path: '/api/bookshelves/book-group' }, (h) =>
      h.localFirst.createBookGroup({ name: 'Held group' }),
    );
    await expect
      .poll(() => outbox(next), { message: 'the interrupted create should wait for confirmation' })
      .toEqual([{ id: taskId, operation: 'group.create', status: 'confirmation', error: '上次请求中断，需要核实服务端结果' }]);
    expect(sent(await service.requests(), 'POST', '/api/bookshelves/book-group')).toHaveLength(1);
  });

  test('a change whose page closed before sending it is sent exactly once', async () => {
    const { service } = suite;
    await service.seedSync({ books: [{ bookId: 'read-book', title: 'Read' }] });
    // The progress task asks the service clock first; that answer never comes.
    const { next } = await closeMidSend({ method: 'GET', path: '/api/configs/timestamp' }, (h) =>
      h.localFirst.saveShelfProgress({ bookId: 'read-book', progress: 0.25 }),
    );
    await waitForEmptyOutbox(next);

    expect(sent(await service.requests(), 'PUT', '/api/reading/v2/records').map(bodyOf)).toEqual([
      expect.objectContaining({ bookId: 'read-book', progress: '0.25' }),
    ]);
    expect((await service.syncState()).books.find((b) => b.bookId === 'read-book')?.progress).toBe(0.25);
  });
});
