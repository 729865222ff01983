// How long the books built to freeze the reader take to fail with their
// error: each must end within its target. In Node with jsdom standing in for
// the page's DOM; reports, asserts nothing. First, alone so the process's
// peak memory is its own: a comic page declaring the media cap that
// inflates to 2 GiB, opened as the reader does (the page, then the cover).
//   node --import tsx bench/engine-hostile/run.ts
import { JSDOM } from 'jsdom';

const { window } = new JSDOM('');
for (const name of ['DOMParser', 'XMLSerializer', 'Node', 'document']) {
  Object.defineProperty(globalThis, name, { value: (window as unknown as Record<string, unknown>)[name], configurable: true, writable: true });
}
URL.createObjectURL = () => 'blob:bench/1';
URL.revokeObjectURL = () => {};

const { fixtureBytes } = await import('../../tools/fixtures/index.ts');
const { FREEZE_BOOKS } = await import('../../tools/fixtures/hostile/index.ts');
const { makeZipLoader } = await import('../../reader-engine/book/zip-loader.ts');
const { EPUB } = await import('../../reader-engine/epub/index.ts');
const { makeFB2 } = await import('../../reader-engine/fb2/index.ts');

const TARGET_MS = 2000;
const TARGET_PEAK_MB = 300;

{
  const { bombEntry, storedEntry, writeRawZip } = await import('../../tools/fixtures/damaged/archive.ts');
  const { makeComicBook } = await import('../../reader-engine/comic-book/index.ts');
  const { MAX_ENTRY_SIZE } = await import('../../reader-engine/book/zip-loader.ts');
  const bytes = writeRawZip([bombEntry('page1.png', 2048 * 1024 * 1024, MAX_ENTRY_SIZE), storedEntry('page2.png', 'png')]);
  const file = new File([bytes as Uint8Array<ArrayBuffer>], 'bomb.cbz');
  const start = performance.now();
  const book = await makeComicBook(await makeZipLoader(file), file);
  const outcome = (p: Promise<unknown>) => p.then(() => 'loaded', (e: Error) => e.message);
  const outcomes = await Promise.all([outcome(Promise.resolve(book.sections[0]!.load())), outcome(Promise.resolve(book.getCover!()))]);
  const ms = performance.now() - start;
  const peakMb = process.resourceUsage().maxRSS / 1024;
  console.log(
    `image-bomb CBZ (${(bytes.length / 1e6).toFixed(1)} MB, 2 GiB inflated): page and cover ended in ${ms.toFixed(0)} ms (target <= ${TARGET_MS} ms) with "${outcomes.join('" / "')}"; ` +
      `process peak ${peakMb.toFixed(0)} MB (target < ${TARGET_PEAK_MB} MB)`,
  );
}

// Opens the book and loads every section; answers the first error's text.
async function fail(name: string, file: File): Promise<string> {
  try {
    const book = name.endsWith('.fb2') ? await makeFB2(file) : await new EPUB(await makeZipLoader(file)).init();
    for (const section of book.sections) await section.load();
    return '(no error)';
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

for (const [name, expected] of FREEZE_BOOKS) {
  const file = new File([(await fixtureBytes(name)) as Uint8Array<ArrayBuffer>], name);
  const start = performance.now();
  const message = await fail(name, file);
  const ms = performance.now() - start;
  const verdict = message === expected ? 'its error' : `another outcome: ${message}`;
  console.log(`${name}: ${ms.toFixed(0)} ms to ${verdict} (target <= ${TARGET_MS} ms)`);
}
