import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { resolve } from 'node:path';
import { launchChromium } from './support/browser.ts';
import { serveStatic, type StaticServer } from './support/static-server.ts';

let service: RunningFakeService;
let browser: Browser;
let site: StaticServer;

beforeAll(async () => {
  service = await startFakeServiceProcess();
  site = await serveStatic(resolve('dist'));
  browser = await launchChromium({ trustedSpki: [service.serverSpki] });
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
});

test('a page reaches the fake service over WSS with the test certificate', async () => {
  const page = await browser.newPage();
  // A loopback page, as the app's own: Chromium refuses loopback from about:blank.
  await page.goto(site.url);
  const echoed = await page.evaluate(
    (url) =>
      new Promise<string>((resolve, reject) => {
        const socket = new WebSocket(url);
        socket.onopen = () => socket.send('hello');
        socket.onmessage = (event) => {
          resolve(String(event.data));
          socket.close();
        };
        socket.onerror = () => reject(new Error('websocket failed'));
      }),
    `${service.wsUrl}/__fake/echo`,
  );
  expect(echoed).toBe('hello');
  const log = await service.requests();
  expect(log.map((r) => [r.path, r.websocket])).toEqual([['/__fake/echo', true]]);
});

test('the request log and scenarios work from the test side', async () => {
  await service.reset();
  await service.setScenario({ rules: [{ method: 'GET', path: '/api/x', status: 201, body: { ok: 1 }, times: 1 }] });
  expect(await service.request('GET', '/api/x')).toEqual({ status: 201, body: '{"ok":1}' });
  expect((await service.request('GET', '/api/x')).status).toBe(404);
  expect((await service.requests()).map((r) => r.path)).toEqual(['/api/x', '/api/x']);
});
