// One browser and one static server of dist/ for a describe block; pages
// opened through start() are closed after the block. With `fakeService` the
// block also gets a fake service, reset before each test, which the pages
// reach through the shell's request context.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { launchChromium } from './browser.ts';
import { e2eBundleHosts, e2eSpeechHosts } from './bundle-hosts.ts';
import { openApp, type AppPage, type OpenOptions } from './app-page.ts';
import { serviceContextAnswer } from './service-context.ts';
import { serveStatic, type StaticServer } from './static-server.ts';

export { e2eBundleHosts, e2eSpeechHosts } from './bundle-hosts.ts';

export interface AppSuite {
  start(path: string, options?: OpenOptions & { baseUrl?: string }): Promise<AppPage>;
  /** The fake service of a suite made with `fakeService`. */
  readonly service: RunningFakeService;
}

const FRONT_END_SOURCES = ['app', 'core', 'reader-engine', 'tts', 'public', 'index.html', '.env.e2e', 'vite.config.ts'];

function newestSource(): number {
  let newest = 0;
  for (const item of FRONT_END_SOURCES) {
    const path = resolve(item);
    if (!existsSync(path)) continue;
    const stats = statSync(path);
    if (!stats.isDirectory()) newest = Math.max(newest, stats.mtimeMs);
    else for (const name of readdirSync(path, { recursive: true }) as string[]) newest = Math.max(newest, statSync(resolve(path, name)).mtimeMs);
  }
  return newest;
}

/** build/dist-e2e, built here when scripts/test has not built it or a source is newer. */
function e2eBundle(): string {
  const dir = resolve('build/dist-e2e');
  const index = resolve(dir, 'index.html');
  if (!existsSync(index) || statSync(index).mtimeMs < newestSource()) execFileSync('npx', ['vite', 'build', '--mode', 'e2e'], { stdio: 'inherit' });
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
