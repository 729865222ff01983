// The whole app against the fake service: a guest's books reach the account
// it signs in to, byte for byte, and are bound to their shelf books.
import { createHash } from 'node:crypto';
import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { serviceContextAnswer } from './support/service-context.ts';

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
function withDatabase<T>(app: AppPage, name: string, stores: string[], mode: IDBTransactionMode, work: string, arg: unknown = null): Promise<T> {
  return app.page.evaluate(
    ([db, names, how, body, given]) =>
      new Promise<T>((resolve, reject) => {
        const request = indexedDB.open(db as string);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction(names as string[], how as IDBTransactionMode);
          const run = new Function('tx', 'arg', `return (${body as string})(tx, arg)`) as (tx: IDBTransaction, arg: unknown) => Promise<T>;
          let result: T;
          void run(tx, given).then((value) => (result = value), reject);
          tx.oncomplete = () => {
            request.result.close();
            resolve(result);
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [name, stores, mode, work, arg] as const,
  );
}

const databaseExists = (app: AppPage, name: string) =>
  app.page.evaluate(async (wanted) => (await indexedDB.databases()).some((db) => db.name === wanted), name);

describe('the sync provider in Chromium with a fake shell and the fake service', () => {
  const suite = useAppSuite({ fakeService: true });

  test("a guest's two books arrive byte-identical in the account's store once the guest signs in, and are bound", async () => {
    const books = await Promise.all(
      [
        ['b1', 'One', 'epub2.epub'],
        ['b2', 'Two', 'epub3.epub'],
      ].map(async ([bookId, title, fixture]) => {
        const bytes = Buffer.from(await fixtureBytes(fixture!));
        return { bookId: bookId!, title: title!, bytes, hash: createHash('md5').update(bytes).digest('hex') };
      }),
    );
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await expect.poll(() => databaseExists(app, 'AppFileSystem')).toBe(true);
    // Stored as the local book service stores an imported book.
    await withDatabase(
      app,
      'AppFileSystem',
      ['books', 'files'],
      'readwrite',
      `async (tx, books) => {
        for (const { bookId, hash, title, base64 } of books) {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          tx.objectStore('books').put({ id: 'book:' + bookId, value: { bookId, hash, title, format: 'EPUB', createdAt: 1 }, dirty: {}, deleted: false });
          tx.objectStore('files').put({ path: 'Quillo/Books/' + hash + '/' + title + '.epub', content: new Blob([bytes]) });
        }
      }`,
      books.map(({ bytes, ...book }) => ({ ...book, base64: bytes.toString('base64') })),
    );

    const account = serviceContextAnswer(suite.service.baseUrl, { account: true, token: 'account-token' });
    await shellDo(
      app,
      `shell.answer('get_api_session', { value: { database: 'acc-1', generation: 1, profileId: 'profile-2' } });
       shell.answer('get_auth_state', { value: ${JSON.stringify(signedIn)} });
       shell.answer('get_webview_request_context', ${JSON.stringify(account)});
       shell.emit('folivox://api-session-changed', {});
       shell.emit('folivox://auth-state-changed', ${JSON.stringify(signedIn)});`,
    );
    await expect.poll(() => databaseExists(app, 'acc-1'), { timeout: 15_000 }).toBe(true);

    const bound = async () =>
      (await suite.service.syncState()).books
        .filter((b) => b.sourceFileId)
        .map((b) => b.bookId)
        .sort();
    const tasks = () =>
      withDatabase<string[]>(app, 'acc-1', ['tasks'], 'readonly', `async (tx) => await new Promise((done) => {
        const request = tx.objectStore('tasks').getAll();
        request.onsuccess = () => done(request.result.map((t) => [t.operation, t.entity, t.status, t.errorCode ?? '', t.error ?? ''].join(' ')).sort());
      })`);
    // Done tasks leave the outbox; whatever is left says why a book did not arrive.
    await expect
      .poll(async () => ({ bound: await bound(), tasks: await tasks() }), { timeout: 30_000, message: 'both books bound, every task done' })
      .toEqual({ bound: ['b1', 'b2'], tasks: [] });

    const shelf = (await suite.service.syncState()).books;
    for (const book of books) {
      const stored = shelf.find((b) => b.bookId === book.bookId);
      expect(stored, `${book.title} should be on the account's shelf`).toMatchObject({ title: book.title, sourceFileMd5: book.hash });
      expect(stored!.sourceFileId, `${book.title} should be bound to its file`).toBeTruthy();
      expect((await suite.service.syncObject(stored!.sourceFileId!)).equals(book.bytes), `${book.title} should arrive byte for byte`).toBe(true);
    }
    const sentFor = async (path: string) =>
      (await suite.service.requests())
        .filter((r) => r.method === 'POST' && r.path === path)
        .flatMap((r) => [JSON.parse(r.body) as { bookId: string }].flat().map((item) => item.bookId))
        .sort();
    expect(await sentFor('/api/bookshelves/books/metadata'), 'each book is created once').toEqual(['b1', 'b2']);
    expect(await sentFor('/api/bookshelves/books/file'), 'each book is bound once').toEqual(['b1', 'b2']);

    const local = await withDatabase<Array<{ bookId: string; fileId?: string; synced?: boolean }>>(
      app,
      'acc-1',
      ['books'],
      'readonly',
      `async (tx) => await new Promise((done) => {
        const request = tx.objectStore('books').getAll();
        request.onsuccess = () => done(request.result.map((e) => e.value));
      })`,
    );
    for (const book of local) {
      const stored = shelf.find((b) => b.bookId === book.bookId);
      expect(book, 'the account keeps the file id it bound').toMatchObject({ fileId: stored?.sourceFileId, synced: true });
    }
    expect(local.map((b) => b.bookId).sort()).toEqual(['b1', 'b2']);

    const files = await withDatabase<string[]>(app, 'acc-1', ['files'], 'readonly', `async (tx) => await new Promise((done) => {
      const request = tx.objectStore('files').getAllKeys();
      request.onsuccess = () => done(request.result.sort());
    })`);
    expect(files).toEqual(books.map((b) => `Quillo/Books/${b.hash}/${b.title}.epub`).sort());
    expect(app.errors).toEqual([]);
  });
});
