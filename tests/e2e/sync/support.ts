// One fake service, one loopback page origin and Chromium for a file of sync
// browser tests; pages load the harness bundle under the in-page fake shell,
// signed in to one account whose API session is the shell's answer.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import type { LoggedRequest } from '@/tools/fake-service/service.ts';
import { bundleForPage } from '../../../bench/frontend-db/bundle.ts';
import { localhostUrl } from '../support/app-page.ts';
import { launchChromium } from '../support/browser.ts';
import { fakeShellInitScript, type FakeAnswer } from '../support/fake-shell.ts';
import { serviceContextAnswer } from '../support/service-context.ts';
import { serveStatic, type StaticServer } from '../support/static-server.ts';

export type Harness = typeof import('./harness.ts');

export const ACCOUNT = 'user-1';
export const SESSION = { database: ACCOUNT, generation: 0, profileId: 'profile-1' };

export interface SyncSuite {
  readonly service: RunningFakeService;
  newContext(): Promise<BrowserContext>;
  /** A page of `context` with the harness loaded; extra shell answers on top of the account's. */
  openHarness(context: BrowserContext, answers?: Record<string, FakeAnswer>): Promise<Page>;
}

export function useSyncSuite(): SyncSuite {
  let service: RunningFakeService;
  let browser: Browser;
  let site: StaticServer;
  let siteDir: string;
  let bundle: string;
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    // Chromium lets only pages served from loopback reach loopback.
    siteDir = mkdtempSync(join(tmpdir(), 'folivox-sync-page-'));
    writeFileSync(join(siteDir, 'index.html'), '<!doctype html><title>sync</title>');
    const entry = fileURLToPath(new URL('./harness.ts', import.meta.url));
    [service, bundle, site] = await Promise.all([startFakeServiceProcess(), bundleForPage(entry, 'folivoxSync'), serveStatic(siteDir)]);
    browser = await launchChromium({ trustedSpki: [service.serverSpki] });
  });
  afterAll(async () => {
    await Promise.all(contexts.map((c) => c.close()));
    await browser?.close();
    await service?.stop();
    await site?.close();
    if (siteDir) rmSync(siteDir, { recursive: true, force: true });
  });
  beforeEach(() => service.reset());

  return {
    get service() {
      return service;
    },
    async newContext() {
      const context = await browser.newContext();
      contexts.push(context);
      return context;
    },
    async openHarness(context, answers = {}) {
      const page = await context.newPage();
      const script = {
        answers: {
          get_api_session: { value: SESSION },
          get_webview_request_context: serviceContextAnswer(service.baseUrl, { account: true, token: 'account-token' }),
          ...answers,
        },
      };
      await page.addInitScript({
        content: `localStorage.setItem('user', ${JSON.stringify(JSON.stringify({ userId: ACCOUNT }))});\n${fakeShellInitScript(script)}`,
      });
      page.on('pageerror', (error) => console.error('sync harness page error:', error.message));
      await page.goto(localhostUrl(site.url));
      await page.addScriptTag({ content: bundle });
      return page;
    },
  };
}

/** Runs `fn` in the page with the harness; `fn` may use nothing but its arguments. */
export function inPage<R, A = undefined>(page: Page, fn: (harness: Harness, arg: A) => R | Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(`(${fn.toString()})(window.folivoxSync, ${JSON.stringify(arg ?? null)})`) as Promise<R>;
}

export function sent(log: LoggedRequest[], method: string, path: string | RegExp): LoggedRequest[] {
  return log.filter((r) => r.method === method && (typeof path === 'string' ? r.path === path : path.test(r.path)));
}

export const bodyOf = (request: LoggedRequest): unknown => JSON.parse(request.body);
