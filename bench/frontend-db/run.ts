// Builds db-bench.ts and import-bench.ts for the browser and runs them in
// Debian's Chromium against its own IndexedDB. Reports each median against its
// target and baseline.
//   node --import tsx bench/frontend-db/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from './bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./db-bench.ts', import.meta.url)), 'dbBench');
await runPageBenchmarks(fileURLToPath(new URL('./import-bench.ts', import.meta.url)), 'importBench');
