// Builds fetch-bench.ts for the browser and runs it in Debian's Chromium
// against the fake service, from a page on loopback. Reports; asserts nothing.
//   node --import tsx bench/frontend-fetch/run.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { startFakeServiceProcess } from '../../tools/fake-service/harness.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { DEFAULT_REGION, installFakeShell } from '../../tests/e2e/support/fake-shell.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import type { FetchBenchResult } from './fetch-bench.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));

const output = await build({
  root,
  configFile: false,
  logLevel: 'silent',
  resolve: { alias: { '@': root } },
  define: { 'process.env.NODE_ENV': '"production"' },
  build: {
    write: false,
    minify: true,
    rollupOptions: { output: { inlineDynamicImports: true } },
    lib: { entry: fileURLToPath(new URL('./fetch-bench.ts', import.meta.url)), formats: ['iife'], name: 'fetchBench' },
  },
});
const chunks = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
const code = chunks.output.find((o) => o.type === 'chunk')!.code!;

const service = await startFakeServiceProcess();
const pageDir = mkdtempSync(join(tmpdir(), 'folivox-fetch-bench-'));
writeFileSync(join(pageDir, 'index.html'), '<!doctype html><title>bench</title>');
const site = await serveStatic(pageDir);
const browser = await launchChromium({ trustedSpki: [service.serverSpki] });
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  const headers = { 'x-token': 'bench-token', 'x-os': 'windows/10' };
  const context = { refreshAfter: Date.now() + 3_600_000, baseUrl: service.baseUrl, headers, credentialVersion: 'v1', account: false };
  const script = { answers: { get_webview_request_context: { value: context } } };
  await page.addInitScript({
    content: `(() => {var __name = (t) => t;\n(${installFakeShell.toString()})(${JSON.stringify(script)}, ${JSON.stringify(DEFAULT_REGION)});})();`,
  });
  await page.goto(site.url.replace('://127.0.0.1:', '://localhost:'));
  await page.addScriptTag({ content: code });
  const results = (await page.evaluate(
    ([base, sent]) => (window as unknown as { fetchBench: { runBenchmarks: Function } }).fetchBench.runBenchmarks(base, sent),
    [service.baseUrl, headers] as const,
  )) as FetchBenchResult[];
  for (const r of results) {
    console.log(
      `${r.name}: ${r.value.toFixed(3)} ${r.unit} (target ${r.target}, ${r.met ? 'within target' : 'OVER TARGET'}); ` +
        `plain fetch ${r.baseline.toFixed(3)} ${r.unit}`,
    );
  }
} finally {
  await browser.close();
  await site.close();
  await service.stop();
  rmSync(pageDir, { recursive: true, force: true });
}
