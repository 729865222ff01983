// The reader's "Fonts & Layout" drawer in Chromium with web security on, the
// fake shell and the fake service: the test bundle's static and web-font
// hosts reach the fake through Chromium's host-resolver rules.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { pausedPageClock } from './support/page-clock.ts';
import { openReader, readerShown } from './support/reader-session.ts';
import { readFile } from 'node:fs/promises';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { fakeFontUrl } from '../../tools/fake-service/areas/fonts.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-paged' };
const FAMILY = 'DejaVu Sans Fake';

/** The computed font of the first paragraph in the document the view shows (its book iframe). */
const paragraphStyle = (app: AppPage) =>
  app.page.evaluate((family) => {
    const view = document.querySelector('vox-view') as (HTMLElement & { renderer?: { getContents?(): { doc: Document }[] } }) | null;
    const doc = view?.renderer?.getContents?.()[0]?.doc;
    const p = doc?.querySelector('p');
    if (!doc || !p || !doc.defaultView) return null;
    const style = doc.defaultView.getComputedStyle(p);
    return {
      family: style.fontFamily,
      size: doc.defaultView.getComputedStyle(doc.body).fontSize,
      loaded: doc.fonts.check(`16px "${family}"`),
      inFrame: !!doc.defaultView.frameElement,
    };
  }, FAMILY);

const storedFont = (app: AppPage) =>
  app.page.evaluate(
    (family) =>
      new Promise<{ status: string; progress: number; size: number } | null>((resolve) => {
        const request = indexedDB.open('QuilloFontStorage');
        request.onerror = () => resolve(null);
        request.onsuccess = () => {
          const db = request.result;
          if (!db.objectStoreNames.contains('fontFiles')) return resolve(null);
          const all = db.transaction('fontFiles').objectStore('fontFiles').index('family').getAll(family);
          all.onsuccess = () => {
            const record = all.result[0] as { status: string; progress: number; blob?: Blob } | undefined;
            db.close();
            resolve(record ? { status: record.status, progress: record.progress, size: record.blob?.size ?? 0 } : null);
          };
        };
      }),
    FAMILY,
  );

