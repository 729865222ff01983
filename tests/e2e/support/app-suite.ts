// One browser and one static server of dist/ for a describe block; pages
// opened through start() are closed after the block. With `fakeService` the
// block also gets a fake service, reset before each test, which the pages
// reach through the shell's request context.
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { launchChromium } from './browser.ts';
import { openApp, type AppPage, type OpenOptions } from './app-page.ts';
import { serviceContextAnswer } from './service-context.ts';
import { serveStatic, type StaticServer } from './static-server.ts';

export interface AppSuite {
  start(path: string, options?: OpenOptions & { baseUrl?: string }): Promise<AppPage>;
  /** The fake service of a suite made with `fakeService`. */
  readonly service: RunningFakeService;
}

export function useAppSuite(options: { fakeService?: boolean } = {}): AppSuite {
  let server: StaticServer;
  let browser: Browser;
  let service: RunningFakeService | undefined;
  const open: AppPage[] = [];

  beforeAll(async () => {
    [server, service] = await Promise.all([serveStatic(resolve('dist')), options.fakeService ? startFakeServiceProcess() : undefined]);
    browser = await launchChromium({ trustedSpki: service ? [service.serverSpki] : [] });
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
            reachable: [service.baseUrl, ...(given.reachable ?? [])],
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
