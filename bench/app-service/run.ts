// Builds app-service-bench.ts for the browser and runs it in Debian's
// Chromium against its own IndexedDB. Reports each median against its
// target and baseline.
//   node --import tsx bench/app-service/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./app-service-bench.ts', import.meta.url)), 'appServiceBench');
