// Shelf actions of a signed-in account in Chromium against the fake service:
// the cover dialog refuses a GIF, and a chosen or cropped cover shows at once
// and after a reload.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { serviceContextAnswer } from './support/service-context.ts';
import { signedInState } from './support/reader-session.ts';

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
      answers: {
        get_auth_state: { value: signedInState(ACCOUNT) },
        ensure_desktop_guest: { value: signedInState(ACCOUNT) },
        get_api_session: { value: { database: ACCOUNT, generation: 1, profileId: 'profile-2' } },
        get_webview_request_context: serviceContextAnswer(suite.service.baseUrl, { account: true, token: 'account-token' }),
      },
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
    await expect.poll(() => coverSrc(app)).toBe(chosen);

    await app.page.reload();
    await card(app).waitFor({ timeout: 20_000 });
    await expect.poll(() => coverSrc(app)).toBe(chosen);
    // the choice reaches the service once the sync engine sends it
    const sent = async () =>
      (await suite.service.requests()).filter((r) => r.path.endsWith('/bookshelves/books/cover/select')).map((r) => JSON.parse(r.body ?? '{}'));
    await expect.poll(sent, { timeout: 15_000 }).toEqual([{ bookId: 'cv-1', coverSource: 'RECOMMEND', candidateId: 'cv-1-c3' }]);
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
    await expect
      .poll(async () => (await suite.service.requests()).filter((r) => r.path.endsWith('/bookshelves/books/cover/upload')).length, { timeout: 15_000 })
      .toBe(1);
  });
});
