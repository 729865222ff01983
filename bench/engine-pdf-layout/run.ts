// The PDF renderer over a 300-page PDF in Chromium, on the engine harness:
// bytes read at open, first page drawn, and what stays alive while
// scrolling through every page and back. Reports against the targets;
// asserts nothing.
//   node --import tsx bench/engine-pdf-layout/run.ts
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { programPolicy } from '../../tests/e2e/engine/server.ts';
import { fixture64 } from '../../tests/e2e/engine/layouts.ts';
import { copyPdfjsVendor } from '../../tools/vendor-pdfjs/copy.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));
const TARGETS = { readShare: 0.1, firstPageMs: 500, pagesOfPixels: 6, heapMB: 30 };

copyPdfjsVendor(root);
const server = await createServer({
  root,
  configFile: false,
  logLevel: 'silent',
  resolve: { alias: { '@': root } },
  server: { host: '127.0.0.1', port: 0, hmr: false, headers: { 'Content-Security-Policy': programPolicy() } },
});
await server.listen();
const origin = `http://127.0.0.1:${(server.httpServer!.address() as AddressInfo).port}`;
const browser = await launchChromium({ args: ['--js-flags=--expose-gc', '--enable-precise-memory-info'] });

try {
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  // tsx keeps function names through a helper the page does not have.
  await page.addInitScript({ content: 'window.__name = (f) => f;' });
  await page.goto(`${origin}/tests/e2e/engine/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.layoutsReady === 'true');
  const base64 = await fixture64('pages-300.pdf');
  // A warm-up opening, so that the dev server's first transforms do not count.
  await page.evaluate(async (base64) => void (await window.layouts.open('vox-pdf', (await window.layouts.pdf(base64)) as never)), base64);

  const result = await page.evaluate(async (base64) => {
    type Pdf = { index: number; reading?: number };
    const heap = () => {
      (window as unknown as { gc?: () => void }).gc?.();
      return (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN;
    };
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const opening = performance.now();
    const book = await window.layouts.pdf(base64);
    const openMs = performance.now() - opening;
    const readAtOpen = window.layouts.reads.bytes / window.layouts.reads.size;
    const start = performance.now();
    const el = (await window.layouts.open('vox-pdf', book as never)) as unknown as Pdf & HTMLElement;
    const first = () => el.shadowRoot!.querySelector('.page[data-index="0"]')!;
    while (first().classList.contains('loading')) await new Promise((resolve) => setTimeout(resolve, 5));
    const firstPageMs = performance.now() - start;
    const pagePixels = () => {
      const canvas = first().querySelector('iframe')?.contentDocument?.querySelector('canvas');
      return canvas ? canvas.width * canvas.height : 0;
    };
    const onePage = pagePixels();
    const heapAfterFirst = heap();

    const view = el.shadowRoot!.getElementById('container')!;
    let mostFrames = 0;
    let mostPixels = 0;
    let outside = 0;
    const sample = () => {
      const live = window.layouts.livePages();
      mostFrames = Math.max(mostFrames, live.length);
      if (live.some((i) => Math.abs(i - el.index) > 1)) outside++;
      let pixels = 0;
      for (const f of el.shadowRoot!.querySelectorAll('iframe')) {
        const c = f.contentDocument?.querySelector('canvas');
        if (c) pixels += c.width * c.height;
      }
      mostPixels = Math.max(mostPixels, pixels);
    };
    const step = Math.max(200, view.clientHeight / 2);
    while (view.scrollTop + view.clientHeight < view.scrollHeight - 1) {
      view.scrollTop += step;
      await frame();
      sample();
    }
    while (view.scrollTop > 0) {
      view.scrollTop -= step;
      await frame();
      sample();
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
    sample();
    return { openMs, readAtOpen, firstPageMs, onePage, mostFrames, mostPixels, outside, heapAfterFirst, heapAtEnd: heap() };
  }, base64);

  const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
  const heapMB = (result.heapAtEnd - result.heapAfterFirst) / 2 ** 20;
  const pages = result.mostPixels / result.onePage;
  console.log(`bytes read at open: ${(result.readAtOpen * 100).toFixed(1)} % of the file (target <= 10 %, ${verdict(result.readAtOpen <= TARGETS.readShare)})`);
  console.log(`first page drawn: ${result.firstPageMs.toFixed(0)} ms from the renderer's open (target <= ${TARGETS.firstPageMs} ms, ${verdict(result.firstPageMs <= TARGETS.firstPageMs)})`);
  console.log(`  baseline, the adapter opening the book before it: ${result.openMs.toFixed(0)} ms`);
  console.log(`live page frames: at most ${result.mostFrames}, ${result.outside} samples outside the keep-alive set (target: none outside, ${verdict(result.outside === 0 && result.mostFrames <= 3)})`);
  console.log(`canvas pixels: at most ${pages.toFixed(2)} pages' worth (target <= ${TARGETS.pagesOfPixels}, ${verdict(pages <= TARGETS.pagesOfPixels)})`);
  console.log(`JS heap at the end: ${heapMB.toFixed(1)} MB above the heap after the first page (target <= ${TARGETS.heapMB} MB, ${verdict(heapMB <= TARGETS.heapMB)})`);
} finally {
  await browser.close();
  await server.close();
}
