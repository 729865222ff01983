// Builds md5-bench.ts for the browser and runs it in Debian's Chromium.
//   node --import tsx bench/import-md5/run.ts
import { fileURLToPath } from 'node:url';
import { evaluateOnBenchPage } from '../frontend-db/bundle.ts';
import type { Md5BenchResult } from './md5-bench.ts';

const r = await evaluateOnBenchPage<Md5BenchResult>(fileURLToPath(new URL('./md5-bench.ts', import.meta.url)), 'md5Bench');
const mb = r.bytes / 1024 / 1024;
console.log(
  `import MD5 of ${mb} MB: median ${r.importMs.toFixed(0)} ms; spark-md5 in memory ${r.sparkMs.toFixed(0)} ms; ` +
    `ratio ${r.ratio.toFixed(2)} (target >= 0.8, ${r.ratio >= 0.8 ? 'met' : 'NOT MET'}); ` +
    `longest main-thread task ${r.longestTaskMs.toFixed(0)} ms (target <= 100, ${r.longestTaskMs <= 100 ? 'met' : 'NOT MET'}); ` +
    `digests ${r.sameDigest ? 'agree' : 'DIFFER'}`,
);
