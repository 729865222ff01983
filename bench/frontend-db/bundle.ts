// Bundles a module of the front end as one script for a plain Chromium page.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const root = fileURLToPath(new URL('../..', import.meta.url));

export async function bundleForPage(entry: string, globalName: string): Promise<string> {
  const output = await build({
    root,
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': root } },
    // Libraries that read it expect a bundler to have replaced it.
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: true, lib: { entry, formats: ['iife'], name: globalName } },
  });
  const chunks = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  return chunks.output.find((o) => o.type === 'chunk')!.code!;
}
