// Builds the engine check's site for the real-window smoke test: the built
// front end (with its /vendor/pdfjs/) and, in place of its index page, the
// check page with its fixtures (the text PDF, last, is what the build waits
// for). Only the test program embeds it.
// Usage: tsx build-site.ts DIST OUT
import { cpSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { fixtureBytes } from '../../../../tools/fixtures/index.ts';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  process.stderr.write('usage: tsx build-site.ts DIST OUT\n');
  process.exit(2);
}
const here = fileURLToPath(new URL('.', import.meta.url));
const root = fileURLToPath(new URL('../../../..', import.meta.url));

rmSync(out, { recursive: true, force: true });
cpSync(dist, out, { recursive: true });
await build({
  configFile: false,
  root: here,
  base: '/',
  logLevel: 'warn',
  resolve: { alias: { '@': root } },
  build: {
    outDir: out,
    emptyOutDir: false,
    assetsDir: 'engine-check',
    target: 'es2022',
    // Names without hashes: the embedding step lists the site's files when it is configured.
    rollupOptions: { output: { entryFileNames: 'engine-check/[name].js', chunkFileNames: 'engine-check/[name].js' } },
  },
});
mkdirSync(join(out, 'engine-check'), { recursive: true });
for (const name of ['epub2.epub', 'epub-hostile.epub', 'epub-fxl-hostile.epub', 'comic.cbz', 'deep-outline.pdf', 'embedded-font.pdf', 'text.pdf']) {
  writeFileSync(join(out, 'engine-check', name), await fixtureBytes(name));
}
