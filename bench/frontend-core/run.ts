// Builds core-bench.ts for the browser and runs it in Debian's Chromium.
// Reports each median against its target and baseline; asserts nothing.
//   node --import tsx bench/frontend-core/run.ts
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import type { BenchResult } from './core-bench.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));

const output = await build({
  root,
  configFile: false,
  logLevel: 'silent',
  resolve: { alias: { '@': root } },
  build: {
    write: false,
    minify: true,
    lib: { entry: fileURLToPath(new URL('./core-bench.ts', import.meta.url)), formats: ['iife'], name: 'coreBench' },
  },
});
const chunks = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
const code = chunks.output.find((o) => o.type === 'chunk')!.code!;

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  // A loopback origin is a secure context (random UUIDs); nothing is served.
  await page.route('http://localhost/bench', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
  );
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const results = (await page.evaluate('coreBench.runBenchmarks()')) as BenchResult[];
  for (const r of results) {
    const verdict = r.medianUs <= r.targetUs ? 'within target' : 'OVER TARGET';
    console.log(
      `${r.name}: median ${r.medianUs.toFixed(2)} µs (target ${r.targetUs} µs, ${verdict}); ` +
        `baseline ${r.baseline} ${r.baselineUs.toFixed(2)} µs, ratio ${(r.medianUs / r.baselineUs).toFixed(1)}x`,
    );
  }
} finally {
  await browser.close();
}
