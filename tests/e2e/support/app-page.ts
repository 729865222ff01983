// Opens the built app in Chromium with the in-page fake shell, at a
// `localhost` origin like the program's `folivox-app://localhost`.
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { build } from 'vite';
import { DEFAULT_REGION, installFakeShell, type FakeShellScript, type RecordedCall } from './fake-shell.ts';

const root = fileURLToPath(new URL('../../..', import.meta.url));
let logRules: Promise<string> | null = null;

export const DEV_SERVER_LOAD_MS = 120_000;

// The core's copy of the shell's batch rules, built once for the page.
function logRulesScript(): Promise<string> {
  logRules ??= build({
    root,
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: true,
      lib: { entry: `${root}/core/bridge/testing/log-batch-rules.ts`, formats: ['iife'], name: '__folivoxLogRules' },
    },
  }).then((output) => {
    const result = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
    return result.output.find((item) => item.type === 'chunk')!.code!;
  });
  return logRules;
}

export interface AppPage {
  page: Page;
  origin: string;
  /** Requests that tried to leave the page's origin (all refused). */
  outside: string[];
  errors: string[];
  calls(cmd?: string): Promise<RecordedCall[]>;
  /** Log batches the shell would have refused. */
  refusedBatches(): Promise<Array<{ reason: string }>>;
  logEvents(): Promise<Array<{ event: string; level: string; metadata: Record<string, unknown> }>>;
  close(): Promise<void>;
}

export interface OpenOptions extends FakeShellScript {
  context?: BrowserContextOptions;
  storage?: Record<string, string>;
  region?: unknown;
  /** Further origins the page may reach (the fake service's). */
  reachable?: string[];
  /** Runs on the new page before it loads: init scripts, a clock. */
  prepare?: (page: Page) => Promise<void>;
}

export function localhostUrl(url: string): string {
  return url.replace('://127.0.0.1:', '://localhost:');
}

export async function openApp(browser: Browser, baseUrl: string, path: string, options: OpenOptions = {}): Promise<AppPage> {
  const origin = localhostUrl(baseUrl);
  const context = await browser.newContext(options.context);
  const page = await context.newPage();
  const outside: string[] = [];
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const allowed = [origin, ...(options.reachable ?? [])].map((item) => item + '/');
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (allowed.some((item) => url.startsWith(item)) || url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
    outside.push(url);
    return route.abort();
  });
  if (options.storage) {
    await page.addInitScript((items: Record<string, string>) => {
      for (const [key, value] of Object.entries(items)) window.localStorage.setItem(key, value);
    }, options.storage);
  }
  await page.addInitScript({ content: `${await logRulesScript()}\nwindow.__folivoxLogRules = __folivoxLogRules;` });
  const script: FakeShellScript = { answers: options.answers };
  const region = options.region ?? DEFAULT_REGION;
  // Some TypeScript loaders name functions through a helper of their own.
  const source = `var __name = (target) => target;\n(${installFakeShell.toString()})(${JSON.stringify(script)}, ${JSON.stringify(region)});`;
  await page.addInitScript({ content: `(() => {${source}})();` });
  await options.prepare?.(page);
  // Through the development server the load compiles the app's modules as the
  // page asks for them: minutes on a busy machine.
  await page.goto(origin + path, { timeout: DEV_SERVER_LOAD_MS });
  const calls = (cmd?: string) =>
    page.evaluate(
      (name) =>
        (window as unknown as { __fakeShell: { calls: RecordedCall[] } }).__fakeShell.calls.filter(
          (call) => !name || call.cmd === name,
        ),
      cmd,
    );
  const logEvents = () =>
    page.evaluate(() =>
      (window as unknown as { __fakeShell: { logEntries(): never[] } }).__fakeShell.logEntries(),
    );
  const refusedBatches = () =>
    page.evaluate(() =>
      (window as unknown as { __fakeShell: { refused: Array<{ reason: string }> } }).__fakeShell.refused.map(({ reason }) => ({ reason })),
    );
  return { page, origin, outside, errors, calls, logEvents, refusedBatches, close: () => context.close() };
}
