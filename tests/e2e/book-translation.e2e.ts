// Whole-book translation in the reader, in Chromium with the fake shell (a
// guest) and the fake service.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { frenchEpub, md5, storeBook } from './reader/books.ts';
import { readStore } from './support/reader-session.ts';

const PARAGRAPH = 'Le vieil homme marchait lentement dans la rue sous la pluie froide du matin.';
const LONG = 'Une phrase longue. '.repeat(264).trim();
const DUTCH_PARAGRAPH = 'De oude man liep langzaam door de straat in de koude regen van de ochtend, en niemand keek naar hem.';

const frenchBook = () =>
  frenchEpub(
    [`<p id="p0">${PARAGRAPH} <em>Vraiment.</em></p>`, `<p id="long">${LONG}</p>`, ...Array.from({ length: 30 }, (_, i) => `<p id="p${i + 1}">${PARAGRAPH}</p>`)].join('\n'),
    'c001',
  );

const book = frenchBook();
const hash = md5(book);

async function contentFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

const translated = (frame: Frame) =>
  frame.evaluate(() => [...document.querySelectorAll('span[data-translation="yes"]')].map((s) => ({ id: s.parentElement!.id, dir: s.getAttribute('dir'), text: s.textContent })));

/** Double-clicks a word in the first text of an element of the book frame. */
async function doubleClickWord(app: AppPage, frame: Frame, selector: string, word: string): Promise<void> {
  const at = await frame.evaluate(
    ([sel, w]) => {
      const text = document.querySelector(sel)!.firstChild!;
      const range = document.createRange();
      const start = text.textContent!.indexOf(w);
      range.setStart(text, start);
      range.setEnd(text, start + w.length);
      const r = range.getClientRects()[0]!;
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    },
    [selector, word] as const,
  );
  const box = (await (await frame.frameElement()).boundingBox())!;
  await app.page.mouse.dblclick(box.x + at.x, box.y + at.y);
}

/** Drags the mouse over the words `from` to `to` (from 0) of the translation under a paragraph of the book frame. */
async function dragOverTranslation(app: AppPage, frame: Frame, selector: string, from: number, to: number): Promise<void> {
  const box = await frame.evaluate(
    ([sel, first, last]) => {
      const text = document.querySelector(`${sel} span[data-translation="yes"]`)!.firstChild!;
      const words = [...text.textContent!.matchAll(/\S+/g)];
      const range = document.createRange();
      range.setStart(text, words[first]!.index!);
      range.setEnd(text, words[first]!.index! + 1);
      const a = range.getClientRects()[0]!;
      const end = words[last]!.index! + words[last]![0].length;
      range.setStart(text, end - 1);
      range.setEnd(text, end);
      const b = range.getClientRects()[0]!;
      return { x1: a.left + 1, y1: a.top + a.height / 2, x2: b.right - 1, y2: b.top + b.height / 2 };
    },
    [selector, from, to] as const,
  );
  const frameBox = (await (await frame.frameElement()).boundingBox())!;
  await app.page.mouse.move(frameBox.x + box.x1, frameBox.y + box.y1);
  await app.page.mouse.down();
  await app.page.mouse.move(frameBox.x + box.x2, frameBox.y + box.y2, { steps: 8 });
  await app.page.mouse.up();
}

