// The reader route of the built app (dist/) in Debian's Chromium with the fake
// shell, on the 40 MB EPUB of the view benchmark: the first page against the
// engine alone in the same run, a page turn by key (its progress is written once the page is drawn),
// opening the contents and going to an entry (clicked, and pointed at before the press as a reader
// does). Prints figures and ratios; asserts nothing.
//   npm run build && node --import tsx bench/reader/run.ts
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp } from '../../tests/e2e/support/app-page.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { md5, storeBook } from '../../tests/e2e/reader/books.ts';
import { serviceContextAnswer } from '../../tests/e2e/support/service-context.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { startFakeServiceProcess } from '../../tools/fake-service/harness.ts';
import { largeEPUB, SECTIONS, TOC_ENTRIES } from '../engine-view/book.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';
import type { BaselineResult } from './baseline.ts';

const RUNS = 3;
const TURNS = 41;
const TARGET_OVER_MS = 200;
const TARGET_TURN_MS = 16;
const TARGET_CONTENTS_MS = 50;
const TARGET_ROWS = 60;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');

const epub = Buffer.from(largeEPUB());
const hash = md5(epub);
const server = await serveStatic(resolve('dist'));
// the library page starts with the service's configuration; the fake answers it on loopback
const service = await startFakeServiceProcess();
const browser = await launchChromium({ trustedSpki: [service.serverSpki] });
try {
  // the engine alone
  const code = await bundleForPage(fileURLToPath(new URL('./baseline.ts', import.meta.url)), 'readerBaseline');
  const blank = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await blank.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await blank.route('http://localhost/large.epub', (route) => route.fulfill({ contentType: 'application/epub+zip', body: epub }));
  await blank.goto('http://localhost/bench');
  await blank.addScriptTag({ content: code });
  const base = (await blank.evaluate(`readerBaseline.runBaseline('http://localhost/large.epub', ${RUNS}, ${TURNS})`)) as BaselineResult;
  await blank.close();

  // the reader, started again for each opening so that no book data is kept
  const app = await openApp(browser, server.url, '/library', {
    context: { viewport: { width: 1200, height: 800 } },
    reachable: [service.baseUrl],
    answers: { get_webview_request_context: serviceContextAnswer(service.baseUrl, { account: false, token: 'guest-token' }) },
  });
  app.page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await app.page.getByTestId('route-library').waitFor({ timeout: 60_000 });
  await storeBook(app, { hash, title: 'Forty Megabytes', format: 'EPUB', bookId: 'b-large' }, epub);
  const readerMs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    await app.page.goto(`${app.origin}/library`);
    await app.page.getByTestId('route-library').waitFor({ timeout: 60_000 });
    readerMs.push(
      (await app.page.evaluate(
        (key) =>
          new Promise<number>((done) => {
            const start = performance.now();
            const watch = new MutationObserver(() => {
              const view = document.querySelector('vox-view');
              if (!view) return;
              watch.disconnect();
              view.addEventListener('relocate', () => done(performance.now() - start), { once: true });
            });
            watch.observe(document.body, { childList: true, subtree: true });
            history.pushState(null, '', `/reader?ids=${key}`);
            dispatchEvent(new PopStateEvent('popstate'));
          }),
        hash,
      )) as number,
    );
  }
  // the first page is on screen and its settling done before the turns
  await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation);
  // tsx names the page functions below through a helper of its own
  await app.page.evaluate('globalThis.__name = (target) => target');
  const turnMs = (await app.page.evaluate(async (turns) => {
    const view = document.querySelector('vox-view') as HTMLElement & { renderer: EventTarget };
    const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
    await pause(500);
    const samples: number[] = [];
    for (let i = 0; i < turns; i++) {
      const start = performance.now();
      // added after the reader's own listener, which leaves the progress write until the page is drawn
      const done = new Promise<number>((r) => view.renderer.addEventListener('relocate', () => r(performance.now() - start), { once: true }));
      dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true, cancelable: true }));
      samples.push(await done);
      await pause(150);
    }
    return samples;
  }, TURNS)) as number[];
  const contents = (await app.page.evaluate(
    () =>
      new Promise<{ ms: number; rows: number }>((done) => {
        const button = document.querySelector<HTMLButtonElement>('button[aria-label="Contents"]')!;
        const start = performance.now();
        const check = () => {
          const rows = document.querySelectorAll('[data-testid="toc"] [role="treeitem"]').length;
          // measured at the frame that paints the rows
          if (rows > 0) requestAnimationFrame(() => done({ ms: performance.now() - start, rows }));
          else requestAnimationFrame(check);
        };
        button.click();
        check();
      }),
  )) as { ms: number; rows: number };
  // a contents entry clicked: from the click to the frame that paints the page it leads to
  const jumps: number[] = [];
  for (let i = 0; i < 5; i++) {
    jumps.push(
      (await app.page.evaluate(
        (row) =>
          new Promise<number>((done) => {
            const view = document.querySelector('vox-view')!;
            const items = document.querySelectorAll<HTMLElement>('[data-testid="toc"] [role="treeitem"]');
            const item = items[Math.min(row, items.length - 1)]!;
            const start = performance.now();
            view.addEventListener('relocate', () => requestAnimationFrame(() => done(performance.now() - start)), { once: true });
            item.click();
          }),
        4 + i * 5,
      )) as number,
    );
    await app.page.waitForTimeout(300);
  }
  // as a reader does it: the pointer rests on an entry, then presses it; from the press to the frame that paints the page
  const pointed: number[] = [];
  for (let i = 0; i < 5; i++) {
    const items = app.page.locator('[data-testid="toc"] [role="treeitem"]');
    const item = items.nth(Math.min(6 + i * 5, (await items.count()) - 1));
    await item.hover();
    await app.page.waitForTimeout(500);
    await app.page.evaluate(() => {
      const w = window as unknown as { jumped?: Promise<number> };
      const view = document.querySelector('vox-view')!;
      w.jumped = new Promise<number>((done) =>
        document.addEventListener(
          'pointerdown',
          () => {
            const start = performance.now();
            view.addEventListener('relocate', () => requestAnimationFrame(() => done(performance.now() - start)), { once: true });
          },
          { once: true, capture: true },
        ),
      );
    });
    await app.page.mouse.down();
    await app.page.mouse.up();
    pointed.push((await app.page.evaluate(() => (window as unknown as { jumped: Promise<number> }).jumped)) as number);
    await app.page.waitForTimeout(300);
  }
  await app.close();

  const over = median(readerMs) - median(base.openMs);
  const turn = median(turnMs);
  const ms = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ');
  console.log(`EPUB of ${SECTIONS} sections and ${TOC_ENTRIES} TOC entries, ${(epub.length / 1e6).toFixed(1)} MB`);
  console.log(`first page in the reader (route to first relocate): ${ms(readerMs)} ms, median ${median(readerMs).toFixed(0)} ms`);
  console.log(`  engine alone (BookOpener.open to first relocate): ${ms(base.openMs)} ms, median ${median(base.openMs).toFixed(0)} ms`);
  console.log(`  the reader over the engine: ${over.toFixed(0)} ms (target ${TARGET_OVER_MS} ms, ${verdict(over <= TARGET_OVER_MS)}), ratio ${(median(readerMs) / median(base.openMs)).toFixed(2)}x`);
  console.log(
    `page turn by key: median ${turn.toFixed(1)} ms over ${TURNS} turns (target ${TARGET_TURN_MS} ms, ${verdict(turn <= TARGET_TURN_MS)}); ` +
      `engine alone by next(): ${base.turnMedianMs.toFixed(1)} ms, ratio ${(turn / base.turnMedianMs).toFixed(2)}x`,
  );
  console.log(
    `contents panel open: ${contents.ms.toFixed(1)} ms (target ${TARGET_CONTENTS_MS} ms, ${verdict(contents.ms <= TARGET_CONTENTS_MS)}); ` +
      `rows in the document: ${contents.rows} (target at most ${TARGET_ROWS}, ${verdict(contents.rows <= TARGET_ROWS)})`,
  );
  const jump = median(jumps);
  console.log(
    `contents entry click to its page painted: ${ms(jumps)} ms, median ${jump.toFixed(1)} ms (target ${TARGET_CONTENTS_MS} ms, ${verdict(jump <= TARGET_CONTENTS_MS)}); ` +
      `ratio to the panel's opening ${(jump / contents.ms).toFixed(2)}x`,
  );
  const press = median(pointed);
  console.log(
    `contents entry pointed at, pressed, to its page painted: ${ms(pointed)} ms, median ${press.toFixed(1)} ms (target ${TARGET_CONTENTS_MS} ms, ` +
      `${verdict(press <= TARGET_CONTENTS_MS)}); ratio to the click without pointing ${(press / jump).toFixed(2)}x`,
  );
  console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}`);
} finally {
  await browser.close();
  await server.close();
  await service.stop();
}
