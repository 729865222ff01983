import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { fileURLToPath } from 'node:url';
import { bundleForPage } from '../../bench/frontend-db/bundle.ts';
import { launchChromium } from './support/browser.ts';

let browser: Browser;
let context: BrowserContext;
let script: string;

beforeAll(async () => {
  script = await bundleForPage(fileURLToPath(new URL('../../core/db/index.ts', import.meta.url)), 'folivoxDb');
  browser = await launchChromium();
  context = await browser.newContext();
  // Two pages of one loopback origin share its databases, as two windows do.
  await context.route('http://localhost/db', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>db</title>' }),
  );
});
afterAll(async () => {
  await browser?.close();
});

async function openPage(): Promise<Page> {
  const page = await context.newPage();
  await page.goto('http://localhost/db');
  await page.addScriptTag({ content: script });
  return page;
}

// Another window holds the database and ignores the request to close it.
async function holdDatabase(page: Page, name: string, version: number): Promise<void> {
  await page.evaluate(
    ([n, v]) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open(n as string, v as number);
        request.onsuccess = () => {
          (globalThis as unknown as { held: IDBDatabase }).held = request.result;
          resolve();
        };
        request.onerror = () => reject(request.error);
      }),
    [name, version],
  );
}

const attempt = (page: Page, call: string) =>
  page.evaluate(async (code) => {
    try {
      await (0, eval)(code);
      return 'resolved';
    } catch (error) {
      return (error as Error).message;
    }
  }, call);

test('an upgrade blocked by another window asks to close it, and works once it is closed', async () => {
  const [holder, page] = [await openPage(), await openPage()];
  await holdDatabase(holder, 'held-old', 1);
  expect(await attempt(page, "folivoxDb.openProfileDatabase('held-old')")).toBe(
    'Close other windows before upgrading local storage.',
  );
  await holder.close();
  expect(await attempt(page, "folivoxDb.openProfileDatabase('held-old')")).toBe('resolved');
});

test('clearing a database another window holds asks to close it', async () => {
  const [holder, page] = [await openPage(), await openPage()];
  await holdDatabase(holder, 'held-now', 6);
  expect(
    await attempt(page, "folivoxDb.markDatabasesClearing(['held-now']), folivoxDb.deleteProfileDatabase('held-now')"),
  ).toBe('Close other Folivox windows and retry clearing local data.');
  expect(await attempt(page, "folivoxDb.openProfileDatabase('held-now')")).toBe('Session data is being cleared.');
  await holder.close();
  await page.close();
});
