// Converting a PDF and switching between it and its EPUB, in Chromium with
// the fake shell and the fake service's scripted conversion status.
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

describe('PDF conversion and the format switch', () => {
  const suite = useAppSuite({ fakeService: true });

  test('a converting PDF shows its progress, then "PDF conversion complete"; View Now opens the hidden EPUB found by sourceBookId, and View PDF Version returns', async () => {
    const pdf = await fixtureBytes('text.pdf');
    const epub = pagedBook();
    const pdfBook: Stored = { hash: md5(pdf), title: 'Quiet Harbour', format: 'PDF', bookId: 'pdf-1' };
    const epubBook: Stored = { hash: md5(epub), title: 'Quiet Harbour', format: 'EPUB', bookId: 'pdf-1', sourceBookId: 'pdf-1', deletedAt: 1 };
    const statusPath = '/api/bookshelves/books/toepub/pdf-1';
    await suite.service.setScenario({
      rules: [
        // The service still holds the guest's file: nothing is uploaded first.
        { method: 'GET', path: '/api/bookshelves/books/brief', status: 200, body: { code: 0, data: [{ bookId: 'pdf-1', deletedFile: false }] } },
        { method: 'GET', path: statusPath, times: 1, status: 200, body: { code: 0, data: { epubStatus: 0 } } },
        { method: 'GET', path: statusPath, times: 1, status: 200, body: { code: 0, data: { epubStatus: 1, status: 'parsing_pdf', current: 45, total: 90, updatedAt: 10 } } },
        { method: 'GET', path: statusPath, status: 200, body: { code: 0, data: { epubStatus: 2, updatedAt: 20 } } },
      ],
    });
    const app = await suite.start('/library', { storage: { defaultLocalCache: JSON.stringify({ 'pdf2epub-tip': true }) } });
    await app.page.getByTestId('route-library').waitFor();
    await storeBooks(app, [
      { value: pdfBook, bytes: pdf },
      { value: epubBook, bytes: epub },
    ]);
    await open(app, `/reader?ids=${pdfBook.bookId}`);
    const button = app.page.getByTestId('conversion-button');
    await button.waitFor({ state: 'attached', timeout: 20_000 });
    expect(await button.getAttribute('aria-label')).toBe('Convert to Text');
    // The header slides away over a PDF; the button is clicked where it is.
    await button.dispatchEvent('click');

    await app.page.getByTestId('conversion-progress').waitFor({ state: 'attached', timeout: 10_000 });
    await expect.poll(() => app.page.getByTestId('conversion-progress').getAttribute('aria-label'), { timeout: 10_000 }).toBe('Parsing PDF... (45/90 pages)');
    const dialog = app.page.getByRole('dialog');
    await dialog.locator('.folivox-modal-confirm-title', { hasText: 'PDF conversion complete' }).waitFor({ timeout: 15_000 });
    await dialog.getByRole('button', { name: 'View Now' }).click();

    await expect.poll(() => ids(app), { timeout: 15_000 }).toBe(epubBook.hash);
    expect(new URL(app.page.url()).searchParams.get('forceReload')).toBe('true');
    const back = app.page.getByRole('button', { name: 'View PDF Version' });
    await back.waitFor({ state: 'attached', timeout: 20_000 });
    await back.dispatchEvent('click');
    await expect.poll(() => ids(app), { timeout: 15_000 }).toBe('pdf-1');
    expect(app.page.context().pages()).toHaveLength(1);

    // The PDF now knows its EPUB: the button views it again. Both clicks are logged.
    const viewText = app.page.getByRole('button', { name: 'View Text Version' });
    await viewText.waitFor({ state: 'attached', timeout: 20_000 });
    await viewText.dispatchEvent('click');
    await expect.poll(() => ids(app), { timeout: 15_000 }).toBe(epubBook.hash);
    await expect
      .poll(async () => (await app.logEvents()).map((e) => e.event).filter((e) => e.startsWith('click_reader_headerBar_view')), { timeout: 10_000 })
      .toEqual(['click_reader_headerBar_viewPdf', 'click_reader_headerBar_viewText']);
  });

});
