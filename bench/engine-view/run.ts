// Builds view-bench.ts for the browser and runs it in Debian's Chromium with
// a 40 MB EPUB made here. Reports each result against its target; asserts nothing.
//   node --import tsx bench/engine-view/run.ts
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import { SECTIONS, TOC_ENTRIES, largeEPUB } from './book.ts';
import type { ViewBenchResult } from './view-bench.ts';

const TARGET_OPEN_MS = 1_000;
const TARGET_TURN_MS = 16;
const TARGET_BOOK_TURN_MS = 50;
const TARGET_BOOK_TURN_MAX_MS = 200;
const HEAP_SHARE_OPEN = 0.25;
const HEAP_SHARE_BACK = 0.1;

const epub = Buffer.from(largeEPUB());
const long = Buffer.from(await fixtureBytes('long-2000-sections.epub'));
const novel = Buffer.from(await fixtureBytes('novel-30-chapters.txt'));
const code = await bundleForPage(fileURLToPath(new URL('./view-bench.ts', import.meta.url)), 'viewBench');
const browser = await launchChromium({ args: ['--js-flags=--expose-gc', '--enable-precise-memory-info'] });
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.route('http://localhost/large.epub', (route) => route.fulfill({ contentType: 'application/epub+zip', body: epub }));
  await page.route('http://localhost/long.epub', (route) => route.fulfill({ contentType: 'application/epub+zip', body: long }));
  await page.route('http://localhost/novel.txt', (route) => route.fulfill({ contentType: 'text/plain', body: novel }));
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const r = (await page.evaluate(`viewBench.runBenchmarks('http://localhost/large.epub', 'http://localhost/long.epub', 'http://localhost/novel.txt')`)) as ViewBenchResult;
  const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
  const mb = (n: number) => `${(n / 1e6).toFixed(1)} MB`;
  const held = r.heapOpen - r.heapBefore;
  const back = Math.abs(r.heapAfterClose - r.heapBefore) / r.heapBefore;
  console.log(`EPUB of ${SECTIONS} sections and ${TOC_ENTRIES} TOC entries, ${mb(r.fileBytes)}`);
  console.log(
    `open to first relocate: ${r.openMs.toFixed(0)} ms (target ${TARGET_OPEN_MS} ms, ${verdict(r.openMs <= TARGET_OPEN_MS)}); ` +
      `sections loaded: ${r.sectionsLoadedOnOpen} (target 1, ${verdict(r.sectionsLoadedOnOpen === 1)})`,
  );
  console.log(`  the first opening on the page, code not yet compiled: ${r.coldOpenMs.toFixed(0)} ms`);
  console.log(
    `  of which BookOpener.open ${r.openerMs.toFixed(0)} ms, view.open ${r.viewOpenMs.toFixed(0)} ms, ` +
      `first section shown ${r.firstSectionMs.toFixed(0)} ms`,
  );
  console.log(
    `page turn in a 1 MB chapter: median ${r.pageTurnMedianMs.toFixed(1)} ms over ${r.pageTurns} turns ` +
      `(target ${TARGET_TURN_MS} ms, ${verdict(r.pageTurnMedianMs <= TARGET_TURN_MS)}); ` +
      `baseline, the paginator alone: ${r.paginatorTurnMedianMs.toFixed(1)} ms`,
  );
  for (const { name, samples } of r.bookTurns) {
    const sorted = [...samples].sort((a, b) => a - b);
    const med = sorted[Math.floor(sorted.length / 2)]!;
    const max = sorted.at(-1)!;
    console.log(
      `page turn to the painted page, ${name}: median ${med.toFixed(1)} ms (target ${TARGET_BOOK_TURN_MS} ms, ${verdict(med <= TARGET_BOOK_TURN_MS)}), ` +
        `slowest ${max.toFixed(1)} ms (target ${TARGET_BOOK_TURN_MAX_MS} ms, ${verdict(max <= TARGET_BOOK_TURN_MAX_MS)}) over ${samples.length} turns; ` +
        `${(med / r.pageTurnMedianMs).toFixed(1)}x the turn in one chapter`,
    );
  }
  console.log(
    `JS heap held by the open book: ${mb(held)} = ${((held / r.fileBytes) * 100).toFixed(1)}% of the file ` +
      `(target ${HEAP_SHARE_OPEN * 100}%, ${verdict(held <= HEAP_SHARE_OPEN * r.fileBytes)})`,
  );
  console.log(
    `after 20 section changes and close: heap ${mb(r.heapAfterClose)} against ${mb(r.heapBefore)} before, ` +
      `${(back * 100).toFixed(1)}% apart (target ${HEAP_SHARE_BACK * 100}%, ${verdict(back <= HEAP_SHARE_BACK)}); ` +
      `blob URLs left: ${r.blobURLsLeft} (target 0, ${verdict(r.blobURLsLeft === 0)})`,
  );
  console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}`);
} finally {
  await browser.close();
}
