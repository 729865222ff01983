// The read-aloud panel in the reader's footer, in Chromium with the test
// bundle, the fake shell and the fake service: opening and closing, the
// busy rule, the rate scale and the audio error report.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite, type AppSuite } from './support/app-suite.ts';
import { openReader, readerShown, signIn } from './support/reader-session.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-tts' };

async function contentFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

/** Selects the first `words` words of a paragraph with the mouse, once the page has stopped laying out. */
async function dragSelect(app: AppPage, frame: Frame, selector: string, words: number): Promise<void> {
  const measure = () => frame.evaluate(
    ([sel, n]) => {
      const text = document.querySelector(sel)!.firstChild!;
      const ends = [...text.textContent!.matchAll(/\S+/g)];
      const range = document.createRange();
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
  // A busy machine may still re-lay the page out (late fonts): two readings 100 ms apart agree first.
  let box = await measure();
  await expect
    .poll(async () => {
      const previous = box;
      await new Promise((settle) => setTimeout(settle, 100));
      box = await measure();
      return JSON.stringify(box) === JSON.stringify(previous);
    }, { timeout: 15_000 })
    .toBe(true);
  const frameBox = (await (await frame.frameElement()).boundingBox())!;
  await app.page.mouse.move(frameBox.x + box.x1, frameBox.y + box.y1);
  await app.page.mouse.down();
  await app.page.mouse.move(frameBox.x + box.x2, frameBox.y + box.y2, { steps: 8 });
  await app.page.mouse.up();
}

const footer = (app: AppPage) => app.page.getByTestId('reader-footer');

// The test bundle's speech hosts (.env.e2e), answered by the fake's speech server.
const SPEECH_HOSTS = ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'];

async function openBook(suite: AppSuite, account?: string): Promise<AppPage> {
  const app = await suite.start('/library');
  await app.page.getByTestId('route-library').waitFor();
  if (account) await signIn(app, suite.service.baseUrl, account);
  await storeBook(app, stored, book, account);
  await openReader(app, `ids=${hash}`);
  return app;
}

describe('the read-aloud panel', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });
  const readerWithBook = (account?: string) => openBook(suite, account);

  test('a first open shows the panel silently; after close it stays closed on the next opening until play', async () => {
    const app = await readerWithBook();
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    expect(await footer(app).getByTestId('tts-play').getAttribute('data-state')).toBe('paused');
    expect(await app.page.evaluate(() => [...document.querySelectorAll('audio')].some((a) => !a.paused))).toBe(false);

    await footer(app).getByTestId('tts-close').click();
    await footer(app).getByTestId('tts-open').waitFor();
    await app.page.reload();
    await readerShown(app);
    await footer(app).getByTestId('tts-open').waitFor({ timeout: 15_000 });
    // the opening waits up to 20 × 150 ms; it must not open after that either
    await app.page.waitForTimeout(3500);
    expect(await footer(app).getByTestId('tts-panel').count()).toBe(0);

    await footer(app).getByTestId('tts-open').click();
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
  });

  test('the voice list stays hidden after the panel opens until the voice button is pressed', async () => {
    const app = await readerWithBook();
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    await app.page.mouse.move(0, 0);
    // the picker has chosen its start voice, yet none of its lists shows
    await expect.poll(() => footer(app).getByTestId('tts-voice-button').textContent(), { timeout: 15_000 }).toBe('Ava');
    expect(await app.page.getByTestId('voice-picker').isVisible()).toBe(false);
    expect(await app.page.getByRole('tab', { name: 'Voice Plaza' }).isVisible()).toBe(false);
    expect(await app.page.locator('[data-testid="voice-row"]:visible').count()).toBe(0);

    await footer(app).getByTestId('tts-voice-button').click();
    await app.page.locator('[data-testid="voice-list-plaza"] [data-testid="voice-row"]').first().waitFor({ state: 'visible', timeout: 10_000 });
    // a click into the book closes it again
    const frame = await contentFrame(app);
    await frame.locator('#c1p0').click();
    await expect.poll(() => app.page.getByTestId('voice-picker').isVisible(), { timeout: 5_000 }).toBe(false);
  });

  test('while a batch is prepared, next shows "loading, retry" instead of moving', async () => {
    const app = await readerWithBook();
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    await footer(app).getByTestId('tts-play').click();
    await expect.poll(() => footer(app).getByTestId('tts-play').getAttribute('data-state'), { timeout: 10_000 }).toBe('busy');
    await footer(app).getByTestId('tts-next').click();
    await app.page.getByText('Loading, please try again later!').first().waitFor({ timeout: 10_000 });
  });

  test('the rate buttons step by 0.1 and the rate is stored for the book', async () => {
    const app = await readerWithBook();
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    await footer(app).getByTestId('tts-rate').click();
    await app.page.getByTestId('tts-rate-plus').click();
    await app.page.getByTestId('tts-rate-plus').click();
    await expect.poll(() => footer(app).getByTestId('tts-rate').textContent()).toBe('1.2x');
    // stored 500 ms after the last change
    await app.page.waitForTimeout(1500);
    await app.page.reload();
    await readerShown(app);
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    expect(await footer(app).getByTestId('tts-rate').textContent()).toBe('1.2x');
  });

  test('the audio error report lists the service types and sends the chosen ones', async () => {
    const app = await readerWithBook('acc-tts');
    const frame = await contentFrame(app);
    await dragSelect(app, frame, '#c1p0', 4);
    const popup = app.page.getByTestId('selection-popup');
    await popup.getByRole('menuitem', { name: 'TTS Correction' }).click();
    const dialog = app.page.getByTestId('tts-report-dialog');
    await dialog.waitFor({ timeout: 10_000 });
    await dialog.getByTestId('tts-report-type-pause').click();
    await dialog.getByTestId('tts-report-type-other').click();
    expect(await app.page.getByTestId('tts-report-confirm').isDisabled()).toBe(true);
    await dialog.getByTestId('tts-report-detail').fill('Too fast');
    await app.page.getByTestId('tts-report-confirm').click();
    await app.page.getByText('Thank you, your report has been submitted').first().waitFor({ timeout: 10_000 });
    const sent = (await suite.service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/reading/corrections').map((r) => JSON.parse(r.body));
    expect(sent).toEqual([
      expect.objectContaining({ bookId: 'b-tts', relevantText: 'Chapter 1 paragraph 0:', error: '停顿不当，其他', errorDetail: 'Too fast' }),
    ]);
  });
});

