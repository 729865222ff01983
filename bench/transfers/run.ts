// Builds transfers-bench.ts for the browser and runs it in Debian's Chromium
// against the fake service and its object store. Reports; asserts nothing.
//   node --import tsx bench/transfers/run.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeServiceProcess } from '../../tools/fake-service/harness.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { fakeShellInitScript } from '../../tests/e2e/support/fake-shell.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { TransferBenchResult } from './transfers-bench.ts';

const code = await bundleForPage(fileURLToPath(new URL('./transfers-bench.ts', import.meta.url)), 'transfersBench');
const service = await startFakeServiceProcess();
const pageDir = mkdtempSync(join(tmpdir(), 'folivox-transfers-bench-'));
writeFileSync(join(pageDir, 'index.html'), '<!doctype html><title>bench</title>');
const site = await serveStatic(pageDir);
const browser = await launchChromium({ trustedSpki: [service.serverSpki] });
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  const context = { refreshAfter: Date.now() + 3_600_000, baseUrl: service.baseUrl, headers: { 'x-token': 'bench-token' }, credentialVersion: 'v1', account: false };
  await page.addInitScript({ content: fakeShellInitScript({ answers: { get_webview_request_context: { value: context } } }) });
  await page.goto(site.url.replace('://127.0.0.1:', '://localhost:'));
  await page.addScriptTag({ content: code });
  const results = (await page.evaluate(() =>
    (window as unknown as { transfersBench: { runBenchmarks: Function } }).transfersBench.runBenchmarks(),
  )) as TransferBenchResult[];
  for (const r of results) {
    const baseline = r.baseline === undefined ? '' : `; ${r.baselineName} ${r.baseline.toFixed(1)} ${r.unit}`;
    console.log(`${r.name}: ${r.value.toFixed(1)} ${r.unit} (target ${r.target}, ${r.met ? 'within target' : 'OVER TARGET'})${baseline}`);
  }
} finally {
  await browser.close();
  await site.close();
  await service.stop();
  rmSync(pageDir, { recursive: true, force: true });
}
