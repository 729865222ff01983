// Thumbnails of a 1000-page PDF in Chromium while flinging the grid: the
// cells in the page and the drawn canvases, sampled every animation frame,
// against the visible rows ± 4 and against the whole grid. Asserts nothing.
//   node --import tsx bench/engine-pdf-thumbnails/run.ts
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { drawnPages } from '../../reader-engine/pdf-thumbnails/layout.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { copyPdfjsVendor } from '../../tools/vendor-pdfjs/copy.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));
const PAGES = 1000;
const PANEL_HEIGHT = 600;
const FLINGS = 6;

copyPdfjsVendor(root);
const server = await createServer({
  root,
  configFile: false,
  logLevel: 'silent',
  resolve: { alias: { '@': root } },
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
});
await server.listen();
const origin = `http://127.0.0.1:${(server.httpServer!.address() as AddressInfo).port}`;
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const bytes = Buffer.from(await fixtureBytes('pages-1000.pdf'));
  await page.route('**/__fixtures/*', (route) => route.fulfill({ status: 200, contentType: 'application/pdf', body: bytes }));
  await page.goto(`${origin}/tests/e2e/engine/harness/pdf.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 120_000 });
  await page.evaluate(() => window.pdfHarness.thumbnails('pages-1000.pdf', { panel: 400 }));
  await page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length > 0, null, { timeout: 60_000 });

  // A string, so the Node-side transform adds no helpers to the page's code.
  await page.evaluate(`(() => {
    const scroller = document.querySelector('#panel .pdf-thumbnails');
    const samples = (window.samples = []);
    const tick = () => {
      samples.push({
        top: scroller.scrollTop,
        cells: document.querySelectorAll('#panel .pdf-thumbnail').length,
        canvases: document.querySelectorAll('#panel .pdf-thumbnail canvas').length,
      });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })()`);
  const box = (await page.locator('#panel .pdf-thumbnails').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const start = performance.now();
  for (let fling = 0; fling < FLINGS; fling++) {
    const down = fling % 2 === 0 ? 1 : -1;
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, down * 1500);
    await page.waitForTimeout(300);
  }
  const elapsed = performance.now() - start;
  const samples = await page.evaluate(() => (window as unknown as { samples: { top: number; cells: number; canvases: number }[] }).samples);

  // The most any scroll position may draw: visible rows ± 4, two columns, away from the ends.
  let bound = 0;
  for (let top = 152 * 100; top < 152 * 102; top++) {
    const { first, last } = drawnPages(top, PANEL_HEIGHT, 2, PAGES);
    bound = Math.max(bound, last - first + 1);
  }
  const most = Math.max(...samples.map((s) => s.cells));
  const mostDrawn = Math.max(...samples.map((s) => s.canvases));
  const over = samples.filter((s) => s.cells > bound).length;
  const travelled = Math.max(...samples.map((s) => s.top));
  console.log(`thumbnails of ${PAGES} pages, ${FLINGS} flings over ${samples.length} frames in ${(elapsed / 1000).toFixed(1)} s (deepest scroll ${travelled} px)`);
  console.log(`  cells in the page: at most ${most}; visible rows ± 4 allow ${bound} (target: never above); frames above: ${over}`);
  console.log(`  drawn canvases: at most ${mostDrawn}`);
  console.log(`  baseline, the whole grid: ${PAGES} cells; at most ${((most / PAGES) * 100).toFixed(1)} % of it was in the page`);
} finally {
  await browser.close();
  await server.close();
}
