import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';

const signedIn = {
  status: 'authenticated',
  profile: { id: 'profile-2', kind: 'account', accountId: 'acc-1', displayName: 'Ann', createdAt: 1, updatedAt: 1, lastActivatedAt: 1 },
  accountId: 'acc-1',
  displayName: 'Ann',
  accessExpiresAt: null,
  error: null,
};

const shellDo = (app: AppPage, run: string) => app.page.evaluate(`(() => { const shell = window.__fakeShell; ${run} })()`);

// Raw reads and writes of the page's databases, beside the app's own connections.
function withDatabase<T>(app: AppPage, name: string, stores: string[], mode: IDBTransactionMode, work: string): Promise<T> {
  return app.page.evaluate(
    ([db, names, how, body]) =>
      new Promise<T>((resolve, reject) => {
        const request = indexedDB.open(db as string);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction(names as string[], how as IDBTransactionMode);
          const run = new Function('tx', `return (${body as string})(tx)`) as (tx: IDBTransaction) => Promise<T>;
          let result: T;
          void run(tx).then((value) => (result = value), reject);
          tx.oncomplete = () => {
            request.result.close();
            resolve(result);
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [name, stores, mode, work] as const,
  );
}

describe('the sync provider in Chromium with a fake shell', () => {
  const { start } = useAppSuite();

  test("a guest's two books are queued in the account once the guest signs in", async () => {
    const app = await start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await expect.poll(() => app.page.evaluate(async () => (await indexedDB.databases()).some((db) => db.name === 'AppFileSystem'))).toBe(true);
    await withDatabase(app, 'AppFileSystem', ['books', 'files'], 'readwrite', `async (tx) => {
      for (const [id, hash, title] of [['b1', 'h1', 'One'], ['b2', 'h2', 'Two']]) {
        tx.objectStore('books').put({ id: 'book:' + id, value: { bookId: id, hash, title, format: 'EPUB', createdAt: 1 }, dirty: {}, deleted: false });
        tx.objectStore('files').put({ path: 'Quillo/Books/' + hash + '/' + title + '.epub', content: new Blob([title]) });
      }
    }`);

    await shellDo(
      app,
      `shell.answer('get_api_session', { value: { database: 'acc-1', generation: 1, profileId: 'profile-2' } });
       shell.answer('get_auth_state', { value: ${JSON.stringify(signedIn)} });
       shell.emit('folivox://api-session-changed', {});
       shell.emit('folivox://auth-state-changed', ${JSON.stringify(signedIn)});`,
    );
    const accountExists = () => app.page.evaluate(async () => (await indexedDB.databases()).some((db) => db.name === 'acc-1'));
    await expect.poll(accountExists, { timeout: 15_000 }).toBe(true);
    const operations = () =>
      withDatabase<string[]>(app, 'acc-1', ['tasks'], 'readonly', `async (tx) => await new Promise((done) => {
        const request = tx.objectStore('tasks').getAll();
        request.onsuccess = () => done(request.result.map((t) => t.operation + ' ' + t.entity).sort());
      })`);
    await expect
      .poll(operations, { timeout: 15_000 })
      .toEqual(['book.metadata book:b1', 'book.metadata book:b2', 'file.upload book:b1', 'file.upload book:b2']);

    const files = await withDatabase<string[]>(app, 'acc-1', ['files'], 'readonly', `async (tx) => await new Promise((done) => {
      const request = tx.objectStore('files').getAllKeys();
      request.onsuccess = () => done(request.result.sort());
    })`);
    expect(files).toEqual(['Quillo/Books/h1/One.epub', 'Quillo/Books/h2/Two.epub']);
  });
});
