// Builds queue-bench.ts for the browser and runs it in Debian's Chromium.
// Reports against the targets; asserts nothing.
//   node --import tsx bench/web-upload/run.ts
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { QueueBenchResult } from './queue-bench.ts';

const TIME_RATIO = 1.1;
const HEAP_BYTES = 16 * 1024 * 1024;

const code = await bundleForPage(fileURLToPath(new URL('./queue-bench.ts', import.meta.url)), 'queueBench');
const browser = await launchChromium({ args: ['--js-flags=--expose-gc', '--enable-precise-memory-info'] });
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const r = (await page.evaluate('queueBench.runBenchmarks()')) as QueueBenchResult;
  const ratio = r.queueMs / r.hashMs;
  const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
  console.log(
    `upload queue, ${r.bytes / 1024 / 1024} MiB file: median ${r.queueMs.toFixed(0)} ms against the hash alone ${r.hashMs.toFixed(0)} ms, ` +
      `ratio ${ratio.toFixed(2)} (target <= ${TIME_RATIO}, ${verdict(ratio <= TIME_RATIO)}); ` +
      `heap kept ${(r.heapGrowthBytes / 1024 / 1024).toFixed(1)} MiB (target < 16 MiB, ${verdict(r.heapGrowthBytes < HEAP_BYTES)})`,
  );
} finally {
  await browser.close();
}
