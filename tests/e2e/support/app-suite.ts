// One browser and one static server of dist/ for a describe block; pages
// opened through start() are closed after the block.
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from './browser.ts';
import { openApp, type AppPage, type OpenOptions } from './app-page.ts';
import { serveStatic, type StaticServer } from './static-server.ts';

export function useAppSuite(): { start(path: string, options?: OpenOptions & { baseUrl?: string }): Promise<AppPage> } {
  let server: StaticServer;
  let browser: Browser;
  const open: AppPage[] = [];

  beforeAll(async () => {
    server = await serveStatic(resolve('dist'));
    browser = await launchChromium();
  });
  afterAll(async () => {
    await Promise.all(open.map((app) => app.close()));
    await browser?.close();
    await server?.close();
  });

  return {
    async start(path, options) {
      const app = await openApp(browser, options?.baseUrl ?? server.url, path, options);
      open.push(app);
      return app;
    },
  };
}
