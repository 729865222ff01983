// Re-typesetting a text book and switching between it and its EPUB, in
// Chromium with the fake shell and the fake service's scripted status.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { md5, pagedBook } from './reader/books.ts';

interface Stored {
  hash: string;
  title: string;
  format: string;
  bookId?: string;
  sourceBookId?: string;
  deletedAt?: number;
  epubBookId?: string;
  sourceFileType?: string;
}

/** Puts books and their files into the guest database, with the ids the book service gives them. */
async function storeBooks(app: AppPage, books: { value: Stored; bytes: Uint8Array; text?: Uint8Array }[]): Promise<void> {
  await app.page.waitForFunction(async () => (await indexedDB.databases()).some((d) => d.name === 'AppFileSystem'), null, { timeout: 15_000 });
  await app.page.evaluate(
    (items) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open('AppFileSystem');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction(['books', 'files'], 'readwrite');
          for (const { value, base64, text } of items) {
            const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            const id = value.sourceBookId ? `derived:${value.sourceBookId}:${value.hash}` : `book:${value.bookId || value.hash}`;
            tx.objectStore('books').put({ id, value: { ...value, createdAt: 1 }, dirty: {}, deleted: false });
            tx.objectStore('files').put({ path: `Quillo/Books/${value.hash}/${value.title}.${value.format.toLowerCase()}`, content: new Blob([bytes]) });
            if (text) tx.objectStore('files').put({ path: `Quillo/Books/${value.hash}/${value.title}.txt`, content: new Blob([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))]) });
          }
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    books.map(({ value, bytes, text }) => ({ value, base64: Buffer.from(bytes).toString('base64'), text: text && Buffer.from(text).toString('base64') })),
  );
}

const open = (app: AppPage, href: string) =>
  app.page.evaluate((to) => {
    history.pushState(null, '', to);
    dispatchEvent(new PopStateEvent('popstate'));
  }, href);

const ids = (app: AppPage) => new URL(app.page.url()).searchParams.get('ids');

describe('re-typesetting a text book', () => {
  const suite = useAppSuite({ fakeService: true });

  test('the tip, the start confirmation, "AI Typesetting Complete", View Now opens the hidden EPUB, and the way back asks first', async () => {
    const text = new TextEncoder().encode(`Chapter One\n\n${'A quiet line of plain text. '.repeat(80)}\n\nChapter Two\n\n${'More plain text. '.repeat(80)}\n`);
    // An imported text book reads as an EPUB made from it, its text kept beside.
    const shown = pagedBook();
    const epub = await fixtureBytes('epub3.epub');
    const txtBook: Stored = { hash: md5(text), title: 'Plain Notes', format: 'EPUB', sourceFileType: 'txt', bookId: 'txt-1' };
    const epubBook: Stored = { hash: md5(epub), title: 'Plain Notes', format: 'EPUB', bookId: 'txt-1', sourceBookId: 'txt-1', deletedAt: 1 };
    const statusPath = '/api/bookshelves/books/toepub/txt-1';
    await suite.service.setScenario({
      rules: [
        { method: 'GET', path: '/api/bookshelves/books/brief', status: 200, body: { code: 0, data: [{ bookId: 'txt-1', deletedFile: false }] } },
        { method: 'GET', path: statusPath, times: 1, status: 200, body: { code: 0, data: { epubStatus: 0 } } },
        { method: 'GET', path: statusPath, times: 1, status: 200, body: { code: 0, data: { epubStatus: 1 } } },
        { method: 'GET', path: statusPath, status: 200, body: { code: 0, data: { epubStatus: 2 } } },
      ],
    });
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBooks(app, [
      { value: txtBook, bytes: shown, text },
      { value: epubBook, bytes: epub },
    ]);
    await open(app, `/reader?ids=${txtBook.bookId}`);
    const tip = app.page.getByTestId('retypeset-tip');
    await tip.waitFor({ state: 'attached', timeout: 20_000 });
    // The tip's sparkle is drawn, not a glyph that the web view's fonts may lack.
    expect(await tip.evaluate((node) => node.firstElementChild?.getAttribute('data-icon'))).toBe('sparkle');
    // A page turn hides the header at once, but not while the tip shows.
    const headerHidden = () => app.page.getByTestId('reader-header').evaluate((node) => node.parentElement!.classList.contains('opacity-0'));
    const shownCfi = () => app.page.evaluate(() => (document.querySelector('vox-view') as { lastLocation?: { cfi?: string } } | null)?.lastLocation?.cfi);
    const turn = async () => {
      const before = await shownCfi();
      await expect
        .poll(async () => {
          await app.page.keyboard.press('ArrowRight');
          return shownCfi();
        }, { timeout: 10_000 })
        .not.toBe(before);
    };
    await turn();
    expect(await headerHidden()).toBe(false);
    await tip.getByRole('button', { name: 'Got it' }).dispatchEvent('click');
    await tip.waitFor({ state: 'detached' });
    await turn();
    await expect.poll(headerHidden, { timeout: 10_000 }).toBe(true);
    const button = app.page.getByTestId('retypeset-button');
    expect(await button.getAttribute('aria-label')).toBe('AI Layout Optimization');
    await button.dispatchEvent('click');

    const dialog = app.page.getByRole('dialog');
    await dialog.locator('.folivox-modal-confirm-title', { hasText: 'Start AI Optimization' }).waitFor({ timeout: 10_000 });
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await dialog.locator('.folivox-modal-confirm-title', { hasText: 'AI Typesetting Complete' }).waitFor({ timeout: 20_000 });
    await dialog.getByRole('button', { name: 'View Now' }).click();
    await expect.poll(() => ids(app), { timeout: 15_000 }).toBe(epubBook.hash);

    const back = app.page.getByRole('button', { name: 'View Original Version' });
    await back.waitFor({ state: 'attached', timeout: 20_000 });
    await back.dispatchEvent('click');
    await app.page.locator('.folivox-modal-confirm-title', { hasText: 'Switch to original file?' }).waitFor({ timeout: 10_000 });
    await app.page.getByRole('button', { name: 'Switch anyway' }).click();
    await expect.poll(() => ids(app), { timeout: 15_000 }).toBe(txtBook.hash);
    expect(app.page.context().pages()).toHaveLength(1);
  });
});