describe('listening while the panel is closed', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', hosts: SPEECH_HOSTS });
  const speechRequests = async (): Promise<Record<string, unknown>[]> =>
    JSON.parse((await suite.service.request('GET', '/__fake/tts')).body).instances.default?.requests ?? [];

  test('"Listen" on a selection, the panel never opened on this page, reads with the book language\'s default voice', async () => {
    const app = await openBook(suite);
    await footer(app).getByTestId('tts-close').click();
    await footer(app).getByTestId('tts-open').waitFor();
    // A fresh page: no picker has ever been mounted on it.
    await app.page.reload();
    await readerShown(app);
    await footer(app).getByTestId('tts-open').waitFor({ timeout: 15_000 });
    expect(await footer(app).getByTestId('voice-picker').count()).toBe(0);

    const frame = await contentFrame(app);
    await dragSelect(app, frame, '#c1p0', 4);
    await app.page.getByTestId('selection-popup').getByRole('menuitem', { name: 'Listen' }).click();

    // The catalogue's first English voice of the fake; every request names it.
    await expect.poll(async () => (await speechRequests()).length, { timeout: 20_000 }).toBeGreaterThan(0);
    const voices = (await speechRequests()).map((r) => r.voiceId);
    expect(new Set(voices)).toEqual(new Set(['engine-1001']));
    await expect.poll(() => footer(app).getByTestId('tts-play').getAttribute('data-state'), { timeout: 20_000 }).toBe('playing');
  });
});
