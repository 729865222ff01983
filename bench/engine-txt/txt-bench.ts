// Converting a 10 MB text book to EPUB in Chromium: English, Chinese and
// headingless books generated on the page.
import type { PageBenchResult } from '../frontend-db/bundle.ts';
import { TxtToEpubConverter } from '@/reader-engine/txt-to-epub/index.ts';
import { fillerText } from '@/tools/fixtures/random.ts';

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

export async function runBenchmarks(): Promise<PageBenchResult[]> {
  const books = {
    english: book((n) => `Chapter ${n} The Harbour`, (seed) => fillerText(seed, 60) + '.'),
    chinese: book((n) => `第${n}章 港口`, () => zhParagraph),
    headingless: book(() => '', (seed) => fillerText(seed, 60) + '.'),
  };
  const results: PageBenchResult[] = [];
  for (const [name, bytes] of Object.entries(books)) {
    const file = new File([bytes as Uint8Array<ArrayBuffer>], `${name}.txt`);
    let chapters = 0;
    const medianMs = await median(async () => {
      chapters = (await new TxtToEpubConverter().convert({ file })).chapterCount;
    });
    // Reading and decoding the same bytes, which any conversion does.
    const baselineMs = await median(async () => new TextDecoder().decode(new Uint8Array(await file.arrayBuffer())));
    results.push({
      name: `convert ${(bytes.length / 1024 / 1024).toFixed(1)} MB ${name} book (${chapters} chapters)`,
      medianMs,
      targetMs: TARGET_MS,
      baselineMs,
      baseline: 'decoding the bytes',
    });
  }
  return results;
}
