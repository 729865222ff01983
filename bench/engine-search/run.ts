// Builds search-bench.ts for the browser and runs it in Debian's Chromium.
// Reports each result against its target and the baseline; asserts nothing.
//   node --import tsx bench/engine-search/run.ts
import { fileURLToPath } from 'node:url';
import { evaluateOnBenchPage } from '../frontend-db/bundle.ts';
import type { SearchBenchResult } from './search-bench.ts';

const TARGET_TOTAL_MS = 2_000;
const TARGET_TASK_MS = 50;

const [result, baseline] = await evaluateOnBenchPage<SearchBenchResult[]>(
  fileURLToPath(new URL('./search-bench.ts', import.meta.url)),
  'searchBench',
);
const verdict = (value: number, target: number) => (value <= target ? 'within target' : 'OVER TARGET');
for (const r of [result!, baseline!]) {
  console.log(
    `${r.name}: ${(r.textBytes / 1e6).toFixed(2)} MB, ${r.hits} hits, done in ${r.totalMs.toFixed(0)} ms, ` +
      `longest task ${r.longestTaskMs.toFixed(1)} ms; slowest section: document ${r.slowestParseMs.toFixed(1)} ms, ` +
      `search ${r.slowestMatchMs.toFixed(1)} ms`,
  );
}
console.log(
  `search to done: ${result!.totalMs.toFixed(0)} ms (target ${TARGET_TOTAL_MS} ms, ${verdict(result!.totalMs, TARGET_TOTAL_MS)}); ` +
    `longest task ${result!.longestTaskMs.toFixed(1)} ms (target ${TARGET_TASK_MS} ms, ${verdict(result!.longestTaskMs, TARGET_TASK_MS)}); ` +
    `ratio to baseline ${(result!.totalMs / baseline!.totalMs).toFixed(1)}x`,
);
