// The reader's keys and overlays in Chromium with the fake shell (a guest):
// Page Down and Page Up turn pages, Escape closes the topmost overlay, and
// the header bar never lies over the book's text.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { openReader } from './support/reader-session.ts';
import { md5, pagedBook, storeBook, type StoredBook } from './reader/books.ts';

const book = pagedBook();
const stored = { hash: md5(book), title: 'Paged Book', format: 'EPUB', bookId: 'b-paged' };

const bookFrame = async (app: AppPage): Promise<Frame> => {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 10_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
};

/** The renderer's page inside its section. */
const pageIndex = (app: AppPage) =>
  app.page.evaluate(() => (document.querySelector('vox-view') as { lastLocation?: { location?: { current?: number } } } | null)?.lastLocation?.location?.current ?? null);

describe('the reader: page keys, Escape and the header bar', () => {
  const suite = useAppSuite({ fakeService: true });

  async function reader(entry: StoredBook = stored, bytes: Uint8Array = book): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, entry, bytes);
    await openReader(app, `ids=${entry.hash}`);
    return app;
  }

  async function pdfReader(): Promise<AppPage> {
    const pdf = await fixtureBytes('text.pdf');
    return reader({ hash: md5(pdf), title: 'Text', format: 'PDF', bookId: 'b-text-pdf' }, pdf);
  }

  test('Page Down turns to the next page and Page Up back, from the app and from inside the book', async () => {
    const app = await reader();
    const frame = await bookFrame(app);
    const start = (await pageIndex(app))!;
    // a key that arrives while the last turn settles is dropped, so each poll presses again until the page moves
    const pressUntil = (press: () => Promise<void>, moved: (page: number | null) => boolean) =>
      expect
        .poll(
          async () => {
            if (!moved(await pageIndex(app))) await press();
            return moved(await pageIndex(app));
          },
          { timeout: 10_000 },
        )
        .toBe(true);
    await pressUntil(() => app.page.keyboard.press('PageDown'), (page) => page !== null && page > start);
    // at the book's first page a further Page Up stays there
    await pressUntil(() => app.page.keyboard.press('PageUp'), (page) => page === start);

    // with the focus in the book's frame the key travels as a relay
    await frame.focus('body');
    await pressUntil(() => frame.press('body', 'PageDown'), (page) => page !== null && page > start);
  });

  test('Escape closes the selection popup first, then the drawer, then the side panel', async () => {
    const app = await reader();
    const frame = await bookFrame(app);
    const header = app.page.getByTestId('reader-header-band');
    await header.hover();
    await app.page.getByRole('button', { name: 'Contents' }).click();
    await app.page.getByTestId('side-panel').waitFor();
    await app.page.getByRole('button', { name: 'Fonts & Layout' }).click();
    await app.page.getByTestId('drawer-settings').waitFor();
    // the drawer's mask would take the double click: a selection made in the book directly
    await frame.evaluate(() => {
      const word = document.querySelector('#c1p1')!.firstChild!;
      const range = document.createRange();
      range.setStart(word, 0);
      range.setEnd(word, 7);
      const selection = getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    });
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });

    await frame.press('body', 'Escape');
    await popup.waitFor({ state: 'detached' });
    expect(await frame.evaluate(() => getSelection()?.toString() ?? '')).toBe('');
    await expect.poll(() => app.page.getByTestId('drawer-settings').count()).toBe(1);
    expect(await app.page.getByTestId('side-panel').count()).toBe(1);

    await app.page.keyboard.press('Escape');
    await app.page.getByTestId('drawer-settings').waitFor({ state: 'detached' });
    expect(await app.page.getByTestId('side-panel').count()).toBe(1);

    await app.page.keyboard.press('Escape');
    await app.page.getByTestId('side-panel').waitFor({ state: 'detached' });
  });

  test('Escape in an open dialog closes the dialog alone', async () => {
    const app = await reader();
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).click();
    await app.page.getByTestId('side-panel').waitFor();
    await app.page.getByRole('button', { name: 'More' }).click();
    await app.page.getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = app.page.getByRole('dialog');
    await dialog.waitFor();
    await app.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await app.page.getByTestId('side-panel').count()).toBe(1);
  });

  // a PDF's pages start at the top of the view, and its text may start at the page's edge
  test.each([
    ['a paginated EPUB', 'epub'],
    ['a PDF', 'pdf'],
  ])('the shown header bar lies above the pages of %s', async (_, kind) => {
    const app = kind === 'epub' ? await reader() : await pdfReader();
    await app.page.setViewportSize({ width: 1920, height: 1080 });
    const header = app.page.getByTestId('reader-header');
    const bar = (await header.boundingBox())!;
    await app.page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await expect.poll(() => header.evaluate((el) => getComputedStyle(el.parentElement!).opacity)).toBe('1');
    const tops = async () => {
      const frames = app.page.frames().filter((f) => f.url().startsWith('blob:'));
      const boxes = await Promise.all(frames.map(async (f) => (await (await f.frameElement()).boundingBox())?.y ?? Infinity));
      return Math.min(...boxes);
    };
    await expect.poll(tops, { timeout: 10_000 }).toBeGreaterThanOrEqual(bar.y + bar.height);
  });
});
