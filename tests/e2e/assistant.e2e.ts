// The reading assistant in Chromium with web security on, the fake shell and
// the fake service's scripted answers.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-assistant' };

const sectionIndex = (app: AppPage) =>
  app.page.evaluate(() => (document.querySelector('vox-view') as { lastLocation?: { section?: { current?: number } } } | null)?.lastLocation?.section?.current ?? -1);

describe('the reading assistant', () => {
  const suite = useAppSuite({ fakeService: true });

  async function readerWithPanel(): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    await app.page.evaluate((href) => {
      history.pushState(null, '', href);
      dispatchEvent(new PopStateEvent('popstate'));
    }, `/reader?ids=${hash}`);
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    await app.page.getByTestId('assistant-button').click();
    await app.page.getByTestId('assistant-panel').waitFor();
    return app;
  }

  async function ask(app: AppPage, question: string): Promise<void> {
    const input = app.page.getByTestId('assistant-panel').locator('textarea');
    await input.fill(question);
    await input.press('Enter');
  }

  test('an answer shows numbered citations; a source opens in the same page with its cfi and underline', async () => {
    const app = await readerWithPanel();
    await ask(app, 'Where does the keeper go?');
    const answer = app.page.getByTestId('assistant-answer');
    await answer.waitFor({ timeout: 15_000 });
    const citations = answer.locator('span.source-index');
    await expect.poll(() => citations.allTextContents()).toEqual(['1', '1']);
    expect(await answer.locator('.markup').textContent()).not.toMatch(/\[|zz99|ab12/);

    const chat = (await suite.service.requests()).find((r) => r.method === 'POST' && r.path === '/api/reading/chats')!;
    expect(chat.headers.accept).toBe('text/event-stream');
    expect(JSON.parse(chat.body)).toMatchObject({ bookId: 'b-assistant', mode: 'NORMAL', title: 'Paged Book', question: 'Where does the keeper go?', history: [] });

    await answer.getByTestId('assistant-sources-toggle').click();
    const before = await sectionIndex(app);
    const pages = app.page.context().pages().length;
    await answer.getByTestId('assistant-source').first().click();
    await expect.poll(() => new URL(app.page.url()).searchParams.get('source_index'), { timeout: 10_000 }).toBe('ab12');
    expect(new URL(app.page.url()).searchParams.get('ids')).toBe(hash);
    // The stored answer's source was located after the answer, so the address carries its cfi.
    expect(new URL(app.page.url()).searchParams.get('cfi')).toMatch(/^epubcfi\(/);
    await expect.poll(() => sectionIndex(app), { timeout: 15_000 }).not.toBe(before);
    await expect
      .poll(
        () =>
          app.page.evaluate(() => {
            const view = document.querySelector('vox-view') as unknown as { renderer?: { getContents(): { overlayer?: { element: Element } }[] } };
            return (view.renderer?.getContents() ?? []).reduce((n, c) => n + (c.overlayer?.element.children.length ?? 0), 0);
          }),
        { timeout: 10_000 },
      )
      .toBeGreaterThan(0);
    expect(app.page.context().pages().length).toBe(pages);
  });

  test('stop aborts a running answer; the daily limit replaces the input by its band', async () => {
    const app = await readerWithPanel();
    await ask(app, 'slow answer please');
    const stop = app.page.getByTestId('assistant-panel').locator('.ant-sender-actions-btn-loading-button, [data-testid="assistant-stop"]').first();
    await stop.click({ timeout: 10_000 });
    await expect.poll(() => app.page.getByTestId('assistant-panel').locator('textarea').isEnabled()).toBe(true);
    await expect.poll(() => app.page.getByTestId('assistant-loading').count()).toBe(0);

    await ask(app, 'limit reached?');
    await app.page.getByTestId('assistant-daily-limit').waitFor({ timeout: 10_000 });
    expect(await app.page.getByTestId('assistant-daily-limit').textContent()).toBe('Daily Q&A limit reached~');
    expect(await app.page.getByTestId('assistant-failed').textContent()).toBe('Daily max request limit reached');
    expect(await app.page.getByTestId('assistant-panel').locator('textarea').count()).toBe(0);
  });

  test('a hostile answer runs nothing and calls nothing; its https link goes to the opener', async () => {
    const app = await readerWithPanel();
    const url = app.page.url();
    await ask(app, 'hostile answer');
    const answer = app.page.getByTestId('assistant-answer');
    await answer.waitFor({ timeout: 15_000 });
    // The unsafe links are plain text now: clicking them does nothing.
    await answer.getByText('in-app').click();
    expect(await answer.locator('img, script, form, button[type=submit], iframe').count()).toBe(0);
    const before = (await app.calls()).length;
    await answer.getByRole('link', { name: 'safe link' }).click();
    await expect.poll(async () => (await app.calls('opener:open_url')).map((c) => (c.payload as { url?: string }).url)).toEqual(['https://example.org/safe']);
    // Log batches travel too; nothing else reaches the shell.
    expect((await app.calls()).slice(before).map((c) => c.cmd).filter((cmd) => cmd !== 'append_diagnostic_logs')).toEqual(['opener:open_url']);
    expect(await app.page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
    expect(app.page.url()).toBe(url);
  });

  test('a cut stream fails with the service error; a coded event fails with its message', async () => {
    const app = await readerWithPanel();
    await ask(app, 'cut short');
    await expect.poll(() => app.page.getByTestId('assistant-failed').textContent(), { timeout: 10_000 }).toBe('Service error, please try again later');
    await ask(app, 'coded reply');
    await expect.poll(() => app.page.getByTestId('assistant-failed').textContent(), { timeout: 10_000 }).toBe('Refused by the service');
  });

  test('a stream held past 60 s on the page clock still completes', async () => {
    const app = await readerWithPanel();
    await app.page.clock.install();
    await ask(app, 'hold on');
    await expect.poll(() => app.page.getByTestId('assistant-panel').textContent(), { timeout: 10_000 }).toContain('wait for it');
    await app.page.clock.fastForward(61_000);
    const answer = app.page.getByTestId('assistant-answer');
    await answer.waitFor({ timeout: 15_000 });
    expect((await answer.locator('.markup').textContent())?.trim()).toBe('wait for it ... done');
    expect(await app.page.getByTestId('assistant-failed').count()).toBe(0);
  });
});
