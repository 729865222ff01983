// EPUB.init of a 2,000-section book, in Node with jsdom standing in for the
// page's DOM. Reports the median against its target; asserts nothing.
//   node --import tsx bench/engine-epub/run.ts
import { JSDOM } from 'jsdom';

const { window } = new JSDOM('');
for (const name of ['DOMParser', 'XMLSerializer', 'Node', 'document', 'CustomEvent']) {
  Object.defineProperty(globalThis, name, { value: (window as unknown as Record<string, unknown>)[name], configurable: true, writable: true });
}

const { fixtureBytes } = await import('../../tools/fixtures/index.ts');
const { LARGE_SECTIONS } = await import('../../tools/fixtures/epub/index.ts');
const { makeZipLoader } = await import('../../reader-engine/book/zip-loader.ts');
const { EPUB } = await import('../../reader-engine/epub/index.ts');

const TARGET_MS = 300;
const ROUNDS = 15;

const bytes = await fixtureBytes('epub-2000-sections.epub');
const file = new Blob([bytes as Uint8Array<ArrayBuffer>]);

// `fn` answers the milliseconds that count.
async function median(fn: () => Promise<number>): Promise<number> {
  await fn();
  const samples: number[] = [];
  for (let i = 0; i < ROUNDS; i++) samples.push(await fn());
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

const timed = async (fn: () => Promise<unknown>) => {
  const start = performance.now();
  await fn();
  return performance.now() - start;
};

let sections = 0;
const open = await median(() => timed(() => makeZipLoader(file)));
// only init counts: reading the archive's directory is reported apart
const init = await median(async () => {
  const loader = await makeZipLoader(file);
  return timed(async () => {
    sections = (await new EPUB(loader).init()).sections.length;
  });
});

// baseline: what jsdom alone needs to parse the two documents init must read
const loader = await makeZipLoader(file);
const packageText = (await loader.loadText('OEBPS/content.opf'))!;
const navText = (await loader.loadText('OEBPS/nav.xhtml'))!;
const parse = await median(() =>
  timed(async () => {
    new DOMParser().parseFromString(packageText, 'application/xml');
    new DOMParser().parseFromString(navText, 'application/xml');
  }),
);

console.log(`EPUB.init, ${sections} of ${LARGE_SECTIONS} sections: median ${init.toFixed(1)} ms (target <= ${TARGET_MS} ms)`);
console.log(`  baseline, jsdom parsing the package and nav documents: median ${parse.toFixed(1)} ms`);
console.log(`  reading the zip directory first: median ${open.toFixed(1)} ms`);
