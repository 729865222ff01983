// Builds result-view-bench.tsx for the browser and runs it in Debian's Chromium.
// Reports each median against its target; asserts nothing.
//   node --import tsx bench/book-store/run.ts
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import type { BenchResult } from './result-view-bench.tsx';

const root = fileURLToPath(new URL('../..', import.meta.url));

const output = await build({
  root,
  configFile: false,
  logLevel: 'silent',
  resolve: { alias: { '@': root } },
  // the store modules read the mode the way the app's build fills it in
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    write: false,
    minify: true,
    lib: { entry: fileURLToPath(new URL('./result-view-bench.tsx', import.meta.url)), formats: ['iife'], name: 'bookStoreBench' },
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
  const results = (await page.evaluate('bookStoreBench.runBenchmarks()')) as BenchResult[];
  for (const r of results) {
    const verdict = r.targetMs === Infinity ? 'no target' : r.medianMs <= r.targetMs ? 'within target' : 'OVER TARGET';
    console.log(`${r.name}: median ${r.medianMs.toFixed(2)} ms (target ${r.targetMs} ms, ${verdict})${r.detail ? `; ${r.detail}` : ''}`);
  }
} finally {
  await browser.close();
}
