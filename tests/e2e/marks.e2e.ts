// Highlights, notes and bookmarks in the reader, in Chromium with the fake
// shell (a guest) and the fake service.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { handOver, openReader, readerShown, readStore, shelfReady, signIn } from './support/reader-session.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-marks' };


async function contentFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

/** Drags the mouse over the words of a paragraph, from its first to its n-th word. */
async function dragSelect(app: AppPage, frame: Frame, selector: string, words: number): Promise<void> {
  const box = await frame.evaluate(
    ([sel, n]) => {
      const p = document.querySelector(sel)!;
      const text = p.firstChild!;
      const range = document.createRange();
      const ends = [...text.textContent!.matchAll(/\S+/g)];
      range.setStart(text, ends[0]!.index!);
      range.setEnd(text, ends[0]!.index! + 1);
      const a = range.getClientRects()[0]!;
      const last = ends[n - 1]!;
      range.setStart(text, last.index! + last[0].length - 1);
      range.setEnd(text, last.index! + last[0].length);
      const b = range.getClientRects()[0]!;
      return { x1: a.left + 1, y1: a.top + a.height / 2, x2: b.right - 1, y2: b.top + b.height / 2 };
    },
    [selector, words] as const,
  );
  const frameBox = (await (await frame.frameElement()).boundingBox())!;
  await app.page.mouse.move(frameBox.x + box.x1, frameBox.y + box.y1);
  await app.page.mouse.down();
  await app.page.mouse.move(frameBox.x + box.x2, frameBox.y + box.y2, { steps: 8 });
  await app.page.mouse.up();
}

/** Rectangles drawn in the overlays of the sections shown. */
const drawn = (app: AppPage) =>
  app.page.evaluate(() => {
    const view = document.querySelector('vox-view') as unknown as { renderer?: { getContents(): { overlayer?: { element: Element } }[] } };
    return (view.renderer?.getContents() ?? []).reduce((n, c) => n + (c.overlayer?.element.querySelectorAll('rect, line').length ?? 0), 0);
  });

const popupKeys = (app: AppPage) => app.page.getByTestId('selection-popup').locator('button').evaluateAll((els) => els.map((e) => e.textContent));