describe('whole-book translation', () => {
  const suite = useAppSuite({ fakeService: true });

  async function openReader(app: AppPage, ids = hash): Promise<Frame> {
    await app.page.evaluate((href) => {
      history.pushState(null, '', href);
      dispatchEvent(new PopStateEvent('popstate'));
    }, `/reader?ids=${ids}`);
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    return contentFrame(app);
  }

  async function shelfWithBook(bookId: string): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Livre', format: 'EPUB', bookId }, book);
    return app;
  }

  /** Opens the book with French to `targetLanguage` chosen and presses Start. */
  async function startTranslation(app: AppPage, targetLanguage = 'de', { firstUse = false } = {}): Promise<void> {
    await app.page.evaluate((target) => localStorage.setItem('defaultLocalCache', JSON.stringify({ fullBookTranslateGlobalConfig: { targetLanguage: target, sourceLanguage: 'fr' } })), targetLanguage);
    await openReader(app);
    await app.page.getByTestId('translate-header').click();
    if (firstUse) await app.page.getByTestId('translate-first-use').waitFor();
    await app.page.getByTestId('translate-start').click();
  }

  test('Start checks the book on the service and translates the visible paragraphs; a reload shows them again without a request', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'b-tr', title: 'Livre', sourceFileId: 'file-1', sourceFileMd5: hash }] } as never);
    const app = await shelfWithBook('b-tr');
    await startTranslation(app, 'ar', { firstUse: true });

    // Batches answer in any order: wait for the first paragraph's.
    await expect.poll(async () => (await translated(await contentFrame(app))).some((s) => s.id === 'p0'), { timeout: 20_000 }).toBe(true);
    expect((await translated(await contentFrame(app))).length).toBeGreaterThan(1);
    const frame = await contentFrame(app);
    const shown = await translated(frame);
    expect(shown.find((s) => s.id === 'p0')).toEqual({ id: 'p0', dir: 'rtl', text: `AR:${PARAGRAPH} AR:Vraiment.` });
    expect(shown.some((s) => s.id === 'long')).toBe(false);
    expect(await frame.evaluate(() => document.querySelector('#p0 span[data-translation="yes"] em')?.textContent)).toBe('AR:Vraiment.');
    const requests = await suite.service.requests();
    expect(requests.some((r) => r.path === '/api/bookshelves/books/brief')).toBe(true);
    const sent = requests.filter((r) => r.path === '/api/translate/book/v1/translate').flatMap((r) => JSON.parse(r.body).paragraphs as { text: string }[]);
    expect(sent.length).toBeGreaterThan(0);
    expect(sent.some((p) => p.text.length > 5000)).toBe(false);
    expect(sent.map((p) => p.text)).toContain(`${PARAGRAPH} [[FMT_1]]Vraiment.[[/FMT_1]]`);

    // Every answer of this page life is in before the reload: a batch still
    // on its way when the page goes is rightly asked again after it.
    const translateRequests = async () => (await suite.service.requests()).filter((r) => r.path === '/api/translate/book/v1/translate');
    const settled = async () => {
      const page = await contentFrame(app);
      const loading = await page.evaluate(() => document.querySelectorAll('[data-translation-loading="yes"]').length);
      const asked = (await translateRequests()).flatMap((r) => JSON.parse(r.body).paragraphs as unknown[]).length;
      return loading === 0 && (await translated(page)).length >= asked;
    };
    await expect.poll(settled, { timeout: 20_000 }).toBe(true);
    const before = (await translateRequests()).length;
    await app.page.reload();
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    const again = await contentFrame(app);
    await expect.poll(async () => (await translated(again)).some((s) => s.id === 'p0'), { timeout: 15_000 }).toBe(true);
    expect((await translateRequests()).length).toBe(before);

    // The re-inserted section still runs the engine's listeners: a word
    // selected in it opens the selection popup.
    await doubleClickWord(app, again, '#p0', 'homme');
    await app.page.getByTestId('selection-popup').waitFor({ timeout: 10_000 });
  });

  test('a Dutch book in the English interface offers Dutch to English at first use and is translated', async () => {
    const dutch = frenchEpub(Array.from({ length: 12 }, (_, i) => `<p id="p${i}">${DUTCH_PARAGRAPH}</p>`).join('\n'), 'd001', 'nl');
    const dutchHash = md5(dutch);
    await suite.service.seedSync({ books: [{ bookId: 'b-nl', title: 'Boek', sourceFileId: 'file-nl', sourceFileMd5: dutchHash }] } as never);
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash: dutchHash, title: 'Boek', format: 'EPUB', bookId: 'b-nl' }, dutch);
    await openReader(app, dutchHash);
    await app.page.getByTestId('translate-header').click();
    const dialog = app.page.getByTestId('translate-first-use');
    const chosen = (box: string) => dialog.getByTestId(box).locator('[class$="-select-selection-item"]').textContent();
    await expect.poll(() => chosen('translate-source'), { timeout: 15_000 }).toBe('Dutch');
    expect(await chosen('translate-target')).toBe('English');
    const start = app.page.getByTestId('translate-start');
    await expect.poll(() => start.isEnabled()).toBe(true);
    await start.click();
    await expect.poll(async () => (await translated(await contentFrame(app))).find((s) => s.id === 'p0')?.text, { timeout: 20_000 }).toBe(`EN:${DUTCH_PARAGRAPH}`);
    const sent = (await suite.service.requests()).filter((r) => r.path === '/api/translate/book/v1/translate').map((r) => JSON.parse(r.body) as { bookId: string; toLang: string });
    expect(sent.filter((r) => r.bookId === 'b-nl').every((r) => r.toLang === 'en')).toBe(true);
  });

  test('a selection shown while the translations are inserted keeps its popup, placed on its words again', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'b-sel', title: 'Livre', sourceFileId: 'file-1', sourceFileMd5: hash }] } as never);
    // the page's batches answer late, so a word is selected before they are inserted
    await suite.service.setScenario({ rules: [{ method: 'POST', path: '/api/translate/book/v1/translate', delayMs: 4000 }] });
    const app = await shelfWithBook('b-sel');
    // room below the word for the whole popup, before and after the word moves
    await app.page.setViewportSize({ width: 1280, height: 900 });
    await startTranslation(app);
    // the view reloads when translation starts
    await expect.poll(async () => (await contentFrame(app)).evaluate(() => document.querySelectorAll('[data-translation-loading="yes"]').length), { timeout: 20_000 }).toBeGreaterThan(0);
    const frame = await contentFrame(app);
    const wordTop = () =>
      frame.evaluate(() => {
        const text = document.querySelector('#long')!.firstChild!;
        const range = document.createRange();
        const at = text.textContent!.indexOf('longue');
        range.setStart(text, at);
        range.setEnd(text, at + 6);
        return range.getClientRects()[0]!.top;
      });
    const before = await wordTop();
    await doubleClickWord(app, frame, '#long', 'longue');
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    expect((await translated(frame)).length).toBe(0);
    const placed = (await popup.boundingBox())!.y;
    await expect.poll(async () => (await translated(frame)).some((s) => s.id === 'p0'), { timeout: 20_000 }).toBe(true);
    // the word moved down under the first paragraph's translation, and the popup with it
    const after = await wordTop();
    expect(after).toBeGreaterThan(before + 10);
    expect(await popup.isVisible()).toBe(true);
    expect(Math.abs((await popup.boundingBox())!.y - placed - (after - before))).toBeLessThan(4);
  });

  test('two failures leave Retry on the visible paragraphs only', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'b-tr', title: 'Livre', sourceFileId: 'file-1', sourceFileMd5: hash }] } as never);
    await suite.service.setScenario({ rules: [{ method: 'POST', path: '/api/translate/book/v1/translate', status: 200, body: { code: 500100, message: 'busy' } }] });
    const app = await shelfWithBook('b-tr');
    await startTranslation(app);
    // The view reloads when translation starts: the frame is looked up each time.
    const retries = async () =>
      (await contentFrame(app)).evaluate(() =>
        [...document.querySelectorAll('[data-translation-retry="yes"]')].map((b) => {
          const box = b.parentElement!.getBoundingClientRect();
          return { id: b.parentElement!.id, visible: box.left < innerWidth && box.right > 0 && box.top < innerHeight && box.bottom > 0 };
        }),
      );
    await expect.poll(async () => (await retries()).length, { timeout: 20_000 }).toBeGreaterThan(0);
    await expect.poll(async () => (await contentFrame(app)).evaluate(() => document.querySelectorAll('[data-translation-loading="yes"]').length), { timeout: 20_000 }).toBe(0);
    const shown = await retries();
    expect(shown.every((r) => r.visible)).toBe(true);
    expect(await (await contentFrame(app)).evaluate(() => document.querySelector('[data-translation-retry]')?.textContent)).toBe('Retry');
  });

  test('a highlight over translated text records the target language and stays on that text after a reload', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'b-hl', title: 'Livre', sourceFileId: 'file-1', sourceFileMd5: hash }] } as never);
    const app = await shelfWithBook('b-hl');
    await startTranslation(app);
    // the words to select are the first paragraph's translation
    const settled = async () => {
      const page = await contentFrame(app);
      const loading = await page.evaluate(() => document.querySelectorAll('[data-translation-loading="yes"]').length);
      return loading === 0 && (await translated(page)).some((s) => s.id === 'p0');
    };
    await expect.poll(settled, { timeout: 20_000 }).toBe(true);

    // a drag over three words of the translation under the first paragraph
    await dragOverTranslation(app, await contentFrame(app), '#p0', 1, 3);
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    await popup.getByRole('menuitem', { name: 'Highlight' }).click();
    await popup.waitFor({ state: 'detached' });

    type Mark = { value: { type: string; cfi: string; text: string; targetLanguage?: string; deletedAt?: number | null } };
    const highlights = async () => (await readStore<Mark>(app, 'AppFileSystem', 'marks')).map((m) => m.value).filter((m) => m.type === 'annotation' && !m.deletedAt);
    await expect.poll(async () => (await highlights()).length, { timeout: 10_000 }).toBe(1);
    const [mark] = await highlights();
    expect(mark).toMatchObject({ text: 'vieil homme marchait', targetLanguage: 'de' });

    // what the stored CFI names in the shown section, and how much is drawn
    const shownMark = () =>
      app.page.evaluate((cfi) => {
        const view = document.querySelector('vox-view') as unknown as {
          resolveCFI(c: string): { anchor: unknown };
          renderer: { getContents(): { doc: Document; overlayer?: { element: Element } }[] };
        };
        const [content] = view.renderer.getContents();
        const anchor = view.resolveCFI(cfi).anchor;
        const range = typeof anchor === 'function' && content ? (anchor(content.doc) as Range | null) : null;
        const inTranslation = !!range?.startContainer.parentElement?.closest('[data-translation="yes"]');
        return { text: range?.toString(), inTranslation, drawn: content?.overlayer?.element.querySelectorAll('rect, line').length ?? 0 };
      }, mark!.cfi);
    await expect.poll(shownMark, { timeout: 10_000 }).toMatchObject({ text: 'vieil homme marchait', inTranslation: true });
    expect((await shownMark()).drawn).toBeGreaterThan(0);

    // stored translations are put back into the section as it loads
    await app.page.reload();
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    await expect.poll(settled, { timeout: 15_000 }).toBe(true);
    await expect.poll(async () => (await shownMark()).text, { timeout: 10_000 }).toBe('vieil homme marchait');
    await expect.poll(async () => (await shownMark()).drawn, { timeout: 10_000 }).toBeGreaterThan(0);
    // the mark shown (as a click on it shows it) is selected as translated text
    await app.page.evaluate((cfi) => (document.querySelector('vox-view') as unknown as { showAnnotation(a: { value: string }): Promise<void> }).showAnnotation({ value: cfi }), mark!.cfi);
    await popup.waitFor({ timeout: 10_000 });
    await popup.getByRole('menuitem', { name: 'Listen' }).click();
    await app.page.getByText('Translation audio unavailable').waitFor({ timeout: 10_000 });
    await popup.waitFor({ state: 'detached' });

    // the same words selected again are that highlight
    await dragOverTranslation(app, await contentFrame(app), '#p0', 1, 3);
    await popup.waitFor({ timeout: 10_000 });
    await popup.getByRole('menuitem', { name: 'Remove Highlight' }).waitFor();
  });

  const translateRequests = async () => (await suite.service.requests()).filter((r) => r.path === '/api/translate/book/v1/translate');
  // Pages of earlier tests stay open until the block ends: count only this book's binds.
  const bindRequests = async (bookId: string) =>
    (await suite.service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/bookshelves/books/file' && (JSON.parse(r.body || '{}') as { bookId?: string }).bookId === bookId);
  const requireBoundFile = () => suite.service.request('POST', '/__fake/translation/knobs', JSON.stringify({ requireBoundFile: true }));

  test('a book the service lacks is uploaded through the fake before its paragraphs are translated', async () => {
    await requireBoundFile();
    const app = await shelfWithBook('b-up');
    await startTranslation(app);

    // The fake translates only books whose file it holds.
    await expect.poll(async () => (await translated(await contentFrame(app))).some((s) => s.id === 'p0'), { timeout: 30_000 }).toBe(true);
    expect((await bindRequests('b-up')).length).toBe(1);
    const stored = (await suite.service.syncState()) as unknown as { books: { bookId: string; sourceFileMd5?: string; sourceFileId?: string }[] };
    expect(stored.books.find((b) => b.bookId === 'b-up')).toMatchObject({ sourceFileMd5: hash });
    expect((await translateRequests()).every((r) => JSON.parse(r.body).bookId === 'b-up')).toBe(true);
  });

  test('a service that lacks the file (210002) gets one upload for the book, then the paragraphs', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'b-210', title: 'Livre' }] } as never);
    await requireBoundFile();
    const app = await shelfWithBook('b-210');
    // A translation kept from earlier lets Start skip the service's check of the file.
    await app.page.evaluate(
      (h) =>
        new Promise<void>((resolve, reject) => {
          const request = indexedDB.open('AppFileSystem');
          request.onerror = () => reject(request.error);
          request.onsuccess = () => {
            const tx = request.result.transaction('bookTranslation', 'readwrite');
            const entry = { segmentId: 'gone', originalText: '', createTime: 1, updateTime: 1, translation: { de: 'gone' } };
            tx.objectStore('bookTranslation').put({ hash: h, books: [], translations: { 'epubcfi(/6/2!/4/900,/1:0,/1:1)': entry }, createTime: 1, updateTime: 1 });
            tx.oncomplete = () => (request.result.close(), resolve());
            tx.onerror = () => reject(tx.error);
          };
        }),
      hash,
    );
    await startTranslation(app);

    await expect.poll(async () => (await translated(await contentFrame(app))).some((s) => s.id === 'p0'), { timeout: 30_000 }).toBe(true);
    // The upload was asked for by the service's answer, not by Start's check.
    const paths = (await suite.service.requests()).map((r) => r.path);
    expect(paths.indexOf('/api/translate/book/v1/translate')).toBeLessThan(paths.indexOf('/api/bookshelves/books/brief'));
    expect((await bindRequests('b-210')).length).toBe(1);
    expect((await translateRequests()).length).toBeGreaterThanOrEqual(3);
  });
});

