import { describe, expect, test } from 'vitest';
import { PDF_PASSWORD } from '../../../tools/fixtures/pdf/index.ts';
import { drawnPages } from '../../../reader-engine/pdf-thumbnails/layout.ts';
import type { EngineHarness } from './server.ts';
import { usePdfHarness } from './pdf-support.ts';

const PANEL_HEIGHT = 600;

/** The cells in the grid and the pages whose canvas is drawn. */
const cells = (h: EngineHarness) =>
  h.page.evaluate(() => {
    const all = [...document.querySelectorAll<HTMLElement>('#panel .pdf-thumbnail')];
    return {
      pages: all.map((cell) => Number(cell.dataset.page)),
      drawn: all.filter((cell) => cell.querySelector('canvas')).length,
    };
  });

const scrollTo = (h: EngineHarness, top: number) =>
  h.page.evaluate(async (top) => {
    const scroller = document.querySelector('#panel .pdf-thumbnails')!;
    scroller.scrollTop = top;
    // The range is taken on the next animation frame; React commits right after.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return scroller.scrollTop;
  }, top);

const expected = (top: number, pages = 1000) => {
  const { first, last } = drawnPages(top, PANEL_HEIGHT, 2, pages);
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
};

describe('PDF thumbnails in Chromium', () => {
  const { open } = usePdfHarness();

  test('a 400 px panel has two columns with 55 px side padding; 390 px has one', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.thumbnails('text.pdf', { panel: 400 }));
    await h.page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length === 3);
    const layout = () =>
      h.page.evaluate(() => {
        const panel = document.getElementById('panel')!.getBoundingClientRect();
        const grid = document.querySelector('#panel .pdf-thumbnails-grid')!.getBoundingClientRect();
        const lefts = [...document.querySelectorAll('#panel .pdf-thumbnail')].map((cell) => cell.getBoundingClientRect().left - grid.left);
        const canvas = document.querySelector<HTMLCanvasElement>('#panel .pdf-thumbnail canvas')!;
        return { padding: grid.left - panel.left, width: grid.width, lefts, canvasWidth: canvas.getBoundingClientRect().width };
      });
    expect(await layout()).toEqual({ padding: 55, width: 272, lefts: [0, 142, 0], canvasWidth: 82 });
    await h.page.evaluate(() => window.pdfHarness.thumbnails('text.pdf', { panel: 390 }));
    // The grid is drawn again for the new panel before its cells are laid out.
    await h.page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length === 3 && document.querySelector('#panel .pdf-thumbnails-grid'));
    await expect.poll(layout, { timeout: 10_000 }).toMatchObject({ padding: 20, width: 130, lefts: [0, 0, 0] });
  });

  test('the 1000-page grid draws only the visible rows ± 4 while scrolling, and a click sends the view there', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.thumbnails('pages-1000.pdf', { panel: 400 }));
    await h.page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length > 0, null, { timeout: 30_000 });
    expect((await cells(h)).pages).toEqual(expected(0));

    // The last one runs into the end of the grid.
    for (const wanted of [152 * 100, 152 * 250 + 40, 152 * 499, 152 * 30]) {
      const top = await scrollTo(h, wanted);
      expect((await cells(h)).pages, `scrollTop ${top}`).toEqual(expected(top));
    }
    const middle = 152 * 250;
    await scrollTo(h, middle);
    await h.page.waitForFunction((n) => document.querySelectorAll('#panel .pdf-thumbnail canvas').length === n, expected(middle).length, { timeout: 30_000 });
    expect(await cells(h)).toEqual({ pages: expected(middle), drawn: expected(middle).length });

    await h.page.click('#panel .pdf-thumbnail[data-page="503"]');
    expect(await h.page.evaluate(() => window.pdfHarness.goTos)).toEqual([502]);
    expect(await h.page.getAttribute('#panel .pdf-thumbnail[data-page="503"]', 'aria-current')).toBe('page');
  });

  test('a wrong stored password opens the dialog with the error line once; the right one draws the page', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.storePassword('locked-book', 'not-the-password'));
    await h.page.evaluate(() => window.pdfHarness.thumbnails('password.pdf', { panel: 400, bookKey: 'locked-book' }));
    const dialog = h.page.locator('.ant-modal');
    await dialog.waitFor();
    await expect.poll(() => dialog.textContent()).toContain('Incorrect password. Try again.');
    // No retry loop: the one dialog waits for the reader.
    await h.page.waitForTimeout(1_000);
    expect(await h.page.locator('.ant-modal').count()).toBe(1);
    expect(h.console.filter((line) => line.includes('not-the-password'))).toEqual([]);

    await h.page.keyboard.press('Escape');
    await h.page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
    await h.page.fill('.ant-modal input', PDF_PASSWORD);
    await h.page.keyboard.press('Enter');
    await h.page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length === 1);
    await dialog.waitFor({ state: 'hidden' });
    expect(h.console.filter((line) => line.includes(PDF_PASSWORD))).toEqual([]);
  });
});