describe('highlights, notes and bookmarks', () => {
  const suite = useAppSuite({ fakeService: true });

  async function readerWithBook(): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    await openReader(app, `ids=${hash}`);
    return app;
  }

  test('a selection opens the popup inside the reader cell; Highlight draws, and the same selection offers "Remove Highlight"', async () => {
    const app = await readerWithBook();
    const frame = await contentFrame(app);
    await dragSelect(app, frame, '#c1p0', 4);
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    expect(await popupKeys(app)).toEqual(['Listen', 'Copy', 'Translate', 'Search', 'Highlight', 'Notes', 'Veskora']);
    const cell = (await app.page.getByTestId('reader-cell').boundingBox())!;
    const box = (await popup.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(cell.x);
    expect(box.x + box.width).toBeLessThanOrEqual(cell.x + cell.width);
    expect(box.y).toBeGreaterThanOrEqual(cell.y);
    expect(box.y + box.height).toBeLessThanOrEqual(cell.y + cell.height);

    await popup.getByRole('menuitem', { name: 'Highlight' }).click();
    await popup.waitFor({ state: 'detached' });
    // drawn in the overlay of the book frame
    await expect.poll(() => drawn(app), { timeout: 10_000 }).toBeGreaterThan(0);
    await dragSelect(app, frame, '#c1p0', 4);
    await popup.waitFor({ timeout: 10_000 });
    expect(await popupKeys(app)).toContain('Remove Highlight');
    await popup.getByRole('menuitem', { name: 'Remove Highlight' }).click();
    await expect.poll(() => drawn(app), { timeout: 10_000 }).toBe(0);
  });

  test('the note editor saves with Ctrl+Enter and the note stays after a reload', async () => {
    const app = await readerWithBook();
    const frame = await contentFrame(app);
    await dragSelect(app, frame, '#c1p0', 3);
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    await popup.getByRole('menuitem', { name: 'Notes' }).click();
    const text = app.page.getByTestId('note-text');
    await text.waitFor();
    expect(await text.getAttribute('placeholder')).toBe('Thoughts at this moment...');
    // Typed as a person types: the keys go where the focus is, which a new note's field holds.
    await expect.poll(() => text.evaluate((e) => e === document.activeElement), { timeout: 5_000 }).toBe(true);
    await app.page.keyboard.type('A thought of mine');
    await app.page.keyboard.press('Control+Enter');
    await text.waitFor({ state: 'detached' });
    await app.page.reload();
    await readerShown(app);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Highlights & Notes' }).click();
    await expect.poll(() => app.page.getByTestId('notes-drawer').textContent(), { timeout: 10_000 }).toContain('A thought of mine');
    await expect.poll(() => drawn(app), { timeout: 10_000 }).toBeGreaterThan(0);
    await app.page.getByTestId('notes-drawer').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => app.page.getByTestId('notes-drawer').textContent(), { timeout: 10_000 }).not.toContain('A thought of mine');
    await expect.poll(() => drawn(app), { timeout: 10_000 }).toBe(0);
  });

  test('a note is saved as typed, also when Save follows the last key at once; a dismissed editor saves nothing', async () => {
    const app = await readerWithBook();
    const frame = await contentFrame(app);
    const popup = app.page.getByTestId('selection-popup');
    const text = app.page.getByTestId('note-text');
    const openEditor = async (paragraph: string) => {
      await dragSelect(app, frame, paragraph, 3);
      await popup.waitFor({ timeout: 10_000 });
      await popup.getByRole('menuitem', { name: 'Notes' }).click();
      await text.waitFor();
    };
    const drawerText = async () => {
      await app.page.getByTestId('reader-header-band').hover();
      await app.page.getByRole('button', { name: 'Highlights & Notes' }).click();
      const drawer = app.page.getByTestId('notes-drawer');
      await drawer.waitFor();
      return drawer;
    };
    // dismissed by Escape and by a click outside: nothing is kept for the next opening
    await openEditor('#c1p1');
    await text.pressSequentially('dropped by Escape');
    await app.page.keyboard.press('Escape');
    await text.waitFor({ state: 'detached' });
    await openEditor('#c1p2');
    expect(await text.inputValue()).toBe('');
    await text.pressSequentially('dropped by a click outside');
    await app.page.mouse.click(5, 5);
    await text.waitFor({ state: 'detached' });

    await openEditor('#c1p0');
    expect(await text.inputValue()).toBe('');
    await text.pressSequentially('UX probe note: responsibilities');
    await app.page.getByTestId('note-save').click();
    await text.waitFor({ state: 'detached' });
    const drawer = await drawerText();
    await expect.poll(() => drawer.textContent(), { timeout: 10_000 }).toContain('UX probe note: responsibilities');
    expect(await drawer.textContent()).not.toContain('dropped by');
  });

  test('the notes drawer lists the annotations by chapter, in reading order', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    const annotation = (id: string, cfi: string, text: string, chapter: string) => ({
      id: `mark:${id}`,
      value: { id, type: 'annotation', cfi, text, note: null, chapter, style: 'underline', createdAt: 1, updatedAt: 1, bookId: stored.bookId, bookKey: hash, bookType: 'epub' },
      dirty: {},
      deleted: false,
    });
    // stored out of reading order
    const marks = [
      annotation('n3', 'epubcfi(/6/4!/4/6,/1:0,/1:9)', 'Chapter 2 paragraph 1', 'Chapter 2'),
      annotation('n1', 'epubcfi(/6/2!/4/10,/1:0,/1:9)', 'Chapter 1 paragraph 1', 'Chapter 1'),
      annotation('n2', 'epubcfi(/6/4!/4/4,/1:0,/1:9)', 'Chapter 2 paragraph 0', 'Chapter 2'),
    ];
    await app.page.evaluate(
      (records) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('AppFileSystem');
          open.onsuccess = () => {
            const tx = open.result.transaction('marks', 'readwrite');
            for (const record of records) tx.objectStore('marks').put(record);
            tx.oncomplete = () => {
              open.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      marks,
    );
    await openReader(app, `ids=${hash}`);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Highlights & Notes' }).click();
    const drawer = app.page.getByTestId('notes-drawer');
    await expect.poll(() => drawer.getByTestId('notes-drawer-chapter-label').allTextContents(), { timeout: 10_000 }).toEqual(['Chapter 1', 'Chapter 2']);
    const rows = await drawer.getByTestId('notes-drawer-chapter').evaluateAll((groups) =>
      groups.map((g) => [...g.querySelectorAll('[data-testid="notes-drawer-item"]')].map((item) => item.querySelector('button')?.textContent)),
    );
    expect(rows).toEqual([['Chapter 1 paragraph 1'], ['Chapter 2 paragraph 0', 'Chapter 2 paragraph 1']]);
  });

  test('a selection of 3,001 characters hides Highlight and Notes', async () => {
    const app = await readerWithBook();
    const frame = await contentFrame(app);
    await frame.evaluate(() => {
      const walker = document.createTreeWalker(document.getElementById('c1p0')!.parentElement!, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      const first = document.getElementById('c1p0')!.firstChild!;
      range.setStart(first, 0);
      let left = 3001;
      walker.currentNode = first;
      for (let node: Node | null = first; node; node = walker.nextNode()) {
        const length = node.textContent!.length;
        if (length >= left) {
          range.setEnd(node, left);
          break;
        }
        left -= length;
      }
      const selection = document.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    });
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    expect(await popupKeys(app)).toEqual(['Listen', 'Copy', 'Translate', 'Search']);
  });

  test('the ribbon follows the bookmark toggle, and removed bookmarks stay removed after a reload', async () => {
    const app = await readerWithBook();
    const ribbon = app.page.getByTestId('bookmark-ribbon');
    const toggle = async () => {
      await app.page.getByTestId('reader-header-band').hover();
      await app.page.getByRole('button', { name: 'bookmark' }).click();
    };
    const bookmarks = () =>
      app.page.evaluate(
        () =>
          new Promise<{ id: string; deleted: boolean }[]>((resolve) => {
            const open = indexedDB.open('AppFileSystem');
            open.onsuccess = () => {
              const all = open.result.transaction('marks').objectStore('marks').getAll();
              all.onsuccess = () => {
                open.result.close();
                resolve(
                  (all.result as { value: { id: string; type: string }; deleted: boolean }[])
                    .filter((m) => m.value.type === 'bookmark')
                    .map((m) => ({ id: m.value.id, deleted: m.deleted })),
                );
              };
            };
          }),
      );
    await toggle();
    await ribbon.waitFor({ timeout: 10_000 });
    await expect.poll(bookmarks, { timeout: 10_000 }).toHaveLength(1);
    const id = (await bookmarks())[0]!.id;
    await toggle();
    await ribbon.waitFor({ state: 'detached' });
    await expect.poll(bookmarks, { timeout: 10_000 }).toEqual([{ id, deleted: true }]);

    await app.page.reload();
    await readerShown(app);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    await app.page.getByRole('tab', { name: 'Bookmarks' }).click();
    expect(await app.page.getByTestId('bookmark-list').locator('button').count()).toBe(0);
    expect(await ribbon.count()).toBe(0);
    // added again on the same page, the old bookmark comes back rather than a second one
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    await expect.poll(() => app.page.getByTestId('bookmark-list').count()).toBe(0);
    await toggle();
    await ribbon.waitFor({ timeout: 10_000 });
    await expect.poll(bookmarks, { timeout: 10_000 }).toEqual([{ id, deleted: false }]);

    // removed from the side-panel list
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'Contents' }).first().click();
    await app.page.getByRole('tab', { name: 'Bookmarks' }).click();
    await app.page.getByTestId('bookmark-delete').click();
    await ribbon.waitFor({ state: 'detached' });
    await expect.poll(bookmarks, { timeout: 10_000 }).toEqual([{ id, deleted: true }]);
  });

  test('a MOBI book keeps its bookmark across a reload', async () => {
    const bytes = await fixtureBytes('mobi6-palmdoc.mobi');
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    const mobi = { hash: md5(bytes), title: 'Mobi Book', format: 'MOBI', bookId: 'b-mobi' };
    await storeBook(app, mobi, bytes);
    await openReader(app, `ids=${mobi.hash}`);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'bookmark' }).click();
    const ribbon = app.page.getByTestId('bookmark-ribbon');
    await ribbon.waitFor({ timeout: 10_000 });
    await app.page.reload();
    await readerShown(app);
    await ribbon.waitFor({ timeout: 10_000 });
  });

  test('a text book imported as a user imports it keeps its bookmark with its offset in the text across a reload', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const bytes = await fixtureBytes('chapters.txt');
    await handOver(app, [{ source: 'open', files: [{ token: 'txt', name: 'chapters.txt' }] }], { txt: { bytes: [...bytes] } });
    await app.page.getByTestId('route-reader').waitFor({ timeout: 20_000 });
    await readerShown(app);
    await app.page.getByTestId('reader-header-band').hover();
    await app.page.getByRole('button', { name: 'bookmark' }).click();
    const ribbon = app.page.getByTestId('bookmark-ribbon');
    await ribbon.waitFor({ timeout: 10_000 });
    type Stored = { value: { type: string; bookType: string; text: string; charIndex: number | null; length: number | null } };
    const bookmarks = async () => (await readStore<Stored>(app, 'AppFileSystem', 'marks')).map((m) => m.value).filter((m) => m.type === 'bookmark');
    await expect.poll(bookmarks, { timeout: 10_000 }).toHaveLength(1);
    const [mark] = await bookmarks();
    expect(mark!.bookType).toBe('txt');
    // the offset is a position in the text file, not in the EPUB shown
    expect(typeof mark!.charIndex).toBe('number');
    expect(new TextDecoder().decode(bytes).slice(mark!.charIndex!, mark!.charIndex! + mark!.length!)).toBe(mark!.text);

    await app.page.reload();
    await readerShown(app);
    await ribbon.waitFor({ timeout: 10_000 });
  });

  test('signed in, a highlight and a highlight merged with it reach the service as a note and a combination', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await signIn(app, suite.service.baseUrl, 'acc-1');
    await storeBook(app, stored, book, 'acc-1');
    await openReader(app, `ids=${hash}`);
    const frame = await contentFrame(app);
    const popup = app.page.getByTestId('selection-popup');
    await dragSelect(app, frame, '#c1p0', 3);
    await popup.getByRole('menuitem', { name: 'Highlight' }).click();
    await popup.waitFor({ state: 'detached' });
    await expect.poll(() => drawn(app), { timeout: 10_000 }).toBeGreaterThan(0);
    await dragSelect(app, frame, '#c1p0', 6);
    await popup.getByRole('menuitem', { name: 'Highlight' }).click();
    const posted = async () =>
      (await suite.service.requests()).filter((r) => r.method === 'POST' && r.path.startsWith('/api/reading/notes')).map((r) => r.path);
    await expect.poll(posted, { timeout: 30_000 }).toEqual(['/api/reading/notes', '/api/reading/notes/combine']);
  });
});
