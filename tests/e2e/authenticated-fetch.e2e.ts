// The authenticated fetch in Chromium with web security on: the page at a
// localhost origin, the fake service on another loopback origin answering
// CORS, the request context from the in-page fake shell.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { launchChromium } from './support/browser.ts';
import { localhostUrl } from './support/app-page.ts';
import { DEFAULT_REGION, installFakeShell } from './support/fake-shell.ts';
import { serveStatic, type StaticServer } from './support/static-server.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));
const MiB = 1024 * 1024;

let service: RunningFakeService;
let browser: Browser;
let bundle: string;
let page: Page;
let site: StaticServer;
let siteDir: string;

async function buildBundle(): Promise<string> {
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
      lib: { entry: `${root}/core/net/authenticated-fetch.ts`, formats: ['iife'], name: 'fetchUnderTest' },
    },
  });
  const result = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  return result.output.find((item) => item.type === 'chunk')!.code!;
}

async function openPage(options: { clock?: boolean } = {}): Promise<Page> {
  const context = await browser.newContext();
  const opened = await context.newPage();
  if (options.clock) await opened.clock.install();
  const answers = {
    get_webview_request_context: {
      value: {
        refreshAfter: Date.now() + 3_600_000,
        baseUrl: service.baseUrl,
        headers: { 'x-token': 'guest-token', 'x-os': 'windows/10' },
        credentialVersion: 'v1',
        account: false,
      },
    },
  };
  const source = `var __name = (target) => target;\n(${installFakeShell.toString()})(${JSON.stringify({ answers })}, ${JSON.stringify(DEFAULT_REGION)});`;
  await opened.addInitScript({ content: `(() => {${source}})();` });
  opened.on('pageerror', (error) => console.error('page error:', error.message));
  await opened.goto(localhostUrl(site.url));
  await opened.addScriptTag({ content: bundle });
  return opened;
}

/** Reads a service path in the page: the byte count, or the failure's name, code and message. */
function readInPage(path: string, init: RequestInit = {}) {
  return page.evaluate(
    async ([target, options]) => {
      const { authenticatedFetch } = (window as unknown as { fetchUnderTest: { authenticatedFetch: typeof fetch } }).fetchUnderTest;
      try {
        const reader = (await authenticatedFetch(target, options)).body!.getReader();
        let total = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return { total };
          total += value.byteLength;
        }
      } catch (error) {
        const { name, message, code } = error as { name: string; message: string; code?: string };
        return { name, message, code };
      }
    },
    [path, init] as const,
  );
}

beforeAll(async () => {
  // A page served from loopback: Chromium lets only such pages reach loopback.
  siteDir = mkdtempSync(join(tmpdir(), 'folivox-fetch-page-'));
  writeFileSync(join(siteDir, 'index.html'), '<!doctype html><title>fetch</title>');
  [service, bundle, site] = await Promise.all([startFakeServiceProcess(), buildBundle(), serveStatic(siteDir)]);
  browser = await launchChromium({ trustedSpki: [service.serverSpki] });
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
});
beforeEach(() => service.reset());

describe('the authenticated fetch against the fake service', () => {
  beforeAll(async () => {
    page = await openPage();
  });

  test('a 70 MiB download passes where the same size from /api fails, after a preflight with the context headers', async () => {
    const size = 70 * MiB;
    expect(await readInPage(`/vadu/messaging/file/v1/download?size=${size}`)).toEqual({ total: size });
    expect(await readInPage(`/api/fake/bytes?size=${size}`)).toMatchObject({ code: 'API_RESPONSE_TOO_LARGE', message: 'Response too large' });
    const log = await service.requests();
    const download = log.filter((r) => r.path === '/vadu/messaging/file/v1/download');
    expect(download.map((r) => r.method)).toEqual(['OPTIONS', 'GET']);
    expect(download[0]!.headers['access-control-request-headers']).toContain('x-token');
    expect(download[1]!.headers).toMatchObject({ 'x-token': 'guest-token', 'x-os': 'windows/10', origin: localhostUrl(site.url) });
    expect(download[1]!.headers.cookie).toBeUndefined();
  });

  test('a redirect is refused and not followed', async () => {
    expect(await readInPage('/api/fake/redirect')).toMatchObject({ name: 'TypeError' });
    const paths = (await service.requests()).filter((r) => r.method === 'GET').map((r) => r.path);
    expect(paths).toEqual(['/api/fake/redirect']);
  });
});

test('an event stream outlives the 60 s time-out that ends a plain request', async () => {
  page = await openPage({ clock: true });
  await service.setScenario({ rules: [{ path: '/api/fake/silent', silent: true }] });
  await page.evaluate(async () => {
    const { authenticatedFetch } = (window as unknown as { fetchUnderTest: { authenticatedFetch: typeof fetch } }).fetchUnderTest;
    const state = window as unknown as Record<string, unknown>;
    const stream = await authenticatedFetch('/api/fake/events?count=100000&intervalMs=20', { headers: { accept: 'text/event-stream' } });
    const reader = stream.body!.pipeThrough(new TextDecoderStream()).getReader();
    await reader.read();
    state.streamReader = reader;
    state.plain = authenticatedFetch('/api/fake/silent').then(
      () => 'answered',
      (error: Error) => `${error.name}: ${error.message}`,
    );
  });
  await expect.poll(async () => (await service.requests()).some((r) => r.path === '/api/fake/silent' && r.method === 'GET')).toBe(true);
  await page.clock.fastForward(61_000);
  const after = await page.evaluate(async () => {
    const state = window as unknown as { streamReader: ReadableStreamDefaultReader<string>; plain: Promise<string> };
    let text = '';
    while (!text.includes('event: tick')) {
      const { done, value } = await state.streamReader.read();
      if (done) return { text, plain: await state.plain, done };
      text += value;
    }
    void state.streamReader.cancel();
    return { text, plain: await state.plain, done: false };
  });
  expect(after).toMatchObject({ done: false, plain: 'TimeoutError: Request timed out' });
});
