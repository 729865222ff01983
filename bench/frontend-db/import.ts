// Runs import-bench.ts in Debian's Chromium: a batch of books on an empty
// shelf and on a full one. The target is 1.5 times the empty shelf's time.
//   node --import tsx bench/frontend-db/import.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from './bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./import-bench.ts', import.meta.url)), 'importBench');
