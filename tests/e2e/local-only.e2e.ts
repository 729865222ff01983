// A start with no service set up: the shell cannot sign the guest in, so
// every request context fails. Reading a local book, opening it and
// selecting text, shows no error about a service the reader never set up;
// a feature asked for says in its own words that it failed, and the shell is
// asked for a request context once.
import type { Frame } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import type { FakeAnswer } from './support/fake-shell.ts';
import { openReader } from './support/reader-session.ts';
import { frenchBook, md5, storeBook } from './reader/books.ts';

const NOT_CONFIGURED = { code: 'GUEST_AUTH_UNAVAILABLE', message: 'Desktop guest authentication is not configured.', retryable: false };
const LOCAL_ONLY: Record<string, FakeAnswer> = {
  ensure_desktop_guest: { error: NOT_CONFIGURED },
  get_webview_request_context: { error: NOT_CONFIGURED },
};

const book = frenchBook();
const hash = md5(book);

const contextCalls = async (app: AppPage) => (await app.calls('get_webview_request_context')).length;

/** Lets the failed requests' handlers run and anything they show be drawn. */
const settled = (app: AppPage) =>
  app.page.evaluate(
    () => new Promise<void>((resolve) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve())), 200)),
  );

async function bookFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

describe('a local-only start', () => {
  const suite = useAppSuite();

  test('opening a book and selecting its text show no service error', async () => {
    const app = await suite.start('/library', { answers: LOCAL_ONLY });
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Livre', format: 'EPUB', bookId: 'b-local' }, book);
    await openReader(app, `ids=${hash}`);
    await expect.poll(() => contextCalls(app), { timeout: 15_000 }).toBeGreaterThan(0);

    const frame = await bookFrame(app);
    const word = await frame.evaluate(() => {
      const text = document.querySelector('#p0')!.firstChild!;
      const range = document.createRange();
      range.setStart(text, text.textContent!.indexOf('homme'));
      range.setEnd(text, text.textContent!.indexOf('homme') + 5);
      const r = range.getClientRects()[0]!;
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const box = (await (await frame.frameElement()).boundingBox())!;
    await app.page.mouse.dblclick(box.x + word.x, box.y + word.y);
    await app.page.getByTestId('selection-popup').waitFor({ timeout: 10_000 });
    await settled(app);

    expect(await app.page.getByText(NOT_CONFIGURED.message).count()).toBe(0);
    expect(await app.page.locator('.ant-message-error').count()).toBe(0);

    // Asked for, a feature that needs the service says so in its own words.
    await app.page.getByTestId('selection-popup').getByRole('menuitem', { name: 'Translate' }).click();
    await app.page.getByTestId('word-translation').getByText('Failed to fetch translation').waitFor({ timeout: 10_000 });
    expect(await app.page.getByText(NOT_CONFIGURED.message).count()).toBe(0);

    // The shell was asked once, and its answer logged once.
    expect(await contextCalls(app)).toBe(1);
    const failed = (await app.logEvents()).filter((e) => e.event === 'auth.get_webview_request_context' && e.metadata.status === 'failed');
    expect(failed.map((e) => e.metadata.errorCode)).toEqual(['GUEST_AUTH_UNAVAILABLE']);
  });
});
