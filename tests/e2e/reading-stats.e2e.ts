// Reading time in Chromium with the fake shell and the fake service: a
// signed-in session sends its interval when the book is left; a guest's
// opening is counted in the guest database and sends nothing.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { openReader, readStore, signIn } from './support/reader-session.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const stored = { hash: md5(book), title: 'Paged Book', format: 'EPUB', bookId: 'b-stats' };
const ACCOUNT = 'acc-stats';

describe('reading statistics', () => {
  const suite = useAppSuite({ fakeService: true });

  test('a signed-in reading session posts its interval in whole seconds when the book is left', async () => {
    await suite.service.seedSync({ books: [{ bookId: stored.bookId, title: stored.title, sourceFileMd5: stored.hash, sourceFileType: 'epub' }] });
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await signIn(app, suite.service.baseUrl, ACCOUNT);
    await expect.poll(async () => (await readStore(app, ACCOUNT, 'books')).length, { timeout: 15_000 }).toBe(1);
    await storeBook(app, stored, book, ACCOUNT);
    const opened = Date.now();
    await openReader(app, `ids=${stored.hash}`);
    await app.page.getByRole('button', { name: 'Back to Shelf' }).click();
    await app.page.getByTestId('route-library').waitFor();

    const dots = async () =>
      (await suite.service.requests())
        .filter((r) => r.method === 'POST' && r.path === '/stat/reading/intervalDot')
        .flatMap((r) => JSON.parse(r.body) as { bookId: string; startTime: number; endTime: number }[]);
    await expect.poll(async () => (await dots()).length, { timeout: 15_000 }).toBe(1);
    const [dot] = await dots();
    expect(dot!.bookId).toBe(stored.bookId);
    expect(Number.isInteger(dot!.startTime) && Number.isInteger(dot!.endTime)).toBe(true);
    expect(dot!.startTime).toBeGreaterThanOrEqual(Math.floor(opened / 1000) - 1);
    expect(dot!.endTime).toBeGreaterThanOrEqual(dot!.startTime);
  });

  test('a guest opening a book counts it once in the guest statistics of the day', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    const guestBook = { ...stored, bookId: 'b-guest' };
    await storeBook(app, guestBook, book);
    for (let i = 0; i < 2; i++) {
      await openReader(app, `ids=${guestBook.bookId}`);
      await app.page.getByRole('button', { name: 'Back to Shelf' }).click();
      await app.page.getByTestId('route-library').waitFor();
    }
    const today = await app.page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    const stats = async () =>
      ((await readStore(app, 'AppFileSystem', 'checkpoints')) as { id: string; value: { dailyStats: { day: string; readingBooks: string; targetReadingTime: number }[] } }[])
        .find((c) => c.id === 'guestStatistics')?.value.dailyStats.find((d) => d.day === today) ?? null;
    await expect.poll(async () => (await stats())?.readingBooks, { timeout: 15_000 }).toBe('b-guest');
    expect((await stats())!.targetReadingTime).toBe(30);
    expect((await suite.service.requests()).some((r) => r.path.startsWith('/stat/reading/'))).toBe(false);
  });
});
