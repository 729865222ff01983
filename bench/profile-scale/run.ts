// Builds profile-bench.ts for the browser and runs it in Debian's Chromium
// against its own IndexedDB. Reports each median against its target and the
// same work in the small profile.
//   node --import tsx bench/profile-scale/run.ts
import { fileURLToPath } from 'node:url';
import { runPageBenchmarks } from '../frontend-db/bundle.ts';

await runPageBenchmarks(fileURLToPath(new URL('./profile-bench.ts', import.meta.url)), 'profileBench');
