// The built front end's start-up in Debian's Chromium with the in-page fake
// shell: navigation to the `desktop_ui_ready` call for each of `runs` loads of
// /library, beside a blank page's load served the same way.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { openApp } from '../../tests/e2e/support/app-page.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';

export const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

export async function chromiumStartup(runs: number, dist = resolve('dist')): Promise<{ readyMs: number[]; blankMs: number[] }> {
  const blankRoot = await mkdtemp(join(tmpdir(), 'folivox-blank-'));
  await writeFile(join(blankRoot, 'index.html'), '<!doctype html><html><head><title>blank</title></head><body></body></html>');
  const app = await serveStatic(dist);
  const blank = await serveStatic(blankRoot);
  const browser = await launchChromium();
  try {
    const readyMs: number[] = [];
    const blankMs: number[] = [];
    for (let run = 0; run < runs; run++) {
      const page = await openApp(browser, app.url, '/library');
      await page.page.waitForFunction(() =>
        (window as never as { __fakeShell: { calls: Array<{ cmd: string }> } }).__fakeShell.calls.some((call) => call.cmd === 'desktop_ui_ready'),
      );
      const [call] = await page.calls('desktop_ui_ready');
      readyMs.push(call!.at);
      await page.close();

      const context = await browser.newContext();
      const other = await context.newPage();
      await other.goto(blank.url.replace('://127.0.0.1:', '://localhost:') + '/');
      blankMs.push(await other.evaluate(() => performance.getEntriesByType('navigation')[0]!.duration));
      await context.close();
    }
    return { readyMs, blankMs };
  } finally {
    await browser.close();
    await app.close();
    await blank.close();
    await rm(blankRoot, { recursive: true, force: true });
  }
}
