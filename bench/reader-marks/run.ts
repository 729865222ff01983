// Builds marks-bench.ts for the browser and runs it in Debian's Chromium on
// the reader tests' three-chapter book.
//   node --import tsx bench/reader-marks/run.ts
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { pagedBook } from '../../tests/e2e/reader/books.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { MarksBenchResult } from './marks-bench.ts';

const TARGET_MS = 5;
const TURNS = 41;
// pagedBook(): 40 paragraphs a chapter; the first chapter's follow a heading,
// a paragraph and an aside, the others' a heading
const PARAGRAPHS = 40;
const LEAD = [3, 1, 1];

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const verdict = (ms: number) => (ms <= TARGET_MS ? 'within target' : 'OVER TARGET');

const code = await bundleForPage(fileURLToPath(new URL('./marks-bench.ts', import.meta.url)), 'marksBench');
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.route('http://localhost/book.epub', (route) => route.fulfill({ contentType: 'application/epub+zip', body: Buffer.from(pagedBook()) }));
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const r = (await page.evaluate(
    `marksBench.runBenchmarks('http://localhost/book.epub', ${PARAGRAPHS}, ${JSON.stringify(LEAD)}, ${TURNS})`,
  )) as MarksBenchResult;
  const selection = median(r.selectionMs);
  const draw = median(r.drawMs);
  console.log(`${r.annotations} annotations in a three-chapter EPUB`);
  console.log(`selection state: median ${selection.toFixed(2)} ms over ${r.selectionMs.length} runs (target ${TARGET_MS} ms, ${verdict(selection)})`);
  console.log(
    `a page turn's drawing: median ${draw.toFixed(2)} ms over ${TURNS} turns, max ${Math.max(...r.drawMs).toFixed(1)} ms ` +
      `(target ${TARGET_MS} ms, ${verdict(draw)}); annotations drawn a turn: median ${median(r.drawnPerTurn)}; of it before the drawings: median ${median(r.scanMs).toFixed(2)} ms`,
  );
  console.log(
    `a section's drawing on load: median ${median(r.sectionMs).toFixed(1)} ms over ${r.sectionMs.length} loads, max ${Math.max(...r.sectionMs).toFixed(1)} ms; ` +
      `annotations drawn a section: median ${median(r.drawnPerSection)} (no target)`,
  );
} finally {
  await browser.close();
}
