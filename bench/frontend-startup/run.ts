// Start-up of the built front end in Debian's Chromium with the in-page fake
// shell: the time from navigation to the `desktop_ui_ready` call, median of
// 10 loads of /library, beside a blank page's load served the same way, and
// the start chunk (start-chunk.ts). Reports; asserts nothing (targets: under
// 800 ms, at most 450 KiB).
//   npm run build && node --import tsx bench/frontend-startup/run.ts
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { openApp } from '../../tests/e2e/support/app-page.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { START_TARGET_KIB, startChunks } from './start-chunk.ts';

const RUNS = 10;
const TARGET_MS = 800;
const dist = resolve('dist');

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

const chunks = await startChunks(dist);
const startBytes = await Promise.all(chunks.map((chunk) => readFile(join(dist, chunk.file))));

const blankRoot = await mkdtemp(join(tmpdir(), 'folivox-blank-'));
await writeFile(join(blankRoot, 'index.html'), '<!doctype html><html><head><title>blank</title></head><body></body></html>');

const app = await serveStatic(dist);
const blank = await serveStatic(blankRoot);
const browser = await launchChromium();
try {
  const ready: number[] = [];
  const loaded: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await openApp(browser, app.url, '/library');
    await page.page.waitForFunction(() =>
      (window as never as { __fakeShell: { calls: Array<{ cmd: string }> } }).__fakeShell.calls.some((call) => call.cmd === 'desktop_ui_ready'),
    );
    const [call] = await page.calls('desktop_ui_ready');
    ready.push(call!.at);
    await page.close();

    const context = await browser.newContext();
    const other = await context.newPage();
    await other.goto(blank.url.replace('://127.0.0.1:', '://localhost:') + '/');
    loaded.push(await other.evaluate(() => performance.getEntriesByType('navigation')[0]!.duration));
    await context.close();
  }
  const appMs = median(ready);
  const blankMs = median(loaded);
  console.log(`navigation to desktop_ui_ready: median ${appMs.toFixed(1)} ms over ${RUNS} runs (target < ${TARGET_MS} ms)`);
  console.log(`blank page load:                median ${blankMs.toFixed(1)} ms (ratio ${(appMs / blankMs).toFixed(1)}x)`);
  const raw = startBytes.reduce((sum, bytes) => sum + bytes.length, 0);
  const gzip = startBytes.reduce((sum, bytes) => sum + gzipSync(bytes).length, 0);
  console.log(`start chunk: ${(raw / 1024).toFixed(1)} KiB in ${chunks.length} files, ${(gzip / 1024).toFixed(1)} KiB gzip (target <= ${START_TARGET_KIB} KiB)`);
} finally {
  await browser.close();
  await app.close();
  await blank.close();
  await rm(blankRoot, { recursive: true, force: true });
}
