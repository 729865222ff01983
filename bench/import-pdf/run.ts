// Builds import-bench.ts for the browser and runs it in Debian's Chromium,
// with the PDF library's worker served from public/vendor/pdfjs.
//   node --import tsx bench/import-pdf/run.ts
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { copyPdfjsVendor } from '../../tools/vendor-pdfjs/copy.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { ImportBenchResult } from './import-bench.ts';

const TARGET_RATIO = 1.5;
const root = fileURLToPath(new URL('../..', import.meta.url));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const ms = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ');

copyPdfjsVendor(root);
const code = await bundleForPage(fileURLToPath(new URL('./import-bench.ts', import.meta.url)), 'importBench');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.route('http://localhost/vendor/pdfjs/**', async (route) => {
    const path = new URL(route.request().url()).pathname;
    route.fulfill({ contentType: path.endsWith('js') ? 'text/javascript' : 'application/octet-stream', body: await readFile(join(root, 'public', path)) });
  });
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const r = (await page.evaluate('importBench.runBenchmarks()')) as ImportBenchResult;
  const alone = median(r.md5Ms) + median(r.storeMs);
  const ratio = median(r.importMs) / alone;
  console.log(`PDF of ${(r.bytes / 2 ** 20).toFixed(0)} MB, stored as a shelf book: ${r.stored ? 'yes' : 'NO'}`);
  console.log(`  batch start to stored book: ${ms(r.importMs)} ms, median ${median(r.importMs).toFixed(0)} ms`);
  console.log(`  its MD5: ${ms(r.md5Ms)} ms; storing it alone: ${ms(r.storeMs)} ms; together (medians) ${alone.toFixed(0)} ms`);
  console.log(`  (for the breakdown: opening it with the book opener alone ${ms(r.openMs)} ms)`);
  console.log(`  ratio ${ratio.toFixed(2)} (target <= ${TARGET_RATIO}, ${ratio <= TARGET_RATIO ? 'met' : 'NOT MET'})`);
} finally {
  await browser.close();
}
