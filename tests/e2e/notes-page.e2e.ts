// The notes page in Chromium with the fake shell and the fake service: a
// guest's book with a highlight and a note is listed, the note is edited,
// the highlight deleted, and the note opens the reader at its place.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { goTo, shownCfi, signIn } from './support/reader-session.ts';
import { md5, pagedBook, storeBook, type StoredBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored: StoredBook = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-notes' };
// chapter 2 is the second spine item (/6/4); paragraph n is body child 4 + 2n
const NOTE_CFI = 'epubcfi(/6/4!/4/44,/1:0,/1:20)';
const HIGHLIGHT_CFI = 'epubcfi(/6/2!/4/6,/1:0,/1:20)';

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
          // Each live annotation with the key the shelf counts it by, as the page's writers store it.
          const tx = request.result.transaction(['marks', 'countedMarks'], 'readwrite');
          for (const value of values) {
            const id = `mark:${value.id}`;
            tx.objectStore('marks').put({ id, value, dirty: {}, deleted: false });
            if (value.type === 'annotation') tx.objectStore('countedMarks').put({ key: `${id.length}:${id}${value.note ? 'n' : 'h'}${value.bookId}` });
          }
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

const ACCOUNT = 'acc-notes';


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

    await goTo(app, '/library/notes');
    const card = app.page.getByTestId('notebook-card');
    await expect.poll(() => card.textContent(), { timeout: 15_000 }).toContain('Paged Book');
    expect(await card.textContent()).toContain('1 Highlight');
    expect(await card.textContent()).toContain('1 Notes');
    expect(await card.textContent()).toContain('Unknown');
    const rows = app.page.getByTestId('note-row');
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(2);
    // chapter order: the highlight in chapter 1 comes first
    expect(await rows.nth(0).getAttribute('data-note-id')).toBe('h1');

    // edit, in the reader's note editor: the note text is plain text, saved into the guest's marks
    const note = app.page.locator('[data-note-id="n1"]');
    await note.getByTestId('note-edit').click();
    const dialog = app.page.getByRole('dialog');
    const editor = dialog.getByTestId('note-text');
    expect(await dialog.getByTestId('note-quote').textContent()).toBe('Chapter 2 paragraph 20');
    expect(await editor.getAttribute('maxlength')).toBe('2000');
    await editor.fill('');
    expect(await dialog.getByTestId('note-save').isDisabled()).toBe(true);
    await editor.fill('<b>second</b> thought');
    await dialog.getByTestId('note-save').click();
    await expect.poll(() => note.getByTestId('note-text').textContent(), { timeout: 10_000 }).toBe('<b>second</b> thought');
    expect((await marks(app)).find((m) => m.id === 'mark:n1')?.value.note).toBe('<b>second</b> thought');

    // delete, by the editor's Delete link: the highlight goes, its count with it
    await app.page.locator('[data-note-id="h1"]').getByTestId('note-edit').click();
    await dialog.getByTestId('note-delete').click();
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

  test('signed in, the notes of a book from the service are listed, and an edit and a deletion reach the service', async () => {
    await suite.service.seedSync({
      books: [{ bookId: 'b-acc', title: 'Account Book', author: 'Ann Author', sourceFileMd5: hash, sourceFileType: 'epub' }],
      notes: [
        { id: 'sn1', bookId: 'b-acc', position: NOTE_CFI, originalText: 'Chapter 2 paragraph 20', note: 'service thought', type: 2, chapter: 'Chapter 2' },
        { id: 'sh1', bookId: 'b-acc', position: HIGHLIGHT_CFI, originalText: 'Chapter 1 paragraph 1', type: 1, chapter: 'Chapter 1' },
      ],
    });
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await signIn(app, suite.service.baseUrl, ACCOUNT);
    await goTo(app, '/library/notes');
    const card = app.page.getByTestId('notebook-card');
    await expect.poll(() => card.first().textContent(), { timeout: 20_000 }).toContain('Account Book');
    const rows = app.page.getByTestId('note-row');
    await expect.poll(() => rows.count(), { timeout: 20_000 }).toBe(2);

    const note = app.page.locator('[data-note-id="sn1"]');
    await note.getByTestId('note-edit').click();
    await app.page.getByRole('dialog').getByTestId('note-text').fill('changed thought');
    await app.page.getByRole('dialog').getByTestId('note-save').click();
    await expect.poll(() => note.getByTestId('note-text').textContent(), { timeout: 10_000 }).toBe('changed thought');
    await app.page.locator('[data-note-id="sh1"]').getByTestId('note-delete').click();
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(1);

    const sent = async () =>
      (await suite.service.requests())
        .filter((r) => r.path.startsWith('/api/reading/notes/') && (r.method === 'PUT' || r.method === 'DELETE'))
        .map((r) => `${r.method} ${r.path}`);
    await expect.poll(sent, { timeout: 20_000 }).toEqual(expect.arrayContaining(['PUT /api/reading/notes/sn1', 'DELETE /api/reading/notes/sh1']));
    const edited = (await suite.service.requests()).find((r) => r.method === 'PUT' && r.path === '/api/reading/notes/sn1');
    expect(JSON.parse(edited!.body)).toMatchObject({ note: 'changed thought', position: NOTE_CFI });
  });
});
