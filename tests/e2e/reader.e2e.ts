// The reader route in Chromium with web security on, the fake shell and the
// fake service: opening, turning pages, saving and restoring the position.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { goTo, openReader, readerShown } from './support/reader-session.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-paged' };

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
    return app;
  }

  test('two keys joined by "+" open only the first; keys turn its pages', async () => {
    const app = await readerWithBook(`ids=${hash}+unknown-second`);
    expect(await app.page.locator('vox-view').count()).toBe(1);
    const first = await shownParagraph(app);
    await app.page.keyboard.press('ArrowRight');
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).not.toBe(first);
    // a press during the turn's own settling is dropped; at the first page more presses stay there
    await expect
      .poll(async () => {
        await app.page.keyboard.press('ArrowLeft');
        return shownParagraph(app);
      }, { timeout: 10_000 })
      .toBe(first);
  });

  test('the wheel and the page-turn zones turn pages', async () => {
    const app = await readerWithBook();
    const first = await shownParagraph(app);
    const box = (await app.page.getByTestId('reader-viewer').boundingBox())!;
    await app.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // a turn asked for while the last one settles is dropped, so each poll asks again
    await expect
      .poll(async () => {
        await app.page.mouse.wheel(0, 200);
        return shownParagraph(app);
      }, { timeout: 10_000 })
      .not.toBe(first);
    const second = await shownParagraph(app);
    await expect
      .poll(async () => {
        await app.page.getByTestId('page-zone-right').click();
        return shownParagraph(app);
      }, { timeout: 10_000 })
      .not.toBe(second);
  });

  test('two quick turns make one save, and the position comes back after a reload', async () => {
    const app = await readerWithBook();
    await app.page.evaluate(() => {
      const w = window as unknown as { configPuts: number };
      w.configPuts = 0;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value: unknown, key?: IDBValidKey) {
        if (this.name === 'settings' && String((value as { id?: unknown })?.id).startsWith('config:')) w.configPuts += 1;
        return put.call(this, value, key);
      };
    });
    await app.page.keyboard.press('ArrowRight');
    await app.page.keyboard.press('ArrowRight');
    await expect.poll(() => app.page.evaluate(() => (window as unknown as { configPuts: number }).configPuts), { timeout: 10_000 }).toBe(1);
    const turned = await shownParagraph(app);
    // nothing more arrives once the position has settled
    await app.page.waitForTimeout(1500);
    expect(await app.page.evaluate(() => (window as unknown as { configPuts: number }).configPuts)).toBe(1);

    await app.page.reload();
    await readerShown(app);
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).toBe(turned);
  });

  test('after a reload on the reader, More offers Share, and deleting a shared book warns of its link', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { ...stored, bookId: 'shared-paged' }, book);
    await openReader(app, `ids=${hash}`);
    await app.page.reload();
    await readerShown(app);
    const more = async () => {
      await app.page.getByTestId('reader-header-band').hover();
      await app.page.getByRole('button', { name: 'More' }).click();
      return app.page.getByRole('menuitem');
    };
    await expect.poll(async () => (await more()).allTextContents()).toEqual(['Translate', 'Share', 'Delete']);

    await app.page.getByRole('menuitem', { name: 'Share' }).click();
    await app.page.getByTestId('share-agree').click();
    await expect
      .poll(async () => (await suite.service.requests()).filter((r) => r.path === '/api/sensitive/check').map((r) => JSON.parse(r.body)), { timeout: 10_000 })
      .toEqual([[{ bookId: 'shared-paged', title: 'Paged Book' }]]);
    await app.page.keyboard.press('Escape');
    await expect.poll(() => app.page.getByRole('dialog').count(), { timeout: 10_000 }).toBe(0);

    await (await more()).filter({ hasText: 'Delete' }).click();
    await app.page.getByRole('dialog').filter({ hasText: 'This action cannot be undone!' }).getByRole('button', { name: 'OK' }).click();
    await app.page.getByText('Delete selected files? Shared link for this file will expire.').waitFor({ timeout: 10_000 });
  });

  test('search results keep their chapters; the options narrow them and stay with the book', async () => {
    const app = await readerWithBook();
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).click();
    const panel = app.page.getByTestId('side-panel');
    await panel.getByRole('tab', { name: 'Search' }).click();
    const labels = () => panel.getByTestId('search-result-label').allTextContents();
    const hits = () => panel.getByTestId('search-results').locator('mark').count();
    await panel.getByPlaceholder('Search in this book').fill('paragraph 39:');
    await expect.poll(labels, { timeout: 15_000 }).toEqual(['Chapter 1', 'Chapter 2', 'Chapter 3']);

    await panel.getByRole('checkbox', { name: 'Match case' }).check();
    await expect.poll(hits, { timeout: 15_000 }).toBe(3);
    await panel.getByPlaceholder('Search in this book').fill('Paragraph 39:');
    await expect.poll(hits, { timeout: 15_000 }).toBe(0);
    await panel.getByRole('checkbox', { name: 'Match case' }).uncheck();
    await panel.getByRole('checkbox', { name: 'This chapter only' }).check();
    // the chapter shown is the first: one hit, no chapter groups
    await expect.poll(hits, { timeout: 15_000 }).toBe(1);
    expect(await labels()).toEqual([]);
    await expect
      .poll(
        () =>
          app.page.evaluate(
            () =>
              new Promise((resolve) => {
                const open = indexedDB.open('AppFileSystem');
                open.onsuccess = () => {
                  const all = open.result.transaction('settings').objectStore('settings').getAll();
                  all.onsuccess = () => resolve(all.result.find((r: { id: string }) => r.id.startsWith('config:'))?.value?.searchConfig);
                };
              }),
          ),
        { timeout: 10_000 },
      )
      .toEqual({ scope: 'section', matchCase: false, matchWholeWords: false, matchDiacritics: false });
  });

  test('a note reference shows its note in the popup', async () => {
    const app = await readerWithBook();
    await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 10_000 }).toBe(true);
    const content = app.page.frames().find((f) => f.url().startsWith('blob:'))!;
    await content.click('#ref1');
    const popup = app.page.getByTestId('footnote-popup');
    await popup.getByTestId('footnote-view').waitFor({ timeout: 10_000 });
    // the note itself, not its text: its elements, under the book policy, shown (not hidden as an aside)
    const note = async () => {
      for (const frame of app.page.frames()) {
        const shown = await frame
          .evaluate(() => {
            // the note's own document holds the note alone (the chapter's hides it)
            const aside = document.body?.firstElementChild;
            if (aside?.id !== 'fn1' || document.body.childElementCount !== 1) return null;
            const policy = document.head.firstElementChild;
            return {
              paragraph: aside.querySelector(':scope > p')?.textContent,
              visible: aside.getClientRects().length > 0,
              policy: policy?.getAttribute('http-equiv') === 'Content-Security-Policy' && /script-src 'none'/.test(policy.getAttribute('content') ?? ''),
              scripts: document.scripts.length,
            };
          })
          .catch(() => null);
        if (shown) return shown;
      }
      return null;
    };
    await expect.poll(note, { timeout: 10_000 }).toEqual({ paragraph: 'The note says hello.', visible: true, policy: true, scripts: 0 });
  });

  test('the contents list the chapters and go to one; a drawer closes on a mask press', async () => {
    const app = await readerWithBook();
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    // the panel may lie over the book for its first frame; then the book makes room beside it
    const panel = app.page.getByTestId('side-panel');
    const content = app.page.getByTestId('reader-content');
    await expect
      .poll(async () => {
        const [side, book] = [(await panel.boundingBox())!, (await content.boundingBox())!];
        return Math.round(book.x - (side.x + side.width));
      }, { timeout: 10_000 })
      .toBe(0);
    const toc = app.page.getByTestId('toc');
    await toc.getByText('Chapter 3').click();
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).toMatch(/^epubcfi\(\/6\/6!/);
    expect(await toc.locator('[aria-current="true"]').textContent()).toBe('Chapter 3');

    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Fonts & Layout' }).click();
    await app.page.getByTestId('drawer-settings').waitFor();
    await app.page.getByTestId('drawer-mask').dispatchEvent('mousedown');
    await app.page.getByTestId('drawer-settings').waitFor({ state: 'detached' });
  });

  test('a contents entry focused from the keyboard has its section made ready, and Enter shows that frame', async () => {
    const app = await readerWithBook();
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    const entry = app.page.getByTestId('toc').getByRole('treeitem', { name: 'Chapter 3' });
    await entry.focus();
    // the frame made ready beside the shown one, marked to be known again
    const marked = () =>
      app.page.evaluate(() => {
        const renderer = (document.querySelector('vox-view') as HTMLElement & { renderer: HTMLElement }).renderer;
        const frame = [...renderer.shadowRoot!.querySelectorAll<HTMLIFrameElement>('.ahead iframe')].find((f) =>
          f.contentDocument?.querySelector('h1')?.textContent?.includes('Chapter 3'),
        );
        if (frame) (frame.contentWindow as unknown as { marked: boolean }).marked = true;
        return !!frame;
      });
    await expect.poll(marked, { timeout: 10_000 }).toBe(true);
    await app.page.keyboard.press('Enter');
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).toMatch(/^epubcfi\(\/6\/6!/);
    const shown = await app.page.evaluate(() => {
      const renderer = (document.querySelector('vox-view') as HTMLElement & { renderer: { getContents(): { doc: Document }[] } }).renderer;
      return renderer.getContents().map((c) => (c.doc.defaultView as unknown as { marked?: boolean }).marked ?? false);
    });
    expect(shown).toEqual([true]);
  });

  test('an unknown key shows the error screen with "Retry" and "Back to Shelf"', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await goTo(app, '/reader?ids=no-such-book');
    const error = app.page.getByTestId('reader-error');
    await error.waitFor({ timeout: 20_000 });
    await expect.poll(() => error.textContent()).toContain('This book is corrupted and cannot be opened.');
    await error.getByRole('button', { name: 'Retry' }).waitFor();
    await error.getByRole('button', { name: 'Back to Shelf' }).click();
    await app.page.getByTestId('route-library').waitFor();
    expect(new URL(app.page.url()).pathname).toBe('/library');
  });

  test('back to the shelf after a jump opens nothing on the way out, and a cover opens the book at once', async () => {
    const app = await readerWithBook();
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    await app.page.getByTestId('toc').getByText('Chapter 2').click();
    await expect.poll(() => shownParagraph(app), { timeout: 10_000 }).toMatch(/^epubcfi\(\/6\/4!/);
    // any error screen shown while the page goes, however briefly
    await app.page.evaluate(() => {
      const w = window as unknown as { errorSeen: boolean };
      w.errorSeen = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="reader-error"]')) w.errorSeen = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Back to Shelf' }).click();
    await app.page.locator('[data-testid="route-library"][data-shelf-loaded="true"]').waitFor();
    // the shelf's second commit: the first was the app's start
    await expect
      .poll(async () => (await app.logEvents()).filter((e) => e.event === 'app.route.committed' && e.metadata.route === '/library').length, { timeout: 10_000 })
      .toBe(2);
    const starts = (await app.logEvents()).filter((e) => e.event === 'reader.bootstrap.started').map((e) => e.metadata.bookKey);
    expect(starts).toEqual([hash]);
    expect(await app.page.evaluate(() => (window as unknown as { errorSeen: boolean }).errorSeen)).toBe(false);

    await app.page.locator('[data-testid="shelf-book"][data-title="Paged Book"]').click();
    await readerShown(app);
    expect(await app.page.getByTestId('reader-error').count()).toBe(0);
    expect(await app.page.evaluate(() => (window as unknown as { errorSeen: boolean }).errorSeen)).toBe(false);
  });
});
