// The reading assistant in Chromium with web security on, the fake shell and
// the fake service's scripted answers.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';
import { serviceContextAnswer } from './support/service-context.ts';
import { goTo, readerShown, signedInState } from './support/reader-session.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-assistant' };

const sectionIndex = (app: AppPage) =>
  app.page.evaluate(() => (document.querySelector('vox-view') as { lastLocation?: { section?: { current?: number } } } | null)?.lastLocation?.section?.current ?? -1);

describe('the reading assistant', () => {
  const suite = useAppSuite({ fakeService: true });

  async function readerWithPanel(value: { hash: string; title: string; format: string; bookId?: string } = stored): Promise<AppPage> {
    const app = await suite.start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, value, book);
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
    // Nothing was selected: the question is asked from the page shown.
    expect(JSON.parse(chat.body).reference).toBeNull();
    expect(JSON.parse(chat.body).referenceExtends).toMatch(/Chapter 1 paragraph \d+: The quick brown fox/);

    await answer.getByTestId('assistant-sources-toggle').click();
    // The passage is located in the book after the answer: its address carries the cfi only then.
    const source = answer.locator('[data-testid="assistant-source"][data-located="true"]').first();
    await source.waitFor({ timeout: 20_000 });
    const before = await sectionIndex(app);
    const pages = app.page.context().pages().length;
    await source.click();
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

  test('an answer nested 20,000 deep is shown as its text, and a passage of markup as text too', async () => {
    const app = await readerWithPanel();
    await ask(app, 'nested answer');
    const answer = app.page.getByTestId('assistant-answer');
    await answer.waitFor({ timeout: 30_000 });
    expect(await answer.locator('.markup').textContent()).toContain('<b><i><i><i>');
    expect(await answer.locator('.markup i, .markup b').count()).toBe(0);
    await answer.getByTestId('assistant-sources-toggle').click();
    expect(await answer.getByTestId('assistant-source').textContent()).toContain('<b><i>Book</i></b> **text**');
    expect(await answer.getByTestId('assistant-source').locator('b, i, strong').count()).toBe(0);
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

  test('Deep Analysis of a book the shelf lacks uploads and binds it, builds the index and is ready with its tip', async () => {
    const status = '/api/bookshelves/books/rag/status';
    await suite.service.setScenario({
      rules: [
        { method: 'GET', path: status, times: 1, status: 200, body: { code: 0, data: { status: 0 } } },
        { method: 'GET', path: status, times: 1, status: 200, body: { code: 0, data: { status: 1 } } },
        { method: 'GET', path: status, status: 200, body: { code: 0, data: { status: 2 } } },
      ],
    });
    const app = await readerWithPanel({ hash, title: 'Paged Book', format: 'EPUB' });
    await app.page.getByTestId('assistant-deep-switch').click();
    await expect.poll(() => app.page.getByTestId('assistant-deep-progress').textContent(), { timeout: 20_000 }).toMatch(/^\d+%$/);
    await app.page.getByText('🎉 Deep Analysis is ready. Ask me any details, and I will answer with citations from the text.').waitFor({ timeout: 30_000 });
    expect(await app.page.getByTestId('assistant-deep-switch').getAttribute('aria-checked')).toBe('true');
    expect(await app.page.getByTestId('assistant-deep-progress').count()).toBe(0);

    const requests = await suite.service.requests();
    const bind = requests.find((r) => r.method === 'POST' && r.path === '/api/bookshelves/books/file');
    const bookId = JSON.parse(bind!.body).bookId as string;
    expect(bookId).toMatch(/-/);
    const asked = requests.filter((r) => r.path === status);
    expect(asked).toHaveLength(3);
    expect(asked.map((r) => r.query)).toEqual(Array(3).fill({ md5: hash, bookId }));
    expect(requests.indexOf(bind!)).toBeLessThan(requests.indexOf(asked[0]!));
    const build = requests.find((r) => r.path === '/api/bookshelves/books/rag/build')!;
    expect(JSON.parse(build.body)).toEqual({ bookId });
    expect(await app.page.evaluate(() => localStorage.getItem('ragTipsShowed'))).toBe('1');
  });

  test('a signed-in reader is shown the renaming tour once; a click in the book ends it', async () => {
    const account = 'acc-tour';
    await suite.service.seedSync({ books: [{ bookId: 'b-tour', title: 'Paged Book', sourceFileMd5: hash }] } as never);
    const signedIn = {
      get_auth_state: { value: signedInState(account) },
      ensure_desktop_guest: { value: signedInState(account) },
      get_api_session: { value: { database: account, generation: 1, profileId: 'profile-2' } },
      get_webview_request_context: serviceContextAnswer(suite.service.baseUrl, { account: true, token: 'account-token' }),
    };
    const app = await suite.start('/library', { answers: signedIn });
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-tour' }, book, account);
    await goTo(app, `/reader?ids=${hash}`);
    await readerShown(app);
    const hint = app.page.getByTestId('assistant-tour-hint');
    await hint.waitFor({ timeout: 15_000 });
    expect(await hint.textContent()).toBe('“Ask AI” is now “Veskora”, with more generative capabilities to enhance your reading experience.');
    expect(await hint.locator('svg[data-icon="sparkle"]').count()).toBe(1);
    expect(await app.page.getByTestId('reader-header').isVisible()).toBe(true);
    const seen = () =>
      app.page.evaluate(() =>
        Object.keys(localStorage)
          .filter((k) => k.startsWith('userLocalCache.'))
          .map((k) => JSON.parse(localStorage.getItem(k)!).readerAskAITourShown),
      );
    expect(await seen()).toContain(true);

    // A mouse-up inside the book's frame, reported by its relay, ends the tour.
    // (The frame is as wide as all its columns: the press goes to the middle of the window.)
    const frame = (await app.page.locator('vox-view iframe').first().boundingBox())!;
    const { width } = app.page.viewportSize()!;
    const at = { x: width / 2, y: frame.y + frame.height / 3 };
    expect(await app.page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.tagName, at)).toBe('VOX-VIEW');
    await app.page.mouse.click(at.x, at.y);
    await expect.poll(() => hint.count(), { timeout: 5_000 }).toBe(0);

    await app.page.reload();
    await readerShown(app);
    await app.page.getByTestId('assistant-button').waitFor({ state: 'attached' });
    await app.page.waitForTimeout(3500);
    expect(await hint.count()).toBe(0);
  });
});
