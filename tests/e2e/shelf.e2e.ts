// The shelf in Chromium with the fake shell and the fake service: a guest's
// seeded shelf sorts, filters and searches, keeps its choices over a reload,
// names categories, pins, falls back from covers that fail, and the sidebar
// remembers being collapsed.
import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { goTo, handOver, shelfReady } from './support/reader-session.ts';

type Seed = { books?: Record<string, unknown>[]; groups?: Record<string, unknown>[] };

async function seed(app: AppPage, { books = [], groups = [] }: Seed): Promise<void> {
  await app.page.waitForFunction(async () => (await indexedDB.databases()).some((d) => d.name === 'AppFileSystem'), null, { timeout: 15_000 });
  await app.page.evaluate(
    ([bookList, groupList]) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open('AppFileSystem');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction(['books', 'groups'], 'readwrite');
          for (const value of bookList) tx.objectStore('books').put({ id: `book:${value.bookId}`, value, dirty: {}, deleted: false });
          for (const value of groupList) tx.objectStore('groups').put({ id: `group:${value.groupId}`, value, dirty: {}, deleted: false });
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [books, groups] as const,
  );
}

const SHELF: Seed = {
  books: [
    { bookId: 'b1', hash: 'h1', title: 'banana', format: 'EPUB', createdAt: 1, updatedAt: 30 },
    { bookId: 'b2', hash: 'h2', title: '北京', format: 'EPUB', createdAt: 2, updatedAt: 10 },
    { bookId: 'b3', hash: 'h3', title: '2 cities', format: 'PDF', createdAt: 3, updatedAt: 20 },
    { bookId: 'b4', hash: 'h4', title: 'Cherry', format: 'PDF', createdAt: 4, updatedAt: 40, groupId: 'g1' },
  ],
  groups: [
    { groupId: 'g1', name: 'Fruit', createAt: 5 },
    { groupId: 'g2', name: 'Pinned', createAt: 6, pinned: true, pinTime: 99 },
  ],
};

async function openSeeded(suite: ReturnType<typeof useAppSuite>, data: Seed = SHELF): Promise<AppPage> {
  const app = await suite.start('/library');
  await seed(app, data);
  await app.page.reload();
  await loaded(app);
  return app;
}

const loaded = (app: AppPage) => app.page.locator('[data-testid="route-library"][data-shelf-loaded="true"]').waitFor();

/** The titles of the grid's cards, in order. */
const cards = (app: AppPage) =>
  app.page.$$eval('[data-testid="shelf-grid"] [data-title]', (nodes) => nodes.map((node) => node.getAttribute('data-title')));

async function pickSort(app: AppPage, sort: string): Promise<void> {
  await app.page.getByTestId('shelf-sort-picker').click();
  await app.page.getByTestId(`shelf-sort-${sort}`).click();
}

async function pickType(app: AppPage, label: string): Promise<void> {
  await app.page.getByTestId('shelf-type-picker').click();
  await app.page.getByRole('menuitem', { name: label, exact: true }).click();
}

