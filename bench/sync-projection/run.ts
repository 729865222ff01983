// Builds projection-bench.ts for the browser and runs it in Debian's Chromium
// against its own IndexedDB. Reports each median against its target and baseline.
//   node --import tsx bench/sync-projection/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./projection-bench.ts', import.meta.url)), 'projectionBench');
