// The reader in Chromium with web security on, the fake shell and the fake
// service: touch and double clicks, saving while offline, a locked PDF and a
// pinned drawer.
import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { goTo, openReader, readStore, shownCfi, signIn } from './support/reader-session.ts';
import { md5, pagedBook, storeBook, type StoredBook } from './reader/books.ts';

const book = pagedBook();
const stored = { hash: md5(book), title: 'Paged Book', format: 'EPUB', bookId: 'b-paged' };

const ACCOUNT = 'acc-1';

const bookFrame = async (app: AppPage) => {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 10_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
};

/** Stores read settings and global view settings as the settings service keeps them. */
const putSettings = (app: AppPage, read: Record<string, unknown>, view: Record<string, unknown> = {}) =>
  app.page.evaluate(
    ([readSettings, viewSettings]) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open('AppFileSystem');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction('settings', 'readwrite');
          const settings = tx.objectStore('settings');
          const get = settings.get('system');
          get.onsuccess = () => {
            type Entry = { id: string; value: Record<string, unknown>; dirty: object; deleted: boolean };
            const entry: Entry = (get.result as Entry | undefined) ?? { id: 'system', value: {}, dirty: {}, deleted: false };
            const old = (entry.value.globalReadSettings as Record<string, unknown> | undefined) ?? {};
            settings.put({ ...entry, value: { ...entry.value, globalReadSettings: { ...old, ...readSettings } } });
            for (const [key, value] of Object.entries(viewSettings)) settings.put({ id: key, value: { key, value, updatedAt: 1 }, dirty: {}, deleted: false });
          };
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [read, view] as const,
  );

