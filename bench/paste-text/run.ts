// Builds paste-bench.ts for the browser and runs it in Debian's Chromium.
// Reports each median against its target and baseline; asserts nothing.
//   node --import tsx bench/paste-text/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./paste-bench.ts', import.meta.url)), 'pasteBench');
