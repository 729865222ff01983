// The notes page in Chromium with the fake shell and the fake service: a
// guest's book with a highlight and a note is listed, the note is edited,
// the highlight deleted, and the note opens the reader at its place.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { md5, pagedBook, storeBook, type StoredBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored: StoredBook = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-notes' };
// chapter 2 is the second spine item (/6/4); paragraph n is body child 4 + 2n
const NOTE_CFI = 'epubcfi(/6/4!/4/44,/1:0,/1:20)';
const HIGHLIGHT_CFI = 'epubcfi(/6/2!/4/6,/1:0,/1:20)';

async function go(app: AppPage, href: string): Promise<void> {
  await app.page.evaluate((target) => {
    history.pushState(null, '', target);
    dispatchEvent(new PopStateEvent('popstate'));
  }, href);
}

type Mark = { id: string; value: Record<string, unknown>; deleted: boolean };

const marks = (app: AppPage) =>
  app.page.evaluate(
    () =>
      new Promise<Mark[]>((resolve, reject) => {
        const request = indexedDB.open('AppFileSystem');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const all = request.result.transaction('marks', 'readonly').objectStore('marks').getAll();
          all.onsuccess = () => {
            request.result.close();
            resolve(all.result as Mark[]);
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );

async function putMarks(app: AppPage, list: Record<string, unknown>[]): Promise<void> {
  await app.page.evaluate(
    (values) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open('AppFileSystem');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction('marks', 'readwrite');
          for (const value of values) tx.objectStore('marks').put({ id: `mark:${value.id}`, value, dirty: {}, deleted: false });
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    list,
  );
}

const shownCfi = (app: AppPage) =>
  app.page.evaluate(() => (document.querySelector('vox-view') as (HTMLElement & { lastLocation?: { cfi?: string } }) | null)?.lastLocation?.cfi ?? null);

describe('the notes page', () => {
  const suite = useAppSuite({ fakeService: true });

  test('lists a book with its notes, edits one, deletes one and opens a note at its CFI in the reader', async () => {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    const common = { bookId: stored.bookId, bookKey: hash, bookType: 'epub', type: 'annotation', style: 'underline' };
    await putMarks(app, [
      { ...common, id: 'n1', cfi: NOTE_CFI, text: 'Chapter 2 paragraph 20', note: 'first thought', chapter: 'Chapter 2', createdAt: 2 },
      { ...common, id: 'h1', cfi: HIGHLIGHT_CFI, text: 'Chapter 1 paragraph 1', chapter: 'Chapter 1', createdAt: 1 },
    ]);

    await go(app, '/library/notes');
    const card = app.page.getByTestId('notebook-card');
    await expect.poll(() => card.textContent(), { timeout: 15_000 }).toContain('Paged Book');
    expect(await card.textContent()).toContain('1 Highlight');
    expect(await card.textContent()).toContain('1 Notes');
    expect(await card.textContent()).toContain('Unknown');
    const rows = app.page.getByTestId('note-row');
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(2);
    // chapter order: the highlight in chapter 1 comes first
    expect(await rows.nth(0).getAttribute('data-note-id')).toBe('h1');

    // edit: the note text is plain text, saved into the guest's marks
    const note = app.page.locator('[data-note-id="n1"]');
    await note.getByTestId('note-edit').click();
    const editor = app.page.getByTestId('note-editor-text');
    await editor.fill('<b>second</b> thought');
    await app.page.getByRole('button', { name: 'Confirm' }).click();
    await expect.poll(() => note.getByTestId('note-text').textContent(), { timeout: 10_000 }).toBe('<b>second</b> thought');
    expect((await marks(app)).find((m) => m.id === 'mark:n1')?.value.note).toBe('<b>second</b> thought');

    // delete: the highlight goes, its count with it
    await app.page.locator('[data-note-id="h1"]').getByTestId('note-delete').click();
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => card.textContent(), { timeout: 10_000 }).not.toContain('Highlight');
    expect((await marks(app)).find((m) => m.id === 'mark:h1')?.deleted).toBe(true);

    // open: the reader shows the note's place, not the book's start
    await note.getByTestId('note-open').click();
    await expect.poll(() => app.page.evaluate(() => location.pathname + location.search), { timeout: 10_000 }).toBe(
      `/reader?ids=${stored.bookId}&forceReload=true`,
    );
    // the page shown spans chapter 2's paragraph 20
    const shownSpan = async () => {
      const ids = [...((await shownCfi(app)) ?? '').matchAll(/\[c(\d)p(\d+)\]/g)].map((m) => [Number(m[1]), Number(m[2])]);
      return ids.length === 2 && ids.every(([chapter]) => chapter === 2) ? [ids[0]![1], ids[1]![1]] : null;
    };
    await expect.poll(shownSpan, { timeout: 20_000 }).not.toBeNull();
    const [from, to] = (await shownSpan())!;
    expect(from).toBeLessThanOrEqual(20);
    expect(to).toBeGreaterThanOrEqual(20);
  });
});
