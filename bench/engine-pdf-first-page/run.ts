// The first page of a 1,000-page PDF in Chromium, on the engine harness:
// the adapter's open and the renderer's first page drawn, each opening a
// fresh book, and whether that page carries its text (its share of dark
// pixels against poppler's drawing of the same page). The baseline, taken
// in turn with each round: the library alone drawing that page into a canvas
// of the page itself. Reports the medians against the target; asserts nothing.
//   node --import tsx bench/engine-pdf-first-page/run.ts [ROUNDS]
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { startHarnessServer } from '../../tests/e2e/engine/server.ts';
import { fixture64 } from '../../tests/e2e/engine/layouts.ts';
import { popplerDarkShare } from '../../tests/e2e/engine/poppler.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { copyPdfjsVendor } from '../../tools/vendor-pdfjs/copy.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));
const BOOK = 'pages-1000.pdf';
const ROUNDS = Number(process.argv[2] ?? 9);
// The first page took 390–630 ms before its text was drawn with the book's fonts.
const TARGET_MS = 1.5 * 630;

copyPdfjsVendor(root);
const { server, origin } = await startHarnessServer();
const browser = await launchChromium();

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

try {
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  await page.addInitScript({ content: 'window.__name = (f) => f;' });
  await page.goto(`${origin}/tests/e2e/engine/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.layoutsReady === 'true');
  const base64 = await fixture64(BOOK);

  const round = () =>
    page.evaluate(async (base64) => {
      const start = performance.now();
      const book = await window.layouts.pdf(base64);
      const opened = performance.now();
      const el = (await window.layouts.open('vox-pdf', book as never)) as unknown as HTMLElement;
      const first = () => el.shadowRoot!.querySelector('.page[data-index="0"]')!;
      while (first().classList.contains('loading')) await new Promise((resolve) => setTimeout(resolve, 5));
      const drawn = performance.now();
      const canvas = first().querySelector('iframe')!.contentDocument!.querySelector('canvas')!;
      const share = window.layouts.darkShare(canvas);
      (book as { destroy(): void }).destroy();
      return { openMs: opened - start, firstPageMs: drawn - opened, width: canvas.width, height: canvas.height, share };
    }, base64);

  // A string, so that the Node-side transform leaves the module import alone.
  const baseline = (width: number): Promise<number> =>
    page.evaluate(`(async () => {
      const pdfjs = await import('/node_modules/pdfjs-dist/build/pdf.mjs');
      pdfjs.GlobalWorkerOptions.workerSrc = '/vendor/pdfjs/pdf.worker.min.mjs';
      const raw = atob(${JSON.stringify(base64)});
      const data = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) data[i] = raw.charCodeAt(i);
      const start = performance.now();
      const task = pdfjs.getDocument({ data, isEvalSupported: false, enableXfa: false,
        cMapUrl: '/vendor/pdfjs/cmaps/', cMapPacked: true, standardFontDataUrl: '/vendor/pdfjs/standard_fonts/' });
      const doc = await task.promise;
      const first = await doc.getPage(1);
      const viewport = first.getViewport({ scale: ${width} / first.getViewport({ scale: 1 }).width });
      const canvas = document.createElement('canvas');
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      await first.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
      const ms = performance.now() - start;
      await doc.destroy();
      return ms;
    })()`);

  // A warm-up opening, so that the dev server's first transforms do not count.
  const warm = await round();
  await baseline(warm.width);
  const rounds = [];
  const baselines: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    rounds.push(await round());
    baselines.push(await baseline(warm.width));
  }
  const total = rounds.map((r) => r.openMs + r.firstPageMs);
  const last = rounds.at(-1)!;
  const reference = popplerDarkShare(await fixtureBytes(BOOK), 1, last.width, last.height);
  const within = Math.abs(last.share - reference) <= 0.2 * reference;
  const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
  const ms = (values: number[]) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
  console.log(`${BOOK}, ${ROUNDS} openings:`);
  console.log(`open to first page drawn: median ${ms(total)} (target <= ${TARGET_MS.toFixed(0)} ms, ${verdict(median(total) <= TARGET_MS)})`);
  console.log(`  of which the adapter's open ${ms(rounds.map((r) => r.openMs))}, the first page ${ms(rounds.map((r) => r.firstPageMs))}`);
  console.log(`  baseline, the library alone drawing page 1: ${ms(baselines)}; ratio ${(median(total) / median(baselines)).toFixed(2)}x`);
  console.log(
    `first page's dark pixels: ${(last.share * 100).toFixed(2)} % against poppler's ${(reference * 100).toFixed(2)} % ` +
      `(target within 20 %, ${verdict(within)})`,
  );
} finally {
  await browser.close();
  await server.close();
}