describe('the shelf', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  test('sorts by date with "Newest First"/"Oldest First", the pinned category first; by title with pinyin; filters PDFs', async () => {
    const app = await openSeeded(suite);
    await expect.poll(() => cards(app)).toEqual(['Pinned', 'Fruit', 'banana', '2 cities', '北京']);
    expect(await app.page.getByTestId('shelf-sort-order').textContent()).toBe('Newest First');
    await pickSort(app, 'Date Updated');
    await expect.poll(() => app.page.getByTestId('shelf-sort-order').textContent()).toBe('Oldest First');
    await expect.poll(() => cards(app)).toEqual(['Pinned', '北京', '2 cities', 'banana', 'Fruit']);

    // by title an empty category goes last, pinned or not
    await pickSort(app, 'Alphabetical');
    await expect.poll(() => cards(app)).toEqual(['2 cities', 'banana', '北京', 'Fruit', 'Pinned']);
    await pickType(app, 'PDF');
    await expect.poll(() => cards(app)).toEqual(['2 cities', 'Fruit']);

    // the type, sort and order come back after a reload
    await app.page.reload();
    await loaded(app);
    await expect.poll(() => cards(app)).toEqual(['2 cities', 'Fruit']);
    expect(await app.page.getByTestId('shelf-sort-order').textContent()).toBe('A-Z');
    await pickType(app, 'Categories');
    await expect.poll(() => cards(app)).toEqual(['Fruit', 'Pinned']);
    expect(app.errors).toEqual([]);
  });

  test('a search runs 800 ms after typing and joins the history', async () => {
    const app = await openSeeded(suite);
    const search = app.page.getByTestId('shelf-search');
    await search.fill('ban');
    await expect.poll(() => cards(app)).toEqual(['banana']);
    await search.fill('');
    await expect.poll(() => cards(app)).toHaveLength(5);
    await search.click();
    await app.page.getByTestId('shelf-search-history').getByText('ban', { exact: true }).waitFor();
    const stored = await app.page.evaluate(() => JSON.parse(localStorage.getItem('defaultLocalCache') ?? '{}').quillo_search_filter_history);
    expect(JSON.parse(stored)).toEqual(['ban']);
  });

  test('opening a category shows its books; a category named like another is refused inline', async () => {
    const app = await openSeeded(suite);
    await app.page.locator('[data-testid="shelf-group"][data-title="Fruit"]').click();
    await expect.poll(() => cards(app)).toEqual(['Cherry']);
    await app.page.getByTestId('shelf-group-back').click();
    await expect.poll(() => cards(app)).toHaveLength(5);

    await app.page.locator('[data-testid="shelf-book"][data-title="banana"] [data-testid="shelf-card-more"]').click();
    await app.page.getByRole('menuitem', { name: 'Category', exact: true }).click();
    await app.page.getByText('Select Category').waitFor();
    await app.page.getByRole('button', { name: 'Create Category' }).click();
    await app.page.getByTestId('group-name-input').fill('Fruit');
    await app.page.locator('.folivox-modal:has([data-testid="group-name-input"]) [data-testid="shelf-dialog-ok"]').click();
    await app.page.getByRole('alert').getByText('Category name already exists').waitFor();
    await app.page.getByTestId('group-name-input').fill('Veg');
    await app.page.locator('.folivox-modal:has([data-testid="group-name-input"]) [data-testid="shelf-dialog-ok"]').click();
    await app.page.getByText('Success', { exact: true }).waitFor();
    const move = app.page.locator('.folivox-modal:has-text("Select Category")');
    await move.getByText('Veg', { exact: true }).click();
    await move.getByTestId('shelf-dialog-ok').click();
    await expect.poll(() => cards(app)).toEqual(['Pinned', 'Fruit', 'Veg', '2 cities', '北京']);
  });

  test('pinning three selected books orders them as the grid did, before everything else', async () => {
    const app = await openSeeded(suite, { books: SHELF.books!.slice(0, 3) });
    await pickSort(app, 'Alphabetical');
    await expect.poll(() => cards(app)).toEqual(['2 cities', 'banana', '北京']);
    await app.page.locator('[data-testid="shelf-book"][data-title="北京"]').hover();
    await app.page.locator('[data-testid="shelf-book"][data-title="北京"] [data-testid="shelf-card-check"]').click();
    await app.page.getByRole('button', { name: 'Select All' }).click();
    await app.page.getByTestId('shelf-batch-pin').click();
    await expect.poll(() => app.page.getByTestId('shelf-pin-badge').count()).toBe(3);
    // reversed, the pinned stay in the order they were pinned
    await pickSort(app, 'Alphabetical');
    await expect.poll(() => app.page.getByTestId('shelf-sort-order').textContent()).toBe('Z-A');
    expect(await cards(app)).toEqual(['2 cities', 'banana', '北京']);
  });

  test('back on the shelf with a book partly read, the grid keeps its columns beside the recent strip', async () => {
    const books: Record<string, unknown>[] = [1, 2, 3, 4].map((n) => ({ bookId: `r${n}`, hash: `hr${n}`, title: `Row ${n}`, format: 'EPUB', createdAt: n, updatedAt: n }));
    books[0] = { ...books[0]!, progress: [3, 10], fraction: 0.3, lastReadAt: 50 };
    const app = await openSeeded(suite, { books });
    await app.page.getByTestId('shelf-recent').waitFor();
    const rows = () =>
      app.page.$$eval('[data-testid="shelf-grid"] [data-testid="shelf-book"]', (nodes) => new Set(nodes.map((n) => n.getBoundingClientRect().top)).size);
    await expect.poll(rows).toBe(1);
    // The shelf comes back with its books already loaded, as after reading.
    await goTo(app, '/library/notes');
    await app.page.getByTestId('route-library').waitFor({ state: 'detached' });
    await goTo(app, '/library');
    await app.page.getByTestId('shelf-recent').waitFor();
    await expect.poll(() => app.page.getByTestId('shelf-book').count()).toBe(4);
    await expect.poll(rows).toBe(1);
    await app.page.setViewportSize({ width: 700, height: 800 });
    await expect.poll(rows).toBe(2);
  });

  test('in the dark theme the search and sort row lies on the page’s own background', async () => {
    const app = await openSeeded(suite);
    await app.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => app.page.evaluate(() => document.documentElement.dataset.theme)).toBe('default-dark');
    const backgrounds = () =>
      app.page.evaluate(() => {
        const of = (el: Element | null) => (el ? getComputedStyle(el).backgroundColor : 'missing');
        return { bar: of(document.querySelector('.shelf-filter-bar')), page: of(document.body) };
      });
    await expect.poll(async () => {
      const { bar, page } = await backgrounds();
      return bar === page && bar !== 'rgb(255, 255, 255)';
    }).toBe(true);
  });

  test('a cover that does not load falls back to the placeholder with the title', async () => {
    const app = await openSeeded(suite, {
      books: [{ bookId: 'c1', hash: 'hc', title: 'Broken Cover.epub', format: 'EPUB', remoteCoverImageUrl: 'https://covers.invalid/t/book_cover/x.png' }],
    });
    const cover = app.page.locator('[data-testid="shelf-book"] [data-testid="book-cover"]');
    await expect.poll(() => cover.getAttribute('data-placeholder')).toBe('true');
    expect(await cover.locator('img').getAttribute('src')).toMatch(/^\/bookCover[1-7]\.webp$/);
    expect(await cover.textContent()).toBe('Broken Cover');
  });

  test('a storage cover answering 404 falls back to the book’s own cover, else to the placeholder with the title', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const bytes = [...(await fixtureBytes('epub2.epub'))];
    await handOver(app, [{ source: 'drop', files: [{ token: 'c-1', name: 'epub2.epub' }] }], { 'c-1': { bytes } });
    const imported = app.page.locator('[data-testid="shelf-book"] [data-testid="book-cover"]').first();
    await expect.poll(() => imported.locator('img').getAttribute('src'), { timeout: 20_000 }).toMatch(/^blob:/);
    const title = await app.page.getByTestId('shelf-book').first().getAttribute('data-title');
    // the imported book now names a storage cover that is missing; another book has no file at all
    await app.page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const request = indexedDB.open('AppFileSystem');
          request.onerror = () => reject(request.error);
          request.onsuccess = () => {
            const tx = request.result.transaction('books', 'readwrite');
            const store = tx.objectStore('books');
            const all = store.getAll();
            all.onsuccess = () => {
              for (const e of all.result) store.put({ ...e, value: { ...e.value, remoteCoverImageUrl: 'https://oss.fake.test/t/book_cover/missing-own.png' } });
            };
            tx.oncomplete = () => {
              request.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
    );
    await seed(app, {
      books: [{ bookId: 'np', hash: 'hnp', title: 'No Picture.epub', format: 'EPUB', createdAt: 1, remoteCoverImageUrl: 'https://oss.fake.test/t/book_cover/missing-np.png' }],
    });
    await app.page.reload();
    await loaded(app);
    const cover = (name: string) => app.page.locator(`[data-testid="shelf-book"][data-title="${name}"] [data-testid="book-cover"]`);
    const hits = async () => JSON.parse((await suite.service.request('GET', '/__fake/object-images/hits')).body) as Record<string, number>;
    await expect.poll(async () => (await hits())['/t/book_cover/missing-own.png'] ?? 0).toBeGreaterThan(0);
    await expect.poll(() => cover(title!).locator('img').getAttribute('src')).toMatch(/^blob:/);
    expect(await cover(title!).getAttribute('data-placeholder')).toBe('false');
    await expect.poll(() => cover('No Picture.epub').getAttribute('data-placeholder')).toBe('true');
    expect(await cover('No Picture.epub').textContent()).toBe('No Picture');
    expect((await hits())['/t/book_cover/missing-np.png']).toBeGreaterThan(0);
  });

  test('a storage cover is fetched by the page, kept, and shown with the storage unreachable; an 11 MB one falls back to the title', async () => {
    const app = await openSeeded(suite, {
      books: [
        { bookId: 'r1', hash: 'hr1', title: 'Stored Cover.epub', format: 'EPUB', remoteCoverImageUrl: 'https://oss.fake.test/t/book_cover/r1.png' },
        { bookId: 'r2', hash: 'hr2', title: 'Huge Cover.epub', format: 'EPUB', remoteCoverImageUrl: 'https://oss.fake.test/t/book_cover/huge-r2.png' },
      ],
    });
    const cover = (title: string) => app.page.locator(`[data-testid="shelf-book"][data-title="${title}"] [data-testid="book-cover"]`);
    await expect.poll(() => cover('Stored Cover.epub').locator('img').getAttribute('src')).toMatch(/^blob:/);
    expect(await cover('Stored Cover.epub').getAttribute('data-placeholder')).toBe('false');
    await expect.poll(() => cover('Huge Cover.epub').getAttribute('data-placeholder')).toBe('true');
    expect(await cover('Huge Cover.epub').textContent()).toBe('Huge Cover');
    const hits = async () => JSON.parse((await suite.service.request('GET', '/__fake/object-images/hits')).body) as Record<string, number>;
    expect((await hits())['/t/book_cover/r1.png']).toBe(1);

    // with the storage unreachable, the kept image still shows, and nothing is asked again
    await app.page.context().route('https://oss.fake.test/**', (route) => route.abort('internetdisconnected'));
    await app.page.reload();
    await loaded(app);
    await expect.poll(() => cover('Stored Cover.epub').locator('img').getAttribute('src')).toMatch(/^blob:/);
    expect((await hits())['/t/book_cover/r1.png']).toBe(1);
  });

  test.each([
    ['online, the shared-book check runs first', false],
    ['offline, no shared-book check is sent', true],
  ])('deleting a book %s, then the ordinary confirmation', async (_label, offline) => {
    const app = await openSeeded(suite, { books: SHELF.books!.slice(0, 2) });
    if (offline) await app.page.context().setOffline(true);
    await app.page.locator('[data-testid="shelf-book"][data-title="banana"] [data-testid="shelf-card-more"]').click();
    await app.page.getByRole('menuitem', { name: 'Delete', exact: true }).click();
    await app.page.getByTestId('shelf-delete-text').getByText('Delete selected files? This action cannot be undone!').waitFor();
    await app.page.getByTestId('shelf-dialog-ok').click();
    await expect.poll(() => cards(app)).toEqual(['北京']);
    await app.page.getByText('Book deleted: banana').waitFor();
    const prechecks = (await suite.service.requests()).filter((r) => r.path.endsWith('/bookshelves/books/pre-check'));
    expect(prechecks.length).toBe(offline ? 0 : 1);
  });

  test('deleting a category with a shared book and "Skip files above" keeps that book, outside any category', async () => {
    const app = await openSeeded(suite, {
      books: [
        { bookId: 'shared-1', hash: 'hs', title: 'Shared', format: 'EPUB', groupId: 'g1' },
        { bookId: 'plain-1', hash: 'hp', title: 'Plain', format: 'EPUB', groupId: 'g1' },
      ],
      groups: [{ groupId: 'g1', name: 'Fruit', createAt: 5 }],
    });
    await app.page.locator('[data-testid="shelf-group"][data-title="Fruit"] [data-testid="shelf-card-more"]').click();
    await app.page.getByRole('menuitem', { name: 'Delete', exact: true }).click();
    await app.page.getByText('Delete selected files? Shared links for these files will expire.').waitFor();
    await app.page.getByTestId('shelf-skip-shared').check();
    await app.page.getByTestId('shelf-dialog-ok').click();
    await expect.poll(() => cards(app)).toEqual(['Shared']);
    await app.page.reload();
    await loaded(app);
    await expect.poll(() => cards(app)).toEqual(['Shared']);
  });

  test('a guest sees Settings and "Sign up / Log in"; the collapsed sidebar survives a reload', async () => {
    const app = await suite.start('/library');
    await loaded(app);
    const sidebar = app.page.getByTestId('library-sidebar');
    await sidebar.getByText('Settings', { exact: true }).waitFor();
    await sidebar.getByText('Feedback', { exact: true }).waitFor();
    await sidebar.getByText('Sign up / Log in', { exact: true }).waitFor();
    expect(await sidebar.getByTestId('nav-account').count()).toBe(0);
    await app.page.getByTestId('sidebar-toggle').click();
    await expect.poll(() => sidebar.getAttribute('data-collapsed')).toBe('true');
    await app.page.reload();
    await loaded(app);
    expect(await app.page.getByTestId('library-sidebar').getAttribute('data-collapsed')).toBe('true');
    // the title's text, in the brand's name
    expect(await app.page.evaluate(() => document.title)).toBe('Folivox AI: All-in-One E-book Reader | Multi-device Sync, AI Text-to-Speech & AI Assistant');
  });
});
