// Start-up of the built front end in Debian's Chromium with the in-page fake
// shell: the time from navigation to the `desktop_ui_ready` call, median of
// 10 loads of /library, beside a blank page's load served the same way, and
// the start chunk (start-chunk.ts). Reports; asserts nothing (targets: under
// 800 ms, at most 450 KiB). The real window's figure is bench/window/run.ts.
//   npm run build && node --import tsx bench/frontend-startup/run.ts
import { readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromiumStartup, median } from './chromium.ts';
import { START_TARGET_KIB, startChunks } from './start-chunk.ts';

const RUNS = 10;
const TARGET_MS = 800;
const dist = resolve('dist');

const chunks = await startChunks(dist);
const startBytes = await Promise.all(chunks.map((chunk) => readFile(join(dist, chunk.file))));

const { readyMs, blankMs } = await chromiumStartup(RUNS, dist);
const appMs = median(readyMs);
const blank = median(blankMs);
console.log(`navigation to desktop_ui_ready: median ${appMs.toFixed(1)} ms over ${RUNS} runs (target < ${TARGET_MS} ms)`);
console.log(`blank page load:                median ${blank.toFixed(1)} ms (ratio ${(appMs / blank).toFixed(1)}x)`);
const raw = startBytes.reduce((sum, bytes) => sum + bytes.length, 0);
const gzip = startBytes.reduce((sum, bytes) => sum + gzipSync(bytes).length, 0);
console.log(`start chunk: ${(raw / 1024).toFixed(1)} KiB in ${chunks.length} files, ${(gzip / 1024).toFixed(1)} KiB gzip (target <= ${START_TARGET_KIB} KiB)`);
