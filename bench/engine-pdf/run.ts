// The speech chunk of the PDF adapter over stored paragraph pages, in Node.
// Reports each median against its target and a baseline; asserts nothing.
//   node --import tsx bench/engine-pdf/run.ts
import { performance } from 'node:perf_hooks';
import { speechChunk } from '../../reader-engine/pdf/chunks.ts';
import { ParagraphModel } from '../../reader-engine/pdf/paragraph-model.ts';
import { paragraphPages } from '../../tools/fixtures/pdf/paragraph-pages.ts';

const PAGES = 40;
const TARGET_MS = 5;

/** Forty stored pages made from the four fixture pages, each with its own objects. */
function storedPages() {
  const { pages } = paragraphPages();
  return Array.from({ length: PAGES }, (_, i) => ({ ...structuredClone(pages[i % pages.length]!), page_idx: i }));
}

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function timeChunks(fresh: boolean, rounds = 201): Promise<number> {
  const samples: number[] = [];
  let model = new ParagraphModel(PAGES);
  model.setPages(storedPages());
  for (let r = 0; r < rounds; r++) {
    if (fresh) {
      model = new ParagraphModel(PAGES);
      model.setPages(storedPages());
    }
    const start = performance.now();
    const chunk = await speechChunk(model, { sectionIndex: r % (PAGES - 4), textOffset: 0 }, 500);
    samples.push(performance.now() - start);
    if (!chunk.text) throw new Error('bench: empty chunk');
  }
  return median(samples);
}

const page = JSON.stringify(storedPages()[2]);
const baselineSamples: number[] = [];
for (let r = 0; r < 201; r++) {
  const start = performance.now();
  JSON.parse(page);
  baselineSamples.push(performance.now() - start);
}
const baselineMs = median(baselineSamples);

for (const [name, fresh] of [
  ['500-character chunk, page records built on the way', true],
  ['500-character chunk, page records already built', false],
] as const) {
  const ms = await timeChunks(fresh);
  const verdict = ms <= TARGET_MS ? 'within target' : 'OVER TARGET';
  console.log(
    `${name}: median ${ms.toFixed(3)} ms (target ${TARGET_MS} ms, ${verdict}); ` +
      `baseline JSON.parse of one paragraph page ${baselineMs.toFixed(3)} ms, ratio ${(ms / baselineMs).toFixed(1)}x`,
  );
}
