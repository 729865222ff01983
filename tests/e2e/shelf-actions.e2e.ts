// Shelf actions of a signed-in account in Chromium against the fake service:
// the cover dialog refuses a GIF, and a chosen or cropped cover shows at once
// and after a reload; a book only the service has is downloaded before it
// opens, and a newer click supersedes the earlier one; a failed upload's card
// retries it.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { handOver, readStore, shelfReady, signedInAnswers } from './support/reader-session.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { md5, pagedBook } from './reader/books.ts';
import { epubArchive, opf, xhtml } from '../../tools/fixtures/epub/package.ts';

const ACCOUNT = 'acc-shelf-actions';
const BOOKS = [{ bookId: 'cv-1', title: 'Harbour Lights', sourceFileMd5: 'a'.repeat(32) }];

// A 2 x 3 opaque PNG and a GIF header.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEklEQVR4nGP4z8DAxMDAwMAAAA0aAQNpq3G9AAAAAElFTkSuQmCC', 'base64');
const GIF = Buffer.from('R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=', 'base64');

describe('shelf actions', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function start(): Promise<AppPage> {
    await suite.service.seedSync({ books: BOOKS } as never);
    const app = await suite.start('/library', {
      answers: signedInAnswers(ACCOUNT, suite.service.baseUrl),
    });
    await card(app).waitFor({ timeout: 20_000 });
    return app;
  }

  const card = (app: AppPage) => app.page.locator('[data-testid="shelf-book"][data-title="Harbour Lights"]');
  const coverSrc = (app: AppPage) => card(app).locator('[data-testid="book-cover"] img').getAttribute('src');

  async function openCoverDialog(app: AppPage) {
    await card(app).getByTestId('shelf-card-more').click();
    await app.page.getByRole('menuitem', { name: 'Cover', exact: true }).click();
    const dialog = app.page.getByTestId('cover-dialog');
    await dialog.waitFor();
    return dialog;
  }

  test('a GIF is refused with the format message; a suggestion chosen after generation shows at once and after a reload', async () => {
    const app = await start();
    const dialog = await openCoverDialog(app);
    await dialog.getByTestId('cover-file').setInputFiles({ name: 'cover.gif', mimeType: 'image/gif', buffer: GIF });
    await app.page.getByText('PNG,JPG,JPEG supported').waitFor();
    expect(await app.page.getByTestId('cover-crop').count()).toBe(0);

    // the first answer is still generating; the next poll brings the suggestions, the repeated one dropped
    await expect.poll(() => dialog.getAttribute('data-status'), { timeout: 12_000 }).toBe('SUCCESS');
    const candidates = dialog.locator('[data-testid="cover-candidate"][data-source="RECOMMEND"]');
    expect(await candidates.count()).toBe(2);
    const chosen = await candidates.nth(1).locator('img').getAttribute('src');
    await candidates.nth(1).click();
    await app.page.getByTestId('shelf-dialog-ok').click();
    await app.page.getByText('Cover updated successfully').waitFor();
    // A storage cover: the page fetches the chosen address itself and shows its copy.
    const hits = async () => JSON.parse((await suite.service.request('GET', '/__fake/object-images/hits')).body)[new URL(chosen!).pathname] ?? 0;
    await expect.poll(() => coverSrc(app)).toMatch(/^blob:/);
    expect(await hits()).toBeGreaterThan(0);

    await app.page.reload();
    await card(app).waitFor({ timeout: 20_000 });
    await expect.poll(() => coverSrc(app)).toMatch(/^blob:/);
    // the choice is queued for the service, or already sent, with the candidate's id
    const sent = async () =>
      (await suite.service.requests()).filter((r) => r.path.endsWith('/bookshelves/books/cover/select')).map((r) => JSON.parse(r.body || '{}'));
    const queued = async () =>
      (await readStore<{ operation?: string; request?: { body?: unknown } }>(app, ACCOUNT, 'tasks')).filter((t) => t.operation === 'book.cover').map((t) => t.request?.body);
    await expect.poll(async () => [...(await sent()), ...(await queued())][0], { timeout: 15_000 }).toEqual({ bookId: 'cv-1', coverSource: 'RECOMMEND', candidateId: 'cv-1-c3' });
    expect(app.errors).toEqual([]);
  });

  test('a cropped PNG shows at once as the new cover and stays after a reload', async () => {
    const app = await start();
    const dialog = await openCoverDialog(app);
    await dialog.getByTestId('cover-file').setInputFiles({ name: 'cover.png', mimeType: 'image/png', buffer: PNG });
    await app.page.getByTestId('cover-crop').waitFor();
    await app.page.getByTestId('cover-crop-confirm').click();
    expect(await app.page.getByTestId('cover-preview').getAttribute('src')).toMatch(/^data:image\/jpeg;base64,/);
    await app.page.getByTestId('shelf-dialog-ok').click();
    await app.page.getByText('Cover updated successfully').waitFor();
    await expect.poll(() => coverSrc(app)).toMatch(/^data:image\/jpeg;base64,/);
    const size = await card(app)
      .locator('[data-testid="book-cover"] img')
      .evaluate((img: HTMLImageElement) => new Promise<string>((resolve) => (img.complete ? resolve(`${img.naturalWidth}x${img.naturalHeight}`) : (img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`)))));
    expect(size).toBe('400x600');

    await app.page.reload();
    await card(app).waitFor({ timeout: 20_000 });
    // the local image until the service's address arrives, never the placeholder
    await expect.poll(() => card(app).locator('[data-testid="book-cover"]').getAttribute('data-placeholder')).toBe('false');
    expect(await coverSrc(app)).toMatch(/^(data:image\/jpeg|blob:|https:)/);
    const uploads = async () => (await suite.service.requests()).filter((r) => r.path.endsWith('/bookshelves/books/cover/upload')).length;
    const queued = async () => (await readStore<{ operation?: string }>(app, ACCOUNT, 'tasks')).filter((t) => t.operation === 'file.cover').length;
    await expect.poll(async () => (await uploads()) + (await queued()), { timeout: 15_000 }).toBeGreaterThan(0);
  });
});

describe('opening a book only the service has', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  test('downloads it first, with the fetching mark; a newer click supersedes the earlier one', async () => {
    const first = pagedBook();
    const second = epubArchive([
      { name: 'OEBPS/c1.xhtml', data: xhtml('One', '<h1>One</h1><p>Second book.</p>') },
      {
        name: 'OEBPS/content.opf',
        data: opf({
          version: '3.0',
          metadata: '    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000b002</dc:identifier>\n    <dc:title>Second</dc:title>\n    <dc:language>en</dc:language>\n    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>',
          items: [{ id: 'c1', href: 'c1.xhtml', type: 'application/xhtml+xml' }],
          spine: [{ idref: 'c1' }],
        }),
      },
    ]);
    const { objects } = await suite.service.seedSync({
      objects: [
        { name: 'first.epub', content: Buffer.from(first).toString('base64') },
        { name: 'second.epub', content: Buffer.from(second).toString('base64') },
      ],
    } as never);
    await suite.service.seedSync({
      books: [
        { bookId: 'dl-1', title: 'First Remote', sourceFileId: objects[0]!.fileId, sourceFileMd5: md5(first), sourceFileType: 'epub' },
        { bookId: 'dl-2', title: 'Second Remote', sourceFileId: objects[1]!.fileId, sourceFileMd5: md5(second), sourceFileType: 'epub' },
      ],
    } as never);
    const app = await suite.start('/library', {
      answers: signedInAnswers(ACCOUNT, suite.service.baseUrl),
    });
    const firstCard = app.page.locator('[data-testid="shelf-book"][data-title="First Remote"]');
    await firstCard.waitFor({ timeout: 20_000 });

    // the first book's file is held back until the second was opened
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const firstFile = objects[0]!.fileId;
    await app.page.context().route(
      (url) => url.href.includes(firstFile),
      async (route) => {
        await held;
        await route.continue();
      },
    );
    await firstCard.click();
    await firstCard.getByTestId('shelf-book-fetching').waitFor();
    expect(app.page.url()).toContain('/library');

    await app.page.locator('[data-testid="shelf-book"][data-title="Second Remote"]').click();
    await app.page.waitForURL(/\/reader\?ids=dl-2/, { timeout: 20_000 });
    release();
    await app.page.waitForTimeout(1_500);
    expect(app.page.url()).toMatch(/\/reader\?ids=dl-2/);
  });
});

describe('retrying a failed upload', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });
  const UPLOAD_PATHS = ['/api/files/uploads/direct', '/api/files/uploads/init'];
  const uploadsAnswer = (status: number) =>
    suite.service.setScenario({ rules: UPLOAD_PATHS.map((path) => ({ method: 'POST', path, status, body: { code: status, message: 'refused' } })) });

  // The shelf remembers a failed upload on the book's record.
  const markFailed = (app: AppPage) =>
    app.page.evaluate(
      (db) =>
        new Promise<void>((resolve, reject) => {
          const request = indexedDB.open(db);
          request.onerror = () => reject(request.error);
          request.onsuccess = () => {
            const tx = request.result.transaction('books', 'readwrite');
            const store = tx.objectStore('books');
            const all = store.getAll();
            all.onsuccess = () => {
              for (const e of all.result) store.put({ ...e, value: { ...e.value, cloudSyncFailed: true } });
            };
            tx.oncomplete = () => {
              request.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      ACCOUNT,
    );

  test('the card offers the retry: a refusal keeps the mark, a rejected sign-in opens sign-in, a success clears it for good', async () => {
    await uploadsAnswer(400);
    const app = await suite.start('/library', {
      answers: signedInAnswers(ACCOUNT, suite.service.baseUrl),
    });
    await shelfReady(app);
    const bytes = [...(await fixtureBytes('epub2.epub'))];
    await handOver(app, [{ source: 'drop', files: [{ token: 'up-1', name: 'epub2.epub' }] }], { 'up-1': { bytes } });
    const card = app.page.getByTestId('shelf-book');
    await card.waitFor({ timeout: 20_000 });
    const title = (await card.getAttribute('data-title')) ?? '';
    // the import's own upload was refused; nothing is in flight when the page reloads
    const leaseHeld = async () => (await readStore<{ id: string }>(app, ACCOUNT, 'checkpoints')).some((c) => c.id === 'schedulerLease');
    const tasks = async () => (await readStore<{ operation: string; status: string }>(app, ACCOUNT, 'tasks')).map((t) => `${t.operation}:${t.status}`);
    await expect.poll(tasks, { timeout: 20_000 }).toEqual(['file.upload:failed']);
    await expect.poll(leaseHeld, { timeout: 20_000 }).toBe(false);
    await markFailed(app);
    await app.page.reload();
    const retry = card.getByTestId('shelf-upload-retry');
    await retry.waitFor({ timeout: 20_000 });

    await retry.click();
    await app.page.getByText(`Failed to upload: ${title}`).waitFor({ timeout: 20_000 });
    await retry.waitFor();

    await uploadsAnswer(401);
    await retry.click();
    await app.page.waitForURL(/\/auth\?redirect=%2Flibrary|\/auth\?redirect=\/library/, { timeout: 20_000 });

    // a new document can run the sync only once this one has let go of it
    await expect.poll(leaseHeld, { timeout: 20_000 }).toBe(false);
    await suite.service.setScenario({ rules: [] });
    await app.page.goto(new URL('/library', app.page.url()).href);
    await retry.waitFor({ timeout: 20_000 });
    await retry.click();
    await app.page.getByTestId('upload-notice-view').waitFor({ timeout: 20_000 });
    // the shelf reads the book back after the push: the mark stays gone
    await app.page.waitForTimeout(1_000);
    expect(await retry.count()).toBe(0);
    await app.page.reload();
    await card.waitFor({ timeout: 20_000 });
    await app.page.waitForTimeout(500);
    expect(await retry.count()).toBe(0);
  });
});
