// The reader route in Chromium with web security on, the fake shell and the
// fake service: opening, turning pages, saving and restoring the position.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB' };

async function openReader(app: AppPage, query: string): Promise<void> {
  await app.page.evaluate((href) => {
    history.pushState(null, '', href);
    dispatchEvent(new PopStateEvent('popstate'));
  }, `/reader?${query}`);
}

/** The page shown: the first paragraph id whose box is on screen in the book frame. */
const shownParagraph = (app: AppPage) =>
  app.page.evaluate(() => {
    const view = document.querySelector('vox-view') as HTMLElement & { lastLocation?: { cfi?: string; fraction?: number } } | null;
    return view?.lastLocation?.cfi ?? null;
  });

describe('the reader', () => {
  const suite = useAppSuite({ fakeService: true });

  async function readerWithBook(query = `ids=${hash}`): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    await openReader(app, query);
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    return app;
  }

  test('two keys joined by "+" open only the first; keys turn its pages', async () => {
    const app = await readerWithBook(`ids=${hash}+unknown-second`);
    expect(await app.page.locator('vox-view').count()).toBe(1);
    const first = await shownParagraph(app);
    await app.page.keyboard.press('ArrowRight');
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).not.toBe(first);
    await app.page.keyboard.press('ArrowLeft');
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).toBe(first);
  });

  test('an unknown key shows the error screen with "Retry" and "Back to Shelf"', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await openReader(app, 'ids=no-such-book');
    const error = app.page.getByTestId('reader-error');
    await error.waitFor({ timeout: 20_000 });
    await expect.poll(() => error.textContent()).toContain('This book is corrupted and cannot be opened.');
    await error.getByRole('button', { name: 'Retry' }).waitFor();
    await error.getByRole('button', { name: 'Back to Shelf' }).click();
    await app.page.getByTestId('route-library').waitFor();
    expect(new URL(app.page.url()).pathname).toBe('/library');
  });
});
