// Converting a 10 MB text book to EPUB, in Node (the converter uses only what
// a browser also has). English, Chinese and headingless books generated here;
// reports the median against its target and a baseline; asserts nothing.
//   node --import tsx bench/engine-txt/run.ts
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { fillerText } from '../../tools/fixtures/random.ts';

// The front-end core reads its build settings and aliases through the
// bundler, so the converter is loaded the way the app's build loads it.
const root = fileURLToPath(new URL('../..', import.meta.url));
const server = await createServer({
  root,
  configFile: false,
  logLevel: 'error',
  resolve: { alias: { '@': root } },
  server: { middlewareMode: true, hmr: false, watch: null },
  appType: 'custom',
});
const { TxtToEpubConverter } = (await server.ssrLoadModule(
  '/reader-engine/txt-to-epub/index.ts',
)) as typeof import('../../reader-engine/txt-to-epub/index.ts');

const TARGET_MS = 2000;
const ROUNDS = 5;
const SIZE = 10 * 1024 * 1024;

const zhParagraph = '夜深了，灯塔的光照着港口。守灯人在本子上写下今天的天气，然后走上山去。海很宽，风很大，船都回来了。';

function book(heading: (n: number) => string, paragraph: (seed: number) => string): Uint8Array {
  const encoder = new TextEncoder();
  const parts: string[] = [];
  let bytes = 0;
  for (let n = 1; bytes < SIZE; n++) {
    const chapter = [heading(n), ...Array.from({ length: 40 }, (_, i) => paragraph(n * 100 + i))].join('\n') + '\n\n';
    parts.push(chapter);
    bytes += encoder.encode(chapter).length;
  }
  return encoder.encode(parts.join(''));
}

const books = {
  english: book((n) => `Chapter ${n} The Harbour`, (seed) => fillerText(seed, 60) + '.'),
  chinese: book((n) => `第${n}章 港口`, () => zhParagraph),
  headingless: book(() => '', (seed) => fillerText(seed, 60) + '.'),
};

async function median(fn: () => Promise<unknown>): Promise<number> {
  await fn();
  const samples: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    await fn();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

for (const [name, bytes] of Object.entries(books)) {
  const file = new File([bytes as Uint8Array<ArrayBuffer>], `${name}.txt`);
  let chapters = 0;
  const ms = await median(async () => {
    chapters = (await new TxtToEpubConverter().convert({ file })).chapterCount;
  });
  // Baseline: reading and decoding the same bytes, which any conversion does.
  const baseline = await median(async () => new TextDecoder().decode(new Uint8Array(await file.arrayBuffer())));
  const verdict = ms <= TARGET_MS ? 'within target' : 'OVER TARGET';
  console.log(
    `convert ${(bytes.length / 1024 / 1024).toFixed(1)} MB ${name} book (${chapters} chapters): median ${ms.toFixed(0)} ms ` +
      `(target ≤ ${TARGET_MS} ms, ${verdict}); baseline decode ${baseline.toFixed(0)} ms`,
  );
}

await server.close();
