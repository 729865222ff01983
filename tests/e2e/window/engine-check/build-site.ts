// Builds the engine check's site for the real-window smoke test: the built
// front end (with its /vendor/pdfjs/) and, in place of its index page, the
// check page with its fixtures (the text PDF, last, is what the build waits
// for). Only the test program embeds it.
// Usage: tsx build-site.ts DIST OUT
import { cpSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { FREEZE_BOOKS, PAYLOAD_BOOKS } from '../../../../tools/fixtures/hostile/index.ts';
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
const books = ['epub2.epub', 'epub-hostile.epub', 'epub-fxl-hostile.epub', 'epub-linked-pages.epub', 'epub-fragment-href.epub', 'comic.cbz', 'deep-outline.pdf', 'embedded-font.pdf'];
const review = [...PAYLOAD_BOOKS, ...FREEZE_BOOKS.map(([name]) => name)];
for (const name of [...books, ...review, 'text.pdf']) {
  writeFileSync(join(out, 'engine-check', name), await fixtureBytes(name));
}
