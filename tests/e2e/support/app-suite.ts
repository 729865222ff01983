// One browser and one static server of dist/ for a describe block; pages
// opened through start() are closed after the block. With `fakeService` the
// block also gets a fake service, reset before each test, which the pages
// reach through the shell's request context.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { launchChromium } from './browser.ts';
import { E2E_BUNDLE_DIR, e2eBundleHosts, e2eSpeechHosts } from './bundle-hosts.ts';
import { openApp, type AppPage, type OpenOptions } from './app-page.ts';
import { serviceContextAnswer } from './service-context.ts';
import { serveStatic, type StaticServer } from './static-server.ts';

export { e2eBundleHosts, e2eSpeechHosts } from './bundle-hosts.ts';

export interface AppSuite {
  start(path: string, options?: OpenOptions & { baseUrl?: string }): Promise<AppPage>;
  /** The fake service of a suite made with `fakeService`. */
  readonly service: RunningFakeService;
}

/** build/dist-e2e, which the browser project's global setup builds. */
function e2eBundle(): string {
  const dir = resolve(E2E_BUNDLE_DIR);
  if (!existsSync(resolve(dir, 'index.html'))) throw new Error(`${dir} is missing: run the browser tests through Vitest's browser project (its global setup builds it)`);
  return dir;
}

export interface AppSuiteOptions {
  fakeService?: boolean;
  /** Serve the test bundle (build/dist-e2e) and map its hosts to the fake service. */
  bundle?: 'dist' | 'e2e';
  /** More Chromium arguments. */
  args?: string[];
  /** More host names the test bundle's Chromium maps to the fake service, such as the speech hosts. */
  hosts?: string[];
  /** With the test bundle: its speech hosts reach the fake's speech service too. */
  speech?: boolean;
}

export function useAppSuite(options: AppSuiteOptions = {}): AppSuite {
  let server: StaticServer;
  let browser: Browser;
  let service: RunningFakeService | undefined;
  const open: AppPage[] = [];
  // the test bundle's hosts are the fake too
  const hosts = options.bundle === 'e2e' ? [...e2eBundleHosts(), ...(options.speech ? e2eSpeechHosts() : []), ...(options.hosts ?? [])] : [];
  const bundleOrigins = hosts.map((host) => `https://${host}`);

  beforeAll(async () => {
    const e2e = options.bundle === 'e2e';
    if (e2e && !options.fakeService) throw new Error('the test bundle needs the fake service');
    [server, service] = await Promise.all([serveStatic(e2e ? e2eBundle() : resolve('dist')), options.fakeService ? startFakeServiceProcess() : undefined]);
    browser = await launchChromium({
      trustedSpki: service ? [service.serverSpki] : [],
      hostMap: e2e && service ? { hosts, port: service.port } : undefined,
      args: options.args,
    });
  });
  afterAll(async () => {
    await Promise.all(open.map((app) => app.close()));
    await browser?.close();
    await server?.close();
    await service?.stop();
  });
  beforeEach(async () => {
    await service?.reset();
  });

  return {
    async start(path, given = {}) {
      const reach = service
        ? {
            reachable: [service.baseUrl, ...bundleOrigins, ...(given.reachable ?? [])],
            answers: { get_webview_request_context: serviceContextAnswer(service.baseUrl, { account: false, token: 'guest-token' }), ...given.answers },
          }
        : {};
      const app = await openApp(browser, given.baseUrl ?? server.url, path, { ...given, ...reach });
      open.push(app);
      return app;
    },
    get service() {
      if (!service) throw new Error('this suite runs without a fake service');
      return service;
    },
  };
}
