// Books the shell hands over, in Chromium with web security on, the fake
// shell scripting the hand-over commands and events, and the fake service.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { handOver, shelfReady, shellDo } from './support/reader-session.ts';

const released = async (app: AppPage) => (await app.calls('release_external_files')).map((call) => (call.payload as { tokens: string[] }).tokens);

const importsStarted = async (app: AppPage) =>
  (await app.logEvents()).filter((entry) => entry.event === 'import.batch' && entry.metadata.status === 'started').length;

// Twenty books with titles of their own, so that none is a duplicate of another.
async function distinctBooks(n: number): Promise<number[][]> {
  const text = new TextDecoder().decode(await fixtureBytes('book.fb2'));
  return Array.from({ length: n }, (_, i) => [...new TextEncoder().encode(text.replace(/<book-title>[\s\S]*?<\/book-title>/, `<book-title>Lantern ${i + 1}</book-title>`))]);
}

describe('importing handed-over books', () => {
  const suite = useAppSuite({ fakeService: true });

  test('21 handed-over files give the limit warning, import nothing and are all released', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const files = Array.from({ length: 21 }, (_, i) => ({ token: `tok-${i}`, name: `book ${i}.epub` }));
    await handOver(app, [{ source: 'open', files }]);
    await app.page.getByText('File limit exceeded. Please select up to 20 files.').waitFor();
    await expect.poll(() => released(app)).toEqual([files.map((f) => f.token)]);
    expect(await app.calls('read_external_file')).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  test('a batch over the limit queued before the page started still shows the limit warning', async () => {
    const files = Array.from({ length: 200 }, (_, i) => ({ token: `start-${i}`, name: `book ${i}.epub` }));
    // The widget code that shows messages arrives late, as it may in a busy window.
    const lateWidgets = async (page: Page) => {
      await page.route('**/assets/antd-*.js', async (route) => {
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await route.continue();
      });
    };
    const app = await suite.start('/', {
      answers: { take_pending_open_files: { value: [{ source: 'open', files }], then: { value: [] } } },
      prepare: lateWidgets,
    });
    await app.page.getByText('File limit exceeded. Please select up to 20 files.').waitFor({ timeout: 20_000 });
    await expect.poll(() => released(app)).toEqual([files.map((f) => f.token)]);
    expect(await app.calls('read_external_file')).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  test('one handed-over file opens in the reader, and handed over again it opens without a second import', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const bytes = [...(await fixtureBytes('epub2.epub'))];
    await handOver(app, [{ source: 'open', files: [{ token: 'first', name: 'epub2.epub' }] }], { first: { bytes } });
    await app.page.getByTestId('route-reader').waitFor({ timeout: 20_000 });
    const opened = new URL(app.page.url());
    expect(opened.searchParams.get('ids')).toBeTruthy();
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    expect(await released(app)).toEqual([['first']]);
    await expect.poll(() => importsStarted(app), { timeout: 10_000 }).toBe(1);

    // From the reader: the hand-over switches to the shelf, finds the book there and opens it.
    await handOver(app, [{ source: 'open', files: [{ token: 'again', name: 'copy.epub' }] }], { again: { bytes } });
    await expect.poll(() => released(app), { timeout: 20_000 }).toEqual([['first'], ['again']]);
    await app.page.getByTestId('route-reader').waitFor({ timeout: 20_000 });
    expect(new URL(app.page.url()).searchParams.get('ids')).toBe(opened.searchParams.get('ids'));
    expect(await importsStarted(app)).toBe(1);
    expect(app.errors).toEqual([]);
  });

  test('drags over the window show the drop overlay; under a dialog there is none and a drop is released unread', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const overlay = app.page.getByTestId('import-drop-overlay');
    const drag = (type: string) => shellDo(app, `shell.emit('folivox://webview-drag', { type: '${type}', x: 10, y: 20 });`);
    await drag('enter');
    await overlay.waitFor();
    expect(await overlay.textContent()).toContain('Release to start upload');
    await drag('over');
    await drag('leave');
    await overlay.waitFor({ state: 'detached' });

    await app.page.evaluate(() => {
      const dialog = document.createElement('div');
      dialog.setAttribute('role', 'dialog');
      dialog.setAttribute('aria-modal', 'true');
      dialog.textContent = 'a dialog';
      document.body.append(dialog);
    });
    await drag('enter');
    await handOver(app, [{ source: 'drop', files: [{ token: 'under-dialog', name: 'book.epub' }] }]);
    await expect.poll(() => released(app)).toEqual([['under-dialog']]);
    expect(await overlay.count()).toBe(0);
    expect(await app.calls('read_external_file')).toEqual([]);
  });

  test('a 20-file drop shows its progress and then "Import complete (20 successful, 0 failed)"', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const books = await distinctBooks(20);
    const files = books.map((_, i) => ({ token: `drop-${i}`, name: `lantern ${i + 1}.fb2` }));
    // Each read takes a while, so every step of the count is on screen for a moment.
    const reads = Object.fromEntries(files.map((f, i) => [f.token, { bytes: books[i]!, delayMs: 150 }]));
    await handOver(app, [{ source: 'drop', files }], reads);
    const progress = (text: string) =>
      app.page.waitForFunction((wanted) => document.querySelector('[data-testid="import-progress-text"]')?.textContent === wanted, text, {
        timeout: 30_000,
        polling: 'raf',
      });
    await progress('Importing 3/20 files...');
    await progress('Import complete (20 successful, 0 failed)');
    expect(await released(app)).toEqual([files.map((f) => f.token)]);
    await expect.poll(() => app.page.getByTestId('shelf-book').count()).toBe(20);
    expect(app.errors).toEqual([]);
  });

  test('the result names each failed file with its reason, and stays until it is closed', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    await app.page.clock.install();
    const [good] = await distinctBooks(1);
    const files = [
      { token: 'gone', name: 'gone.epub' },
      { token: 'broken', name: 'broken.epub' },
      { token: 'good', name: 'good.fb2' },
    ];
    await handOver(app, [{ source: 'drop', files }], {
      gone: { error: { code: 'FILE_OPERATION_FAILED', message: 'No such file or directory (os error 2)', retryable: false } },
      broken: { bytes: [...new TextEncoder().encode('not a book at all')] },
      good: { bytes: good! },
    });
    const text = app.page.getByTestId('import-progress-text');
    await expect.poll(() => text.textContent(), { timeout: 30_000 }).toBe('Import complete (1 successful, 2 failed)');
    const failures = await app.page.getByTestId('import-failures').locator('li').allTextContents();
    expect(failures).toHaveLength(2);
    expect(failures[0]).toBe('gone.epub: No such file or directory (os error 2)');
    expect(failures[1]).toMatch(/^broken\.epub: \S/);
    await app.page.clock.fastForward(15 * 60_000);
    expect(await app.page.getByTestId('import-failures').locator('li').count()).toBe(2);
    await app.page.locator('.import-progress-close').click();
    await app.page.getByTestId('import-progress-panel').waitFor({ state: 'detached' });
  });

  test('closing the panel while importing asks first; "Cancel Import" stops before the next file and still releases every token', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    const books = await distinctBooks(20);
    const files = books.map((_, i) => ({ token: `cancel-${i}`, name: `lantern ${i + 1}.fb2` }));
    const reads = Object.fromEntries(files.map((f, i) => [f.token, { bytes: books[i]!, delayMs: 250 }]));
    await handOver(app, [{ source: 'drop', files }], reads);
    const panel = app.page.getByTestId('import-progress-panel');
    await panel.getByText('Importing').waitFor();

    const close = panel.getByRole('button', { name: 'Close' });
    await close.click();
    const dialog = app.page.getByRole('dialog');
    await dialog.getByText('Are you sure you want to cancel the import?').waitFor();
    await dialog.getByText('Once canceled, files currently being imported will not be saved.').waitFor();
    await dialog.getByRole('button', { name: 'Continue Import' }).click();
    await dialog.waitFor({ state: 'detached' });

    await close.click();
    await dialog.getByRole('button', { name: 'Cancel Import' }).click();
    await panel.waitFor({ state: 'detached' });
    await expect.poll(() => released(app), { timeout: 20_000 }).toEqual([files.map((f) => f.token)]);
    // The tokens go once the batch has ended: the files read by then are all it read.
    expect((await app.calls('read_external_file')).length).toBeLessThan(20);
    expect(await panel.count()).toBe(0);
  });
});
