// Builds the search benchmarks for the browser and runs them in Debian's
// Chromium: whole-book search through the view on the fixture builder's long
// EPUB and novel, and the matcher over 300 generated sections. Reports each
// figure against its target and a same-run baseline; asserts nothing.
//   node --import tsx bench/engine-search/run.ts
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { LONG_BOOK_SECTIONS, NOVEL_CHAPTERS, longBookHeading } from '../../tools/fixtures/reading-speed.ts';
import { bundleForPage, evaluateOnBenchPage } from '../frontend-db/bundle.ts';
import type { BookSearchResult, SearchRun } from './book-bench.ts';
import type { SearchBenchResult } from './search-bench.ts';

const TARGET_TOTAL_MS = 2_000;
const TARGET_TASK_MS = 50;
const TARGETS = {
  long: { firstHitMs: 500, doneMs: 3_000, secondMs: 1_000, heapBytes: 200e6 },
  novel: { doneMs: 300 },
};

const verdict = (value: number, target: number) => (value <= target ? 'within target' : 'OVER TARGET');
const ms = (n: number) => `${n.toFixed(0)} ms`;
const figure = (label: string, value: number, target: number, baseline: number) =>
  console.log(`  ${label}: ${ms(value)} (target ${ms(target)}, ${verdict(value, target)}; ${(value / baseline).toFixed(2)}x the document walk)`);
const run = (r: SearchRun) => `first hit ${ms(r.firstHitMs)}, done ${ms(r.doneMs)}, ${r.hits} hits`;

console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}`);

const epub = Buffer.from(await fixtureBytes('long-2000-sections.epub'));
const novel = Buffer.from(await fixtureBytes('novel-30-chapters.txt'));
const code = await bundleForPage(fileURLToPath(new URL('./book-bench.ts', import.meta.url)), 'bookSearchBench');
const browser = await launchChromium({ args: ['--js-flags=--expose-gc', '--enable-precise-memory-info'] });
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.route('http://localhost/long.epub', (route) => route.fulfill({ contentType: 'application/epub+zip', body: epub }));
  await page.route('http://localhost/novel.txt', (route) => route.fulfill({ contentType: 'text/plain', body: novel }));
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const terms = JSON.stringify([longBookHeading(LONG_BOOK_SECTIONS), `Chapter ${NOVEL_CHAPTERS}`]);
  const results = (await page.evaluate(
    `bookSearchBench.runBenchmarks('http://localhost/long.epub', 'http://localhost/novel.txt', ...${terms})`,
  )) as BookSearchResult[];
  for (const r of results) {
    console.log(`${r.name} (${r.sections} sections), term "${r.term}":`);
    console.log(`  document walk (baseline): ${run(r.walk)}`);
    console.log(`  first search: ${run(r.first)}; heap kept ${(r.heapGrowth / 1e6).toFixed(1)} MB`);
    console.log(`  second search: ${run(r.second)}`);
    console.log(`  "dolor sit" as the first search: ${run(r.common)}`);
  }
  const [long, short] = results as [BookSearchResult, BookSearchResult];
  console.log('figures:');
  figure('2,000 sections, first hits ("dolor sit")', long.common.firstHitMs, TARGETS.long.firstHitMs, long.walk.doneMs);
  figure('2,000 sections, all hits', long.first.doneMs, TARGETS.long.doneMs, long.walk.doneMs);
  figure('2,000 sections, second search', long.second.doneMs, TARGETS.long.secondMs, long.walk.doneMs);
  console.log(
    `  2,000 sections, heap kept by the first search: ${(long.heapGrowth / 1e6).toFixed(1)} MB ` +
      `(target ${TARGETS.long.heapBytes / 1e6} MB, ${verdict(long.heapGrowth, TARGETS.long.heapBytes)})`,
  );
  figure('novel, all hits', short.first.doneMs, TARGETS.novel.doneMs, short.walk.doneMs);
  figure('novel, second search', short.second.doneMs, TARGETS.novel.doneMs, short.walk.doneMs);
} finally {
  await browser.close();
}

const [result, baseline] = await evaluateOnBenchPage<SearchBenchResult[]>(
  fileURLToPath(new URL('./search-bench.ts', import.meta.url)),
  'searchBench',
);
for (const r of [result!, baseline!]) {
  console.log(
    `${r.name}: ${(r.textBytes / 1e6).toFixed(2)} MB, ${r.hits} hits, done in ${r.totalMs.toFixed(0)} ms, ` +
      `longest task ${r.longestTaskMs.toFixed(1)} ms; slowest section: document ${r.slowestParseMs.toFixed(1)} ms, ` +
      `search ${r.slowestMatchMs.toFixed(1)} ms`,
  );
}
console.log(
  `matcher, search to done: ${result!.totalMs.toFixed(0)} ms (target ${TARGET_TOTAL_MS} ms, ${verdict(result!.totalMs, TARGET_TOTAL_MS)}); ` +
    `longest task ${result!.longestTaskMs.toFixed(1)} ms (target ${TARGET_TASK_MS} ms, ${verdict(result!.longestTaskMs, TARGET_TASK_MS)}); ` +
    `ratio to baseline ${(result!.totalMs / baseline!.totalMs).toFixed(1)}x`,
);
console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}`);
