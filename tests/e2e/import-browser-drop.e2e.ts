// The drop overlay where the page is a plain browser page (no desktop shell):
// the document's own drag events show and hide it, and a drop of files hands
// them to the import, except under a dialog.
import { fileURLToPath } from 'node:url';
import type { Browser, JSHandle, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './support/browser.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));

async function dropPageScript(): Promise<string> {
  // Vitest's NODE_ENV would give the page React's development JSX calls
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  const output = await build({
    root,
    configFile: false,
    mode: 'production',
    logLevel: 'silent',
    resolve: { alias: { '@': root } },
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: true, lib: { entry: `${root}/tests/e2e/import/drop-page.tsx`, formats: ['iife'], name: 'dropPage' } },
  }).finally(() => {
    process.env.NODE_ENV = env;
  });
  const result = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  return result.output.find((item) => item.type === 'chunk')!.code!;
}

describe('the drop overlay in a browser', () => {
  let browser: Browser;
  let script: string;
  beforeAll(async () => {
    [browser, script] = await Promise.all([launchChromium(), dropPageScript()]);
  });
  afterAll(async () => {
    await browser?.close();
  });

  async function dropPage(): Promise<Page> {
    const page = await browser.newPage();
    await page.route('http://localhost/drop', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>drop</title><body></body>' }));
    await page.goto('http://localhost/drop');
    await page.addScriptTag({ content: script });
    await page.evaluate('dropPage.mount()');
    return page;
  }

  const files = (page: Page, names: string[]): Promise<JSHandle<DataTransfer>> =>
    page.evaluateHandle((list) => {
      const transfer = new DataTransfer();
      for (const name of list) transfer.items.add(new File(['book'], name));
      return transfer;
    }, names);

  test('a file drag shows the overlay, leaving hides it, and a drop hands the files over', async () => {
    const page = await dropPage();
    expect(await page.evaluate(() => '__FOLIVOX_INTERNALS__' in window)).toBe(false);
    const overlay = page.getByTestId('import-drop-overlay');
    const dataTransfer = await files(page, ['a.epub', 'b.pdf']);
    await page.dispatchEvent('body', 'dragenter', { dataTransfer });
    await overlay.waitFor();
    expect(await overlay.textContent()).toContain('Release to start upload');
    await page.dispatchEvent('body', 'dragleave', { dataTransfer });
    await overlay.waitFor({ state: 'detached' });

    await page.dispatchEvent('body', 'dragenter', { dataTransfer });
    await overlay.waitFor();
    await page.dispatchEvent('body', 'drop', { dataTransfer });
    await overlay.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => window.dropped)).toEqual([['a.epub', 'b.pdf']]);
    // a drag of text, not files, is not the import's
    await page.dispatchEvent('body', 'dragenter', { dataTransfer: await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.setData('text/plain', 'words');
      return transfer;
    }) });
    expect(await overlay.count()).toBe(0);
    await page.close();
  });

  test('under a dialog neither the overlay nor the import takes the drop', async () => {
    const page = await dropPage();
    await page.evaluate(() => {
      const dialog = document.createElement('div');
      dialog.setAttribute('role', 'dialog');
      dialog.setAttribute('aria-modal', 'true');
      dialog.textContent = 'a dialog';
      document.body.append(dialog);
    });
    const dataTransfer = await files(page, ['a.epub']);
    await page.dispatchEvent('body', 'dragenter', { dataTransfer });
    await page.dispatchEvent('body', 'drop', { dataTransfer });
    // the drop has been handled once the page has had a turn after it
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(await page.getByTestId('import-drop-overlay').count()).toBe(0);
    expect(await page.evaluate(() => window.dropped)).toEqual([]);
    await page.close();
  });
});
