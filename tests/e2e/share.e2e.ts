// Sharing in Chromium against the fake service. The panel: restricted books
// are left out after "Continue Sharing", and the QR code downloads as the PNG
// it shows, inverted in dark mode. The landing page: no code, no request; a
// share of deleted books; a single book added with `returnExisted` and opened
// in the reader; several books added to the shelf; on Android the app is
// tried first and the download page follows after 3 s.
import { readFile } from 'node:fs/promises';
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { recordOutsideRequests } from './support/outside-requests.ts';
import { signedInAnswers } from './support/reader-session.ts';

const ACCOUNT = 'acc-share';
const BOOKS = [
  { bookId: 'sb-1', title: 'Harbour Lights', sourceFileMd5: 'a'.repeat(32) },
  { bookId: 'sb-2', title: 'Restricted Atlas', sourceFileMd5: 'b'.repeat(32) },
  { bookId: 'sb-3', title: 'Winter Orchard', sourceFileMd5: 'c'.repeat(32) },
];

describe('the share panel', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function shareAll(colorScheme: 'light' | 'dark'): Promise<AppPage> {
    await suite.service.seedSync({ books: BOOKS } as never);
    const app = await suite.start('/library', {
      context: { colorScheme, acceptDownloads: true },
      answers: signedInAnswers(ACCOUNT, suite.service.baseUrl),
    });
    const card = app.page.locator('[data-testid="shelf-book"][data-title="Harbour Lights"]');
    await card.waitFor({ timeout: 20_000 });
    await app.page.locator('[data-testid="shelf-book"][data-title="Winter Orchard"]').waitFor();
    await card.hover();
    await card.getByTestId('shelf-card-check').click();
    await app.page.getByRole('button', { name: 'Select All' }).click();
    await app.page.getByTestId('shelf-batch-bar').getByTestId('shelf-share').click();
    await app.page.getByTestId('share-agree').click();
    return app;
  }

  /** The QR canvas's top-left pixel (inside the quiet zone): the background colour. */
  const qrBackground = (app: AppPage) =>
    app.page.getByTestId('share-qr').evaluate((canvas: HTMLCanvasElement) => [...canvas.getContext('2d')!.getImageData(1, 1, 1, 1).data.slice(0, 3)]);

  test('"Continue Sharing" shares the two unrestricted books; the QR code downloads as "QRCode.png"', async () => {
    const app = await shareAll('light');
    await app.page.getByTestId('share-restricted-book').getByText('Restricted Atlas').waitFor();
    await app.page.getByTestId('share-continue').click();
    await app.page.getByTestId('share-ready').waitFor({ timeout: 20_000 });
    const created = JSON.parse((await suite.service.request('GET', '/__fake/share/created')).body).data as Record<string, string[]>;
    expect(Object.values(created).map((ids) => [...ids].sort())).toEqual([['sb-1', 'sb-3']]);
    expect(await app.page.getByTestId('share-url').textContent()).toMatch(/\/s\/c1$/);
    await expect.poll(() => qrBackground(app)).toEqual([255, 255, 255]);

    const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.getByTestId('share-download-qr').click()]);
    expect(download.suggestedFilename()).toBe('QRCode.png');
    const bytes = await readFile((await download.path())!);
    expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    // the file is the drawn canvas: same size
    const width = await app.page.getByTestId('share-qr').evaluate((canvas: HTMLCanvasElement) => canvas.width);
    expect(bytes.readUInt32BE(16)).toBe(width);
  });

  test('in dark mode the QR code is drawn inverted', async () => {
    const app = await shareAll('dark');
    await app.page.getByTestId('share-continue').click();
    await app.page.getByTestId('share-ready').waitFor({ timeout: 20_000 });
    await expect.poll(() => qrBackground(app)).toEqual([0, 0, 0]);
  });
});

describe('the share landing page', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });
  const shareRequests = async () => (await suite.service.requests()).filter((r) => r.path.startsWith('/api/share/'));

  test('without a code nothing is asked; deleted books show the empty state', async () => {
    const { page } = await suite.start('/s/_');
    await page.getByTestId('share-deleted').getByText('Deleted').waitFor();
    expect(await shareRequests()).toEqual([]);
    await page.evaluate(() => {
      history.pushState(null, '', '/s/none');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await expect.poll(async () => (await shareRequests()).map((r) => r.path)).toEqual(['/api/share/detail']);
    await page.getByTestId('share-read-world').waitFor();
  });

  test('a single book is added with returnExisted and opens in the reader', async () => {
    const { page } = await suite.start('/s/one');
    await page.getByTestId('share-single').getByText('Shared Book 1').waitFor();
    expect(await page.getByTestId('share-single').textContent()).toContain('Unknown');
    expect(await page.evaluate(() => [document.title, document.querySelector('meta[name="description"]')?.getAttribute('content')])).toEqual(['Share one', 'Books shared as one']);
    await page.getByTestId('share-open-in-app').click();
    await expect.poll(() => page.evaluate(() => location.pathname + location.search)).toBe('/reader?ids=copy-shared-1&forceReload=true');
    const added = JSON.parse((await suite.service.request('GET', '/__fake/share/added')).body).data;
    expect(added).toEqual([{ shareId: 'one', bookIds: ['shared-1'], returnExisted: true }]);
  });

  test.each([
    ['stored', 1],
    ['outside', 0],
    ['plain', 0],
  ])('the "%s" cover: only one on the service storage loads, through the page; no other host is asked', async (code, shown) => {
    const { page } = await suite.start(`/s/${code}`);
    const asked = recordOutsideRequests(page);
    await page.reload();
    await page.getByTestId('share-single').getByText('Shared Book 1').waitFor();
    const cover = page.getByTestId('share-single').locator('img.share-landing-cover');
    if (shown) await expect.poll(() => cover.getAttribute('src'), { timeout: 10_000 }).toMatch(/^blob:/);
    else expect(await cover.count()).toBe(0);
    expect(asked).toEqual([]);
  });

  test('several books: a selection, then the shelf', async () => {
    const { page } = await suite.start('/s/three');
    await page.getByTestId('share-list').waitFor();
    await page.getByTestId('share-book').nth(1).click();
    await page.getByTestId('share-add-to-library').click();
    await expect.poll(() => page.evaluate(() => location.pathname)).toBe('/library');
    const added = JSON.parse((await suite.service.request('GET', '/__fake/share/added')).body).data;
    expect(added).toEqual([{ shareId: 'three', bookIds: ['shared-1', 'shared-3'], returnExisted: true }]);
  });

  test('on Android the app is tried in a hidden frame, and after 3 s the download page follows', async () => {
    const { page } = await suite.start('/s/one', {
      context: { userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36' },
    });
    await page.clock.install();
    await page.reload();
    await page.getByTestId('share-open-in-app').waitFor();
    // the page clock stands still from here, so only the steps below move it
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByTestId('share-open-in-app').click();
    expect(await page.locator('iframe[style*="display: none"]').count()).toBe(1);
    await page.clock.fastForward(2_900);
    expect(await page.evaluate(() => location.pathname)).toBe('/s/one');
    await page.clock.fastForward(200);
    await expect.poll(() => page.evaluate(() => location.pathname + location.search)).toMatch(/^\/download\?/);
  });
});
