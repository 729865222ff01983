// Builds outbox-bench.ts for the browser and runs it in Debian's Chromium
// against its own IndexedDB. Reports the median against target and baseline.
//   node --import tsx bench/sync-outbox/run.ts
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { BenchResult } from './outbox-bench.ts';

const code = await bundleForPage(fileURLToPath(new URL('./outbox-bench.ts', import.meta.url)), 'outboxBench');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  // A loopback origin is a secure context with storage; nothing is served.
  await page.route('http://localhost/bench', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
  );
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const results = (await page.evaluate('outboxBench.runBenchmarks()')) as BenchResult[];
  for (const r of results) {
    const verdict = r.medianMs <= r.targetMs ? 'within target' : 'OVER TARGET';
    console.log(
      `${r.name}: median ${r.medianMs.toFixed(1)} ms (target ${r.targetMs} ms, ${verdict}); ` +
        `baseline ${r.baseline} ${r.baselineMs.toFixed(1)} ms, ratio ${(r.medianMs / r.baselineMs).toFixed(1)}x`,
    );
  }
} finally {
  await browser.close();
}
