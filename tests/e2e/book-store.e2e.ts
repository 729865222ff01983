// Smart Search and the book detail page in Chromium, signed in, against the
// fake service's stores: the store counter, a second search closing the
// first stream, a recommendation matched by containment, adding a store's
// book (ready opens the reader, failed warns), descriptions rebuilt without
// handlers, outside pages through the opener, and the guard for guests.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { recordOutsideRequests } from './support/outside-requests.ts';
import { signedInState } from './support/reader-session.ts';
import { serviceContextAnswer } from './support/service-context.ts';

const ACCOUNT = 'acc-store';
const FIND = '/library/libraryFindBooks';

describe('the book-store search', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function open(path = FIND): Promise<AppPage> {
    const signedIn = signedInState(ACCOUNT);
    const app = await suite.start(path, {
      answers: {
        get_auth_state: { value: signedIn },
        ensure_desktop_guest: { value: signedIn },
        get_api_session: { value: { database: ACCOUNT, generation: 1, profileId: 'profile-2' } },
        get_webview_request_context: serviceContextAnswer(suite.service.baseUrl, { account: true, token: 'account-token' }),
      },
    });
    return app;
  }

  async function search(app: AppPage, text: string): Promise<void> {
    const main = app.page.getByTestId('store-search-main-input');
    if (await main.isVisible()) {
      await main.fill(text);
      await main.press('Enter');
    } else {
      await app.page.getByTestId('store-search-input').fill(text);
      await app.page.getByTestId('store-search-input').press('Enter');
    }
  }

  async function ready(app: AppPage): Promise<void> {
    await app.page.getByTestId('route-libraryFindBooks').waitFor({ timeout: 20_000 });
    // The store list has come from the service: five stores.
    await expect.poll(() => app.page.getByTestId('store-settings-open').textContent()).toContain('5');
    const disclaimer = app.page.getByRole('dialog').filter({ hasText: 'Web Search Service Disclaimer' });
    if (await disclaimer.isVisible()) {
      await disclaimer.getByText("Don't show again").click();
      await disclaimer.getByRole('button', { name: 'Confirm' }).click();
    }
  }

  const status = (app: AppPage) => app.page.getByTestId('store-search-status').textContent();
  const titles = (app: AppPage) => app.page.$$eval('[data-testid="store-result"]', (nodes) => nodes.map((n) => n.getAttribute('data-title')));
  const openStreams = async () => (JSON.parse((await suite.service.request('GET', '/__fake/stores/streams')).body) as { open: string[] }).open;
  const openedUrls = async (app: AppPage) => (await app.calls('opener:open_url')).map((c) => (c.payload as { url?: string }).url);

  test('three of five stores answer: the counter shows 3/5 until "Search complete"; a store page opens in the browser', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'dune');
    await expect.poll(() => status(app)).toContain('Searching 3/5 libraries...');
    expect(await titles(app)).toEqual(['Handlers Everywhere', 'Only On The Web', 'Never Converts']);
    await expect.poll(() => status(app), { timeout: 5_000 }).toContain('Search complete');
    await expect.poll(() => app.page.getByTestId('store-headline').textContent()).toBe('Found books related to "dune". Take a look!');
    const sent = (await suite.service.requests()).filter((r) => r.path === '/api/stores/books');
    expect(sent[0]!.query.stores).toBe('open-library,gutenberg,store-three,store-four,store-five');

    await app.page.locator('[data-testid="store-result"][data-title="Only On The Web"]').click();
    await expect.poll(() => openedUrls(app)).toEqual(['https://store.fake.test/books/only-on-the-web']);
    expect(app.page.url()).toContain(FIND);
    // The choice stays off the page's next visits.
    expect(await app.page.evaluate(() => localStorage.getItem('userLocalCache.acc-store') ?? localStorage.getItem('defaultLocalCache'))).toContain('quillo-no-disclaimer');
    expect(app.errors).toEqual([]);
  });

  test('store covers load only from the service storage, through the page: a plain http one and an outside one show the title, unasked', async () => {
    const app = await open();
    const asked = recordOutsideRequests(app.page);
    await ready(app);
    await search(app, 'dune');
    await expect.poll(() => status(app), { timeout: 10_000 }).toContain('Search complete');
    const cover = (title: string) => app.page.locator(`[data-testid="store-result"][data-title="${title}"] [data-testid="store-cover"]`);
    await expect.poll(() => cover('Handlers Everywhere').locator('img').getAttribute('src'), { timeout: 10_000 }).toMatch(/^blob:/);
    for (const title of ['Only On The Web', 'Never Converts']) {
      expect(await cover(title).locator('img').count()).toBe(0);
      expect(await cover(title).textContent()).toBe(title);
    }
    expect(asked).toEqual([]);
  });

  test('the store settings save the chosen stores and a size kept within 1..100; a search asks only those', async () => {
    const app = await open();
    await ready(app);
    await app.page.getByTestId('store-settings-open').click();
    const panel = app.page.getByTestId('store-settings');
    await panel.getByText('Shelf Four').click();
    await panel.getByText('Shelf Five').click();
    await expect.poll(() => panel.getByTestId('store-settings-all').textContent()).toBe('3 libraries selected');
    await panel.getByTestId('store-settings-size').fill('250');
    await panel.getByTestId('store-settings-save').click();
    await expect.poll(async () => (await suite.service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/stores').map((r) => JSON.parse(r.body))).toEqual([
      { stores: ['open-library', 'gutenberg', 'store-three'], size: 100 },
    ]);
    await search(app, 'dune');
    await expect.poll(() => status(app)).toContain('Searching 3/3 libraries...');
    // an earlier test's page may still be searching: look for this page's request
    const sent = (await suite.service.requests()).filter((r) => r.path === '/api/stores/books' && r.query.query === 'dune');
    expect(sent.map((r) => r.query)).toContainEqual(expect.objectContaining({ stores: 'open-library,gutenberg,store-three', size: '100' }));
    // log lines reach the shell in batches: wait for them
    await expect.poll(async () => (await app.logEvents()).map((e) => e.event)).toEqual(expect.arrayContaining(['search.stores.save_started', 'search.stores.save_succeeded']));
  });

  test('a second search closes the first stream before it opens its own', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'slow one');
    await expect.poll(() => titles(app)).toEqual(['Handlers Everywhere']);
    expect((await openStreams()).some((s) => s.includes('query=slow'))).toBe(true);
    await search(app, 'dune');
    await expect.poll(() => status(app)).toContain('Search complete');
    expect((await openStreams()).filter((s) => s.includes('slow'))).toEqual([]);
    expect(await titles(app)).toEqual(['Handlers Everywhere', 'Only On The Web', 'Never Converts']);
  });

  test('a store book reads: its description shows only text, and once converted the reader opens it', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'dune');
    await app.page.locator('[data-testid="store-result"][data-title="Handlers Everywhere"]').click();
    await app.page.getByTestId('route-libraryDetail').waitFor();
    const description = app.page.getByTestId('store-description');
    expect(await description.textContent()).toBe('Plain bold text');
    expect(await description.evaluate((el) => el.querySelectorAll('img, script, b, [onclick]').length)).toBe(0);
    await app.page.getByTestId('store-detail-facts').waitFor();

    await app.page.getByTestId('store-detail-read').click();
    await expect.poll(() => app.page.url(), { timeout: 15_000 }).toContain('/reader?ids=store-book-1');
    const added = (await suite.service.requests()).find((r) => r.method === 'POST' && r.path === '/api/bookshelves/books');
    expect(JSON.parse(added!.body)).toEqual({ source: 3, s3Id: ['s3-ready'] });
    expect(await app.page.evaluate(() => (window as { __storeHandler?: unknown }).__storeHandler)).toBeUndefined();
  });

  test('a book whose conversion fails warns and does not open', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'dune');
    await app.page.locator('[data-testid="store-result"][data-title="Never Converts"]').click();
    await app.page.getByTestId('store-detail-read').click();
    await expect.poll(() => app.page.getByTestId('store-detail-read').textContent()).toBe('Downloading...');
    await app.page.getByText('Failed to download: Never Converts').waitFor({ timeout: 15_000 });
    expect(app.page.url()).toContain('/library/libraryDetail');
    await expect.poll(() => app.page.getByTestId('store-detail-read').textContent()).toBe('Start Reading');
  });

  test('a recommendation matched by containment shows "Start Reading"; one held by no store is bought outside', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'recommend me time travel');
    await expect.poll(() => titles(app)).toEqual(['The Time Machine', 'Nowhere Found']);
    expect(await app.page.getByTestId('store-headline').textContent()).toBe('Stories of travel in time');
    await app.page.getByTestId('store-suggestions').getByText('time travel classics').waitFor();

    await app.page.locator('[data-testid="store-result"][data-title="The Time Machine"]').click();
    await expect.poll(() => app.page.getByTestId('store-detail-read').textContent()).toBe('Start Reading');
    expect(await app.page.getByTestId('store-detail-title').textContent()).toBe('The Time Machine');
    await app.page.getByTestId('store-detail-editions').getByText('More Versions').waitFor();

    await app.page.getByTestId('store-detail-back').click();
    await app.page.locator('[data-testid="store-result"][data-title="Nowhere Found"]').click();
    await app.page.getByTestId('store-detail-buy').click();
    await app.page.getByText('This book is not in your library.', { exact: false }).waitFor();
    await expect.poll(() => openedUrls(app)).toEqual(['https://store.fake.test/search?q=Nowhere%20Found%20Nobody%20Known']);
  });

  test('malformed stream data ends the search with its error and "Retry"', async () => {
    const app = await open();
    await ready(app);
    await search(app, 'malformed');
    await expect.poll(() => status(app)).toContain('Search encountered an error');
    // The fake holds that stream open: the page has closed it.
    await expect.poll(() => openStreams()).toEqual([]);
    await app.page.getByTestId('store-search-retry').click();
    await expect.poll(() => status(app)).toContain('Search encountered an error');
    expect((await suite.service.requests()).filter((r) => r.path === '/api/stores/books/recommendations')).toHaveLength(2);
  });

  test('signed out, both pages land on the shelf; the detail page drops its item', async () => {
    const app = await suite.start(FIND);
    await expect.poll(() => new URL(app.page.url()).pathname, { timeout: 20_000 }).toBe('/library');
    await app.page.evaluate(() => sessionStorage.setItem('quillo-search-detail', JSON.stringify({ title: 'x', author: 'y' })));
    await app.page.goto(`${app.origin}/library/libraryDetail`);
    await expect.poll(() => new URL(app.page.url()).pathname, { timeout: 20_000 }).toBe('/library');
    expect(await app.page.evaluate(() => sessionStorage.getItem('quillo-search-detail'))).toBeNull();
    expect((await suite.service.requests()).filter((r) => r.path.startsWith('/api/stores'))).toEqual([]);
  });
});
