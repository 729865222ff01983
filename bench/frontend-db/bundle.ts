// Bundles a module of the front end as one script for a plain Chromium page.
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../../tests/e2e/support/browser.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));

/** `mode` picks the build settings: "e2e" reads the test bundle's .env.e2e. */
export async function bundleForPage(entry: string, globalName: string, mode = 'production'): Promise<string> {
  return (await bundleWithStyles(entry, globalName, mode)).code;
}

/** The bundle and the style sheets its modules import. */
export async function bundleWithStyles(entry: string, globalName: string, mode = 'production'): Promise<{ code: string; css: string }> {
  const output = await build({
    root,
    mode,
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': root } },
    // Libraries that read it expect a bundler to have replaced it.
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: true, lib: { entry, formats: ['iife'], name: globalName } },
  });
  const chunks = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string; fileName: string; source?: string | Uint8Array }> };
  const css = chunks.output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => (typeof o.source === 'string' ? o.source : new TextDecoder().decode(o.source)))
    .join('\n');
  return { code: chunks.output.find((o) => o.type === 'chunk')!.code!, css };
}

export interface PageBenchResult {
  name: string;
  medianMs: number;
  targetMs: number;
  baselineMs: number;
  baseline: string;
}

/** Runs `<globalName>.runBenchmarks()` of the bundled entry on a blank loopback page in Chromium and answers its result. */
export async function evaluateOnBenchPage<T>(entry: string, globalName: string): Promise<T> {
  const code = await bundleForPage(entry, globalName);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => console.error('bench page error:', error.message));
    // A loopback origin is a secure context with storage; nothing is served.
    await page.route('http://localhost/bench', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }),
    );
    await page.goto('http://localhost/bench');
    await page.addScriptTag({ content: code });
    return (await page.evaluate(`${globalName}.runBenchmarks()`)) as T;
  } finally {
    await browser.close();
  }
}

/** Runs `<globalName>.runBenchmarks()` of the bundled entry in Chromium and prints each result. */
export async function runPageBenchmarks(entry: string, globalName: string): Promise<void> {
  const results = await evaluateOnBenchPage<PageBenchResult[]>(entry, globalName);
  // Figures taken on a busy machine compare only by their ratios.
  const load = loadavg().map((l) => l.toFixed(1)).join(' ');
  for (const r of results) {
    const verdict = r.medianMs <= r.targetMs ? 'within target' : 'OVER TARGET';
    console.log(
      `${r.name}: median ${r.medianMs.toFixed(1)} ms (target ${r.targetMs} ms, ${verdict}); ` +
        `baseline ${r.baseline} ${r.baselineMs.toFixed(1)} ms, ratio ${(r.medianMs / r.baselineMs).toFixed(1)}x; load ${load}`,
    );
  }
}
