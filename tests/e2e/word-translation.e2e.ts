// Word translation from the selection popup, in Chromium with the fake shell
// (a guest) and the fake service.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { FRENCH_PARAGRAPH as PARAGRAPH, frenchBook, md5, storeBook } from './reader/books.ts';

const book = frenchBook();
const hash = md5(book);

async function contentFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

/** Double-clicks a word of a paragraph (or its right-most one): the frame selects that word. */
async function selectWord(app: AppPage, frame: Frame, selector: string, word: string | 'rightmost'): Promise<void> {
  const box = await frame.evaluate(
    ([sel, w]) => {
      const text = document.querySelector(sel)!.firstChild!;
      const range = document.createRange();
      const rectOf = (at: number, length: number) => {
        range.setStart(text, at);
        range.setEnd(text, at + length);
        return range.getClientRects()[0]!;
      };
      const words = [...text.textContent!.matchAll(/\p{L}+/gu)].filter((m) => w === 'rightmost' || m[0] === w);
      const rects = words.map((m) => rectOf(m.index!, m[0].length)).filter((r) => r.right <= innerWidth);
      const r = w === 'rightmost' ? rects.reduce((a, b) => (b.right > a.right ? b : a)) : rects[0]!;
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    },
    [selector, word] as const,
  );
  const frameBox = (await (await frame.frameElement()).boundingBox())!;
  await app.page.mouse.dblclick(frameBox.x + box.x, frameBox.y + box.y);
}

describe('word translation', () => {
  const suite = useAppSuite({ fakeService: true, args: ['--autoplay-policy=no-user-gesture-required'] });

  async function reader(viewport?: { width: number; height: number }): Promise<{ app: AppPage; frame: Frame }> {
    const app = await suite.start('/library');
    if (viewport) await app.page.setViewportSize(viewport);
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Livre', format: 'EPUB', bookId: 'b-word' }, book);
    await app.page.evaluate((href) => {
      history.pushState(null, '', href);
      dispatchEvent(new PopStateEvent('popstate'));
    }, `/reader?ids=${hash}`);
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    return { app, frame: await contentFrame(app) };
  }

  test('a word opens the translation beside the selection popup; closing it stores "0" and the next selection comes alone', async () => {
    const { app, frame } = await reader();
    await selectWord(app, frame, '#p0', 'homme');
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    await popup.getByRole('menuitem', { name: 'Translate' }).click();
    const word = app.page.getByTestId('word-translation');
    await expect.poll(() => word.getByTestId('word-translation-word').textContent(), { timeout: 10_000 }).toBe('homme');
    expect(await word.getByTestId('word-translation-in-context').textContent()).toBe('CTX:homme');
    const sent = (await suite.service.requests()).filter((r) => r.path === '/api/translator/v1/translate/txt').map((r) => JSON.parse(r.body));
    expect(sent).toEqual([{ word: 'homme', txt: PARAGRAPH, fromLang: 'fr', wordStartIndex: PARAGRAPH.indexOf('homme') }]);
    const [a, w] = [(await popup.boundingBox())!, (await word.boundingBox())!];
    expect(w.x).toBeGreaterThanOrEqual(a.x + a.width);
    const viewport = app.page.viewportSize()!;
    expect(w.x + w.width).toBeLessThanOrEqual(viewport.width - 4);

    // The pronunciation plays from its address, pausing any other page audio first.
    await word.getByTestId('word-translation-play').click();
    await expect
      .poll(() => app.page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/static/translation/voice.wav'))), { timeout: 10_000 })
      .toBe(true);

    await popup.getByRole('menuitem', { name: 'Translate' }).click();
    await word.waitFor({ state: 'detached' });
    const stored = await app.page.evaluate((key) => JSON.parse(localStorage.getItem('defaultLocalCache') ?? '{}')[key], `ShowSelectWordModal.${hash}`);
    expect(stored).toBe('0');
    // a paragraph below the popup, which the Listen row makes taller
    await app.page.mouse.click(5, 300);
    await selectWord(app, frame, '#p7', 'rue');
    await popup.waitFor({ timeout: 10_000 });
    expect(await word.count()).toBe(0);
    expect((await suite.service.requests()).filter((r) => r.path === '/api/translator/v1/translate/txt').length).toBe(1);
  });

  test('at the right edge the translation opens leftwards inside the viewport; a choice of "1" opens it with the next selection', async () => {
    const { app, frame } = await reader({ width: 820, height: 760 });
    await app.page.evaluate((key) => localStorage.setItem('defaultLocalCache', JSON.stringify({ [key]: '1' })), `ShowSelectWordModal.${hash}`);
    await selectWord(app, frame, '#p0', 'rightmost');
    const popup = app.page.getByTestId('selection-popup');
    await popup.waitFor({ timeout: 10_000 });
    const word = app.page.getByTestId('word-translation');
    await word.getByTestId('word-translation-word').waitFor({ timeout: 10_000 });
    const [a, w] = [(await popup.boundingBox())!, (await word.boundingBox())!];
    const viewport = app.page.viewportSize()!;
    expect(w.x + w.width).toBeLessThanOrEqual(viewport.width - 4 + 0.5);
    expect(w.x).toBeGreaterThanOrEqual(4 - 0.5);
    expect(a.x + a.width + 4 + 300 + 4).toBeGreaterThan(viewport.width);
    expect(w.x).toBeLessThan(a.x);

    // Any other button turns the choice off: the next selection comes alone.
    await popup.getByRole('menuitem', { name: 'Copy' }).click();
    await word.waitFor({ state: 'detached' });
    const stored = await app.page.evaluate((key) => JSON.parse(localStorage.getItem('defaultLocalCache') ?? '{}')[key], `ShowSelectWordModal.${hash}`);
    expect(stored).toBe('0');
    await selectWord(app, frame, '#p0', 'homme');
    await popup.waitFor({ timeout: 10_000 });
    expect(await word.count()).toBe(0);
  });
});
