import { readFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { createServer } from 'vite';
import { describe, expect, test } from 'vitest';
import { DEV_SERVER_LOAD_MS, type AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { workerViteCacheDir } from './support/vite-cache.ts';

describe('the app in Chromium with a fake shell', () => {
  const { start } = useAppSuite();

  const readyCalls = (app: AppPage) => app.calls('desktop_ui_ready');
  // The load and readiness through the development server, and the test's own steps.
  const DEV_SERVER_TEST_MS = 3 * DEV_SERVER_LOAD_MS;

  // The dev server serves the sources, so a test can call the app's own modules.
  async function withDevServer(path: string, run: (app: AppPage) => Promise<void>): Promise<void> {
    const dev = await createServer({ logLevel: 'silent', cacheDir: workerViteCacheDir('app'), server: { port: 0, strictPort: false, host: 'localhost' } });
    await dev.listen();
    try {
      const address = dev.httpServer!.address() as AddressInfo;
      const app = await start(path, { baseUrl: `http://localhost:${address.port}` });
      await expect.poll(() => readyCalls(app), { timeout: DEV_SERVER_LOAD_MS }).toHaveLength(1);
      await run(app);
      await app.close();
    } finally {
      await dev.close();
    }
  }

  test('a boot to /library reports readiness once, after the route is committed', async () => {
    const app = await start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    // Nothing else comes later.
    await app.page.waitForTimeout(400);
    const ready = await readyCalls(app);
    expect(ready.map((call) => call.payload)).toEqual([{ generation: 0 }]);
    const commands = (await app.calls()).map((call) => call.cmd);
    expect(commands).toContain('desktop_menu_language');
    expect(commands.indexOf('desktop_window_state')).toBeLessThan(commands.indexOf('desktop_ui_ready'));
    await expect(app.page.evaluate(() => ({ ...document.documentElement.dataset }))).resolves.toMatchObject({
      desktop: 'windows',
      windowEffects: 'false',
      windowFocused: 'true',
      windowFullscreen: 'false',
      desktopPage: 'library',
      theme: 'default-light',
    });
    await expect(app.page.getByTestId('desktop-chrome').boundingBox()).resolves.toMatchObject({ y: 0, height: 36 });
    const button = await app.page.getByRole('button', { name: 'Close' }).boundingBox();
    expect(button?.width).toBe(46);
    expect(app.errors).toEqual([]);
    expect(app.outside).toEqual([]);
  });

  test('a page in French fetches its table once and draws the title bar in French', async () => {
    const tables: string[] = [];
    const app = await start('/library', {
      storage: { i18nextLng: 'fr' },
      prepare: async (page) =>
        void page.on('request', (request) => {
          const path = new URL(request.url()).pathname;
          if (path.startsWith('/locales/')) tables.push(path);
        }),
    });
    await app.page.getByRole('button', { name: 'Fermer' }).waitFor();
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    expect(tables).toEqual(['/locales/fr.json']);
    expect(app.errors).toEqual([]);
  });

  test('the log shows the route committed before readiness and the steps of the boot', async () => {
    const app = await start('/library');
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    await expect
      .poll(async () => (await app.logEvents()).some((entry) => entry.event === 'app.startup.frontend_step_completed' && entry.metadata.stage === 'ui.ready'))
      .toBe(true);
    const events = await app.logEvents();
    const names = events.map((entry) => entry.event);
    expect(names[0]).toBe('app.startup.frontend_started');
    const committed = names.indexOf('app.route.committed');
    expect(events[committed]?.metadata).toEqual({ route: '/library' });
    const stages = events.filter((entry) => entry.event === 'app.startup.frontend_step_completed').map((entry) => entry.metadata.stage);
    expect(stages).toEqual(expect.arrayContaining(['region.resolve', 'window.state', 'module:@/app/library/page', 'module:@/app/library/layout', 'ui.ready']));
    const uiReady = events.findIndex((entry) => entry.event === 'app.startup.frontend_step_started' && entry.metadata.stage === 'ui.ready');
    expect(committed).toBeLessThan(uiReady);
    // Every batch the page sent would have passed the shell's checks.
    await expect(app.refusedBatches()).resolves.toEqual([]);
  });

  test('an unknown path reports readiness only after its redirect to /library', async () => {
    const app = await start('/nope');
    await app.page.waitForURL('**/library');
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    await expect.poll(async () => (await app.logEvents()).some((entry) => entry.event === 'app.route.committed' && entry.metadata.route === '/library')).toBe(true);
    await expect.poll(async () => (await app.logEvents()).some((entry) => entry.event === 'app.startup.frontend_step_started' && entry.metadata.stage === 'ui.ready')).toBe(true);
    const events = await app.logEvents();
    const commits = events.filter((entry) => entry.event === 'app.route.committed').map((entry) => entry.metadata.route);
    expect(commits).toEqual(['/', '/library']);
    const libraryCommit = events.findIndex((entry) => entry.event === 'app.route.committed' && entry.metadata.route === '/library');
    const readyStep = events.findIndex((entry) => entry.event === 'app.startup.frontend_step_started' && entry.metadata.stage === 'ui.ready');
    expect(libraryCommit).toBeLessThan(readyStep);
    expect((await readyCalls(app)).map((call) => call.payload)).toEqual([{ generation: 0 }]);
  });

  test('a failing region shows the fatal screen and still shows the window', async () => {
    const app = await start('/library', {
      answers: { get_service_region: { error: { code: 'REGION_FAILED', message: 'down', retryable: false } } },
    });
    const alert = app.page.getByRole('alert');
    await expect(alert.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('The app cannot be displayed right now');
    await expect(alert.getByRole('heading', { level: 2 }).textContent()).resolves.toBe('Diagnostic logs');
    await alert.getByText('Logging active').waitFor();
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    expect((await readyCalls(app))[0]!.payload).toEqual({ generation: 0 });
    const events = (await app.logEvents()).map((entry) => entry.event);
    expect(events).toEqual(expect.arrayContaining(['app.region.initialize.failed', 'app.startup.error_screen_committed']));
  });

  test('the bar drags, maximises on a double click and drives the window buttons', async () => {
    const app = await start('/reader', { answers: { 'window:is_maximized': { value: true } } });
    const drag = app.page.getByTestId('desktop-chrome-drag');
    await drag.waitFor();
    await drag.dispatchEvent('mousedown', { button: 0, detail: 1 });
    await drag.dblclick();
    await app.page.getByRole('button', { name: 'Minimize' }).click();
    // Maximised: the middle button restores.
    await app.page.getByRole('button', { name: 'Restore' }).click();
    await app.page.getByRole('button', { name: 'Close' }).click();
    const windowCalls = async () =>
      (await app.calls()).map((call) => call.cmd).filter((cmd) => /^window:(start_dragging|toggle_maximize|minimize|close)$/.test(cmd));
    await expect
      .poll(windowCalls)
      .toEqual(['window:start_dragging', 'window:start_dragging', 'window:toggle_maximize', 'window:minimize', 'window:toggle_maximize', 'window:close']);
  });

  test('full screen hides the bar and takes the inset away', async () => {
    const app = await start('/reader', { answers: { 'window:is_fullscreen': { value: true } } });
    await app.page.getByTestId('route-reader').waitFor();
    await expect.poll(() => app.page.evaluate(() => document.documentElement.dataset.windowFullscreen)).toBe('true');
    await expect(app.page.getByTestId('desktop-chrome').count()).resolves.toBe(0);
    await expect(app.page.getByTestId('desktop-frame').boundingBox()).resolves.toMatchObject({ y: 0 });
  });

  test('a resize re-queries the window; leaving full screen brings the bar back above the frame', async () => {
    const app = await start('/reader', { answers: { 'window:is_fullscreen': { value: true } } });
    await expect.poll(() => app.page.evaluate(() => document.documentElement.dataset.windowFullscreen)).toBe('true');
    await app.page.evaluate(() => {
      (window as never as { __fakeShell: { answer(c: string, a: unknown): void } }).__fakeShell.answer('window:is_fullscreen', { value: false });
      window.dispatchEvent(new Event('resize'));
    });
    await app.page.getByTestId('desktop-chrome').waitFor();
    await expect(app.page.getByTestId('desktop-frame').boundingBox()).resolves.toMatchObject({ y: 36 });
  });

  test('navigate to an outside address goes to the system browser and the page stays', async () => {
    await withDevServer('/library', async (app) => {
      // A string, so that the test runner leaves the import alone.
      await app.page.evaluate("import('/core/router/index.ts').then((router) => router.navigate('https://example.com/help'))");
      await expect.poll(() => app.calls('opener:open_url')).toHaveLength(1);
      expect((await app.calls('opener:open_url'))[0]!.payload).toEqual({ url: 'https://example.com/help' });
      await app.page.waitForTimeout(200);
      expect(app.page.url()).toBe(`${app.origin}/library`);
      expect(app.outside).toEqual([]);
    });
  }, DEV_SERVER_TEST_MS);

  test('a plain click on an internal link stays in the page; library moves show no overlay and no second start', async () => {
    const app = await start('/library');
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
    await app.page.evaluate(() => {
      const link = document.createElement('a');
      link.href = '/library/notes';
      link.id = 'to-notes';
      link.textContent = 'notes';
      link.style.cssText = 'position:fixed;left:300px;top:100px;z-index:5000';
      document.body.appendChild(link);
    });
    await app.page.click('#to-notes');
    await app.page.getByTestId('route-notes').waitFor();
    // A timer of the page itself runs after an overlay's show timer, however slow the page.
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1_200)));
    await expect(app.page.getByTestId('route-loading-overlay').count()).resolves.toBe(0);
    const requested = (await app.logEvents()).filter((entry) => entry.event === 'app.route.navigation_requested');
    expect(requested.map((entry) => entry.metadata)).toEqual([{ from: '/library', to: '/library/notes', replace: false }]);
    // The new page is no new start: readiness went out once, for the first screen.
    expect(await readyCalls(app)).toHaveLength(1);
    const steps = (await app.logEvents()).filter((entry) => entry.event === 'app.startup.frontend_step_started' && entry.metadata.stage === 'ui.ready');
    expect(steps).toHaveLength(1);
  });

  test('a dark system theme gives default-dark without a reload', async () => {
    const app = await start('/library');
    await expect.poll(() => app.page.evaluate(() => document.documentElement.dataset.theme)).toBe('default-light');
    await app.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => app.page.evaluate(() => document.documentElement.dataset.theme)).toBe('default-dark');
    // Auto mode leaves the window's theme to the system.
    await expect.poll(async () => (await app.calls('window:set_theme')).map((call) => call.payload)).toEqual([
      { label: 'main', value: null },
    ]);
  });

  test('zh-HK shows the zh-TW texts and tells the menu', async () => {
    const app = await start('/library', { context: { locale: 'zh-HK' } });
    await app.page.getByRole('button', { name: '關閉' }).waitFor();
    await expect(app.page.getByRole('toolbar').getAttribute('aria-label')).resolves.toBe('視窗工具列');
    const languages = (await app.calls('desktop_menu_language')).map((call) => call.payload);
    expect(languages.at(-1)).toEqual({ language: 'zh-TW' });
    expect(app.outside).toEqual([]);
  });

  test('the date library the app loads takes the language that was set', async () => {
    const manifest = JSON.parse(await readFile(resolve('dist/.vite/manifest.json'), 'utf8')) as Record<string, { file: string }>;
    const chunk = `/${manifest['node_modules/moment/dist/moment.js']!.file}`;
    const app = await start('/library', { context: { locale: 'zh-CN' } });
    await app.page.getByTestId('route-library').waitFor();
    // The same address is the same module: the copy the app set its locale on.
    // A string, so the test's transform leaves the page's import alone.
    const locale = () => app.page.evaluate(`import(${JSON.stringify(chunk)}).then((m) => m.default.locale())`);
    await expect.poll(locale, { timeout: 30_000 }).toBe('zh-cn');
    expect(app.errors).toEqual([]);
  });

  test('one globalMessage error shows one message', async () => {
    await withDevServer('/library', async (app) => {
      await app.page.evaluate(
        "import('/core/events/index.ts').then(({ appEventBus }) => appEventBus.dispatch('globalMessage', { msgType: 'error', content: 'x' }))",
      );
      await app.page.locator('.folivox-message-error').first().waitFor();
      await app.page.waitForTimeout(300);
      await expect(app.page.locator('.folivox-message-notice').count()).resolves.toBe(1);
      await expect(app.page.locator('.folivox-message-notice').textContent()).resolves.toContain('x');
    });
  }, DEV_SERVER_TEST_MS);

  test('the contact page shows its texts through the brand rule', async () => {
    const app = await start('/contactus');
    await app.page.getByTestId('contact-page').waitFor();
    await expect(app.page.getByRole('heading').textContent()).resolves.toBe('Contact us');
    await expect.poll(() => app.page.title()).toBe('Folivox AI: All-in-One E-book Reader | Multi-device Sync, AI Text-to-Speech & AI Assistant');
    await expect.poll(() => readyCalls(app)).toHaveLength(1);
  });
});
