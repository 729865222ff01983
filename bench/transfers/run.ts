// Builds transfers-bench.ts for the browser and runs it in Debian's Chromium,
// with a loopback object store that takes PUTs. Reports; asserts nothing.
//   node --import tsx bench/transfers/run.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { TransferBenchResult } from './transfers-bench.ts';

const code = await bundleForPage(fileURLToPath(new URL('./transfers-bench.ts', import.meta.url)), 'transfersBench');

// The object store: any PUT is read to its end and answered 200, with CORS for the page.
function answerStore(request: IncomingMessage, response: ServerResponse): void {
  response.setHeader('access-control-allow-origin', request.headers.origin ?? '*');
  response.setHeader('access-control-allow-methods', 'PUT');
  response.setHeader('access-control-allow-headers', '*');
  response.setHeader('access-control-max-age', '600');
  if (request.method === 'OPTIONS') {
    response.writeHead(204).end();
    return;
  }
  request.on('data', () => {});
  request.on('end', () => response.writeHead(request.method === 'PUT' ? 200 : 405).end());
}
const store = createServer(answerStore);
await new Promise<void>((resolve) => store.listen(0, '127.0.0.1', resolve));
const storeUrl = `http://127.0.0.1:${(store.address() as AddressInfo).port}`;

const pageDir = mkdtempSync(join(tmpdir(), 'folivox-transfers-bench-'));
writeFileSync(join(pageDir, 'index.html'), '<!doctype html><title>bench</title>');
const site = await serveStatic(pageDir);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.goto(site.url.replace('://127.0.0.1:', '://localhost:'));
  await page.addScriptTag({ content: code });
  const results = (await page.evaluate(
    (url) => (window as unknown as { transfersBench: { runBenchmarks: Function } }).transfersBench.runBenchmarks(url),
    storeUrl,
  )) as TransferBenchResult[];
  for (const r of results) {
    const baseline = r.baseline === undefined ? '' : `; ${r.baselineName} ${r.baseline.toFixed(1)} ${r.unit}`;
    console.log(`${r.name}: ${r.value.toFixed(1)} ${r.unit} (target ${r.target}, ${r.met ? 'within target' : 'OVER TARGET'})${baseline}`);
  }
} finally {
  await browser.close();
  await site.close();
  await new Promise((resolve) => store.close(resolve));
  rmSync(pageDir, { recursive: true, force: true });
}