describe('the fonts and layout drawer', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function openDrawer(before?: (app: AppPage) => Promise<void>): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await before?.(app);
    await storeBook(app, stored, book);
    await openReader(app, `ids=${hash}`);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Fonts & Layout' }).click();
    await app.page.getByTestId('font-layout-panel').waitFor();
    return app;
  }

  test('a font picked in the drawer is stored "cached" at 100 and is the book frame\'s font', async () => {
    const app = await openDrawer();
    const select = app.page.getByTestId('font-family-select');
    await expect.poll(() => select.locator(`option[value="${FAMILY}"]`).count(), { timeout: 20_000 }).toBe(1);
    await select.selectOption(FAMILY);
    await expect.poll(() => storedFont(app), { timeout: 20_000 }).toMatchObject({ status: 'cached', progress: 100 });
    expect((await storedFont(app))!.size).toBeGreaterThan(100_000);
    await expect.poll(async () => (await paragraphStyle(app))?.family ?? '', { timeout: 20_000 }).toMatch(new RegExp(`^"${FAMILY}"`));
    await expect.poll(async () => (await paragraphStyle(app))?.loaded, { timeout: 20_000 }).toBe(true);
    // the book document got inline styles and blob: faces only (no address of another host)
    const remote = await app.page.evaluate(() => {
      const view = document.querySelector('vox-view') as (HTMLElement & { renderer?: { getContents?(): { doc: Document }[] } }) | null;
      const doc = view?.renderer?.getContents?.()[0]?.doc;
      const css = Array.from(doc?.querySelectorAll('style') ?? [], (s) => s.textContent ?? '').join('\n');
      return { links: doc?.querySelectorAll('link[href^="http"]').length ?? -1, remoteUrls: /url\("?https?:/.test(css), blobFaces: /@font-face[^}]*url\("blob:/.test(css) };
    });
    expect(remote).toEqual({ links: 0, remoteUrls: false, blobFaces: true });
    // saved 400 ms after the change; after a reload the stored font is the book's font again, without the drawer
    await expect
      .poll(
        () =>
          app.page.evaluate(
            () =>
              new Promise<string>((resolve) => {
                const request = indexedDB.open('AppFileSystem');
                request.onsuccess = () => {
                  const get = request.result.transaction('settings').objectStore('settings').get('serifFont');
                  get.onsuccess = () => {
                    request.result.close();
                    resolve(JSON.stringify(get.result ?? null));
                  };
                  get.onerror = () => resolve('');
                };
                request.onerror = () => resolve('');
              }),
          ),
        { timeout: 10_000 },
      )
      .toContain(FAMILY);
    await app.page.reload();
    await readerShown(app);
    await expect.poll(async () => (await paragraphStyle(app))?.family ?? '', { timeout: 20_000 }).toMatch(new RegExp(`^"${FAMILY}"`));
    await expect.poll(async () => (await paragraphStyle(app))?.loaded, { timeout: 20_000 }).toBe(true);
    // the static host and the web-font host were reached through the fake
    const paths = (await suite.service.requests()).map((r) => r.path);
    expect(paths).toContain('/api/configs/font');
    expect(paths).toContain('/static/file/static/font/en/DejaVuSans.ttf');
    // the web-font sheet's face of the family shown at first (Bitter) came as a blob: face; its static-host rule was dropped
    expect(paths).toContain('/css/web-fonts.css');
    expect(paths).toContain('/faces/DejaVuSerif.ttf');
    expect(paths.some((p) => p.startsWith('/static/file/static/font/zh-CN/'))).toBe(false);
  });

  test('a font that fails to download keeps the font shown before', async () => {
    const app = await openDrawer();
    const select = app.page.getByTestId('font-family-select');
    await expect.poll(() => select.locator('option[value="Missing Face"]').count(), { timeout: 20_000 }).toBe(1);
    const before = (await paragraphStyle(app))?.family;
    await select.selectOption('Missing Face');
    await expect.poll(() => app.page.getByText('Could not download “Missing Face”. Check your connection and try again.').count(), { timeout: 20_000 }).toBeGreaterThan(0);
    expect((await paragraphStyle(app))?.family).toBe(before);
    expect(await select.inputValue()).not.toBe('Missing Face');
  });

  test('a font kept in the old Cache Storage copy moves into the font store without a download, and the old cache goes', async () => {
    const face = await readFile('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf');
    const app = await openDrawer((app) =>
      app.page.evaluate(
        async ([url, base64]) => {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          await (await caches.open('quillo-fonts-v1')).put(url, new Response(new Blob([bytes], { type: 'font/ttf' })));
        },
        [fakeFontUrl(), face.toString('base64')] as const,
      ),
    );
    await expect.poll(() => storedFont(app), { timeout: 20_000 }).toEqual({ status: 'cached', progress: 100, size: face.length });
    await expect.poll(() => app.page.evaluate(() => caches.has('quillo-fonts-v1')), { timeout: 10_000 }).toBe(false);
    expect((await suite.service.requests()).map((r) => r.path)).not.toContain('/static/file/static/font/en/DejaVuSans.ttf');
    // picked now, it is the book's font at once from the store
    await app.page.getByTestId('font-family-select').selectOption(FAMILY);
    await expect.poll(async () => (await paragraphStyle(app))?.family ?? '', { timeout: 20_000 }).toMatch(new RegExp(`^"${FAMILY}"`));
    expect((await suite.service.requests()).map((r) => r.path)).not.toContain('/static/file/static/font/en/DejaVuSans.ttf');
  });

  test("a PDF's developer switches show after 20 title clicks and reach the book's box selection", async () => {
    const pdf = await fixtureBytes('text.pdf');
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash: md5(pdf), title: 'Text PDF', format: 'PDF', bookId: 'b-pdf' }, pdf);
    await openReader(app, `ids=${md5(pdf)}`);
    // the PDF's view lies over the header's hover band, so the button is pressed without the pointer
    await app.page.getByRole('button', { name: 'Fonts & Layout' }).dispatchEvent('click');
    await app.page.getByTestId('font-layout-panel').waitFor();
    await app.page.evaluate(() => {
      const book = (document.querySelector('vox-view') as unknown as { book: { setPdfBoxSelectionSettings(p: unknown): void; boxCalls?: unknown[] } }).book;
      const set = book.setPdfBoxSelectionSettings.bind(book);
      book.boxCalls = [];
      book.setPdfBoxSelectionSettings = (partial) => {
        book.boxCalls!.push(partial);
        set(partial);
      };
    });
    const switches = app.page.getByTestId('pdf-developer-switches');
    const title = app.page.getByTestId('font-layout-title');
    for (let i = 0; i < 19; i++) await title.click();
    expect(await switches.count()).toBe(0);
    await title.click();
    await switches.waitFor();
    // "Punctuation boxes" is shown inverted: checked means punctuation is not skipped
    await switches.getByText('Character boxes').click();
    await switches.getByText('Punctuation boxes').click();
    const calls = () => app.page.evaluate(() => (document.querySelector('vox-view') as unknown as { book: { boxCalls: unknown[] } }).book.boxCalls);
    await expect.poll(calls).toEqual([{ characterBoxEnabled: true }, { skipPunctuationCharacterBox: expect.any(Boolean) }]);
    const [, punctuation] = (await calls()) as [unknown, { skipPunctuationCharacterBox: boolean }];
    expect(await switches.locator('input').nth(4).isChecked()).toBe(!punctuation.skipPunctuationCharacterBox);
  });

  test('changing the font size with global settings re-styles the book and saves once 400 ms after the last change', async () => {
    const app = await openDrawer();
    await app.page.evaluate(() => {
      const w = window as unknown as { settingsPuts: number };
      w.settingsPuts = 0;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value: unknown, key?: IDBValidKey) {
        if (this.name === 'settings' && (value as { id?: unknown })?.id === 'system') w.settingsPuts += 1;
        return put.call(this, value, key);
      };
    });
    const puts = () => app.page.evaluate(() => (window as unknown as { settingsPuts: number }).settingsPuts);
    // three moves of the slider 100 ms apart on the page clock, which a busy machine cannot stretch
    await pausedPageClock(app.page);
    const slider = app.page.getByTestId('font-size-slider');
    for (const size of ['20', '22', '24']) {
      await slider.evaluate((el: HTMLInputElement, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, size);
      await app.page.clock.runFor(100);
    }
    await app.page.clock.runFor(299);
    expect(await puts()).toBe(0);
    await app.page.clock.runFor(1);
    await app.page.clock.resume();
    await expect.poll(async () => (await paragraphStyle(app))?.size, { timeout: 10_000 }).toBe('24px');
    await expect.poll(puts, { timeout: 10_000 }).toBe(1);
    await app.page.clock.runFor(1_000);
    expect(await puts()).toBe(1);
  });
});
