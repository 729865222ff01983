// Builds translation-bench.ts for the browser and runs it in Debian's
// Chromium. Reports each median against its target and baseline.
//   node --import tsx bench/translation/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./translation-bench.ts', import.meta.url)), 'translationBench');