describe('the reader: input, offline saving, locked books and drawers', () => {
  const suite = useAppSuite({ fakeService: true });

  async function readerWith(entry: StoredBook, bytes: Uint8Array, options: Parameters<typeof suite.start>[1] = {}): Promise<AppPage> {
    const app = await suite.start('/library', options);
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, entry, bytes);
    return app;
  }

  async function pagedReader(options: Parameters<typeof suite.start>[1] = {}): Promise<AppPage> {
    const app = await readerWith(stored, book, options);
    await openReader(app, `ids=${stored.hash}`);
    return app;
  }

  test('a swipe to the left turns to the next page', async () => {
    const app = await pagedReader({ context: { hasTouch: true } });
    const frame = await bookFrame(app);
    const first = await shownCfi(app);
    const swipe = () =>
      frame.evaluate(() => {
        const target = document.body;
        const width = innerWidth;
        const y = innerHeight / 2;
        const touch = (x: number) => new Touch({ identifier: 1, target, clientX: x, clientY: y, screenX: x, screenY: y });
        const fire = (type: string, x: number, touches: Touch[]) =>
          target.dispatchEvent(new TouchEvent(type, { bubbles: true, cancelable: true, touches, targetTouches: touches, changedTouches: [touch(x)] }));
        const from = width * 0.8;
        fire('touchstart', from, [touch(from)]);
        for (let step = 1; step <= 6; step++) fire('touchmove', from - step * width * 0.1, [touch(from - step * width * 0.1)]);
        fire('touchend', from - width * 0.6, []);
      });
    // a swipe while the last turn settles is dropped, so each poll swipes again
    await expect
      .poll(async () => {
        await swipe();
        return shownCfi(app);
      }, { timeout: 10_000 })
      .not.toBe(first);
  });

  test('a double click gives no single-click relay', async () => {
    const app = await pagedReader();
    const frame = await bookFrame(app);
    await app.page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { relays: string[] }).relays = seen;
      addEventListener('message', (e) => {
        const type = (e.data as { type?: unknown } | null)?.type;
        if (type === 'iframe-single-click' || type === 'iframe-double-click') seen.push(type);
      });
    });
    const relays = () => app.page.evaluate(() => (window as unknown as { relays: string[] }).relays.slice());
    await frame.dblclick('#c1p2');
    await expect.poll(relays, { timeout: 10_000 }).toContain('iframe-double-click');
    // a later single click's relay comes after any the double click could have made
    await frame.click('#c1p3');
    await expect.poll(relays, { timeout: 10_000 }).toEqual(['iframe-double-click', 'iframe-single-click']);
  });

  test('turns made offline are saved locally and uploaded once the network is back', async () => {
    // a guest's positions stay on this machine; an account's are uploaded
    await suite.service.seedSync({ books: [{ bookId: stored.bookId, title: stored.title, sourceFileMd5: stored.hash, sourceFileType: 'epub' }] });
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await signIn(app, suite.service.baseUrl, ACCOUNT);
    // the seeded book arrives through the account's sync; its file is put beside it
    await expect.poll(async () => (await readStore(app, ACCOUNT, 'books')).length, { timeout: 15_000 }).toBe(1);
    await storeBook(app, stored, book, ACCOUNT);
    await openReader(app, `ids=${stored.hash}`);
    const positions = async () =>
      ((await readStore(app, ACCOUNT, 'positions')) as { value?: { bookId?: string; fraction?: number } }[])
        .map((p) => p.value)
        .filter((p) => p?.bookId === stored.bookId);
    const uploads = async () =>
      (await suite.service.requests()).filter((r) => r.method === 'PUT' && r.path === '/api/reading/v2/records').map((r) => JSON.parse(r.body) as { bookId: string; progress: string });

    // the opening may already have sent the start; only what follows counts
    const before = (await uploads()).length;
    await app.page.context().setOffline(true);
    expect(await app.page.evaluate(() => navigator.onLine)).toBe(false);
    const first = await shownCfi(app);
    await expect
      .poll(async () => {
        await app.page.keyboard.press('ArrowRight');
        return shownCfi(app);
      }, { timeout: 10_000 })
      .not.toBe(first);
    // the debounced save lands in the profile's own store without the network
    await expect.poll(async () => (await positions())[0]?.fraction ?? 0, { timeout: 15_000 }).toBeGreaterThan(0);
    const saved = (await positions())[0]!.fraction!;
    expect((await uploads()).length).toBe(before);

    await app.page.context().setOffline(false);
    const sent = async () => (await uploads()).some((u) => u.bookId === stored.bookId && Math.abs(Number(u.progress) - saved) < 1e-9);
    await expect.poll(sent, { timeout: 30_000 }).toBe(true);
  });

  test('a wrong PDF password says so, and Cancel returns to the shelf', async () => {
    const pdf = await fixtureBytes('password.pdf');
    const entry = { hash: md5(pdf), title: 'Locked', format: 'PDF', bookId: 'b-locked' };
    const app = await readerWith(entry, pdf);
    await goTo(app, `/reader?ids=${entry.hash}`);
    const dialog = app.page.getByRole('dialog', { name: 'This PDF is password protected' });
    await dialog.waitFor({ timeout: 20_000 });
    await dialog.getByPlaceholder('Enter the PDF password').fill('not-the-password');
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await dialog.getByText('Incorrect password. Try again.').waitFor({ timeout: 20_000 });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await app.page.getByTestId('route-library').waitFor({ timeout: 20_000 });
    expect(new URL(app.page.url()).pathname).toBe('/library');
  });

  test('a pinned notes drawer narrows the content by its width and has no mask', async () => {
    const app = await readerWith(stored, book);
    await putSettings(app, { readerNotesDrawerPinned: true });
    await openReader(app, `ids=${stored.hash}`);
    const content = app.page.getByTestId('reader-content');
    const before = (await content.boundingBox())!.width;
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Highlights & Notes' }).click();
    await app.page.getByTestId('drawer-notes').waitFor();
    await expect.poll(async () => before - (await content.boundingBox())!.width, { timeout: 10_000 }).toBe(380);
    expect(await app.page.getByTestId('drawer-mask').count()).toBe(0);
  });

  test('a click on the progress bar goes to that share of the book', async () => {
    const app = await pagedReader();
    const bar = app.page.getByTestId('reader-progress-bar');
    const box = (await bar.boundingBox())!;
    // three chapters of equal length: 60 % lies in the second
    await app.page.mouse.click(box.x + box.width * 0.6, box.y + box.height / 2);
    await expect.poll(() => shownCfi(app), { timeout: 10_000 }).toMatch(/^epubcfi\(\/6\/4!/);
    await expect.poll(async () => Number(await bar.getAttribute('aria-valuenow')), { timeout: 10_000 }).toBeGreaterThan(40);
  });

  test("in scrolled flow, scrolling onto a section's bottom or top moves to the next or previous one", async () => {
    const app = await readerWith(stored, book);
    await putSettings(app, {}, { scrolled: true });
    await openReader(app, `ids=${stored.hash}`);
    expect(await shownCfi(app)).toMatch(/^epubcfi\(\/6\/2!/);
    /** Scrolls the section to `top` (or its bottom) and answers once the scroll has settled into a relocation. */
    const scrollTo = (top: number | 'bottom') =>
      app.page.evaluate(
        (to) =>
          new Promise<void>((settled) => {
            const view = document.querySelector('vox-view') as HTMLElement & { renderer: EventTarget & { scrollContainer: HTMLElement } };
            view.renderer.addEventListener('relocate', () => settled(), { once: true });
            const box = view.renderer.scrollContainer;
            box.scrollTop = to === 'bottom' ? box.scrollHeight : to;
          }),
        top,
      );
    await scrollTo('bottom');
    await expect.poll(() => shownCfi(app), { timeout: 15_000 }).toMatch(/^epubcfi\(\/6\/4!/);
    // away from where the section opened, then back in one jump (as the Home key does)
    await scrollTo(40);
    await scrollTo(0);
    await expect.poll(() => shownCfi(app), { timeout: 15_000 }).toMatch(/^epubcfi\(\/6\/2!/);
  });
});
