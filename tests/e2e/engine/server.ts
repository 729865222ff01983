// The engine harness for browser tests: a Vite dev server on loopback that
// sends the program's Content-Security-Policy, and Chromium opened on it.
import { readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import type { Browser, Page, Request } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from '../support/browser.ts';
import { workerViteCacheDir } from '../support/vite-cache.ts';

const root = fileURLToPath(new URL('../../..', import.meta.url));

/** The shell's page policy, read from its one definition so the two never drift. */
export function programPolicy(): string {
  const source = readFileSync(`${root}/src/config/config.cpp`, 'utf8');
  const table = /constexpr Directive kPolicy\[\] = \{([\s\S]*?)\n\};/.exec(source)?.[1];
  const directives = [...(table ?? '').matchAll(/\{"([a-z-]+)", "([^"]*)"\}/g)].map(([, name, sources]) => [name!, sources!] as const);
  if (!directives.length) throw new Error('page policy not found in src/config/config.cpp');
  return directives
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([name, sources]) => (sources ? `${name} ${sources}` : name))
    .join('; ');
}

export interface EngineHarness {
  page: Page;
  origin: string;
  /** Every request the page made, in order. */
  requests: Request[];
  errors: string[];
  console: string[];
}

/** The harness pages' dev server on a free loopback port, sending the program's policy. */
export async function startHarnessServer(): Promise<{ server: ViteDevServer; origin: string }> {
  const server = await createServer({
    root,
    configFile: false,
    cacheDir: workerViteCacheDir('engine'),
    logLevel: 'silent',
    resolve: { alias: { '@': root } },
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, headers: { 'Content-Security-Policy': programPolicy() } },
  });
  await server.listen();
  return { server, origin: `http://127.0.0.1:${(server.httpServer!.address() as AddressInfo).port}` };
}

export function useEngineHarness(): { open(): Promise<EngineHarness> } {
  let server: ViteDevServer;
  let browser: Browser;
  let origin = '';
  const pages: Page[] = [];

  beforeAll(async () => {
    ({ server, origin } = await startHarnessServer());
    browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required'] });
  });
  afterAll(async () => {
    await Promise.all(pages.map((page) => page.close()));
    await browser?.close();
    await server?.close();
  });

  return {
    async open() {
      const context = await browser.newContext({ hasTouch: true, viewport: { width: 1200, height: 800 } });
      const page = await context.newPage();
      pages.push(page);
      const harness: EngineHarness = { page, origin, requests: [], errors: [], console: [] };
      page.on('request', (request) => harness.requests.push(request));
      page.on('pageerror', (error) => harness.errors.push(error.message));
      page.on('console', (message) => harness.console.push(message.text()));
      await page.goto(`${origin}/tests/e2e/engine/harness/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
      return harness;
    },
  };
}
