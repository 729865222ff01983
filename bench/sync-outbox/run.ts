// Builds outbox-bench.ts for the browser and runs it in Debian's Chromium
// against its own IndexedDB. Reports the median against target and baseline.
//   node --import tsx bench/sync-outbox/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./outbox-bench.ts', import.meta.url)), 'outboxBench');
