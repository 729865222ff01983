// Opens a book file with the reading engine's readers under jsdom and prints
// its metadata, sections, TOC and landmarks as JSON, or "error: <message>".
//   npx tsx tools/book-probe.ts FILE
import { readFile } from 'node:fs/promises';
import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Book, ZipLoader } from '../reader-engine/book/index.ts';
import { JSDOM } from 'jsdom';

const { window } = new JSDOM('');
for (const name of ['DOMParser', 'XMLSerializer', 'Node', 'NodeFilter', 'document'] as const) {
  Object.defineProperty(globalThis, name, { value: window[name], configurable: true, writable: true });
}

// Readers built beside this one are loaded by name only when their format is met.
const importEngine = (path: string) => import(new URL(`../reader-engine/${path}`, import.meta.url).href);

async function zipLoader(file: Blob): Promise<ZipLoader> {
  const { makeZipLoader } = await importEngine('book/zip-loader.ts');
  return makeZipLoader(file);
}

const startsWith = (bytes: Uint8Array, at: number, text: string) =>
  bytes.length >= at + text.length && [...text].every((ch, i) => bytes[at + i] === ch.charCodeAt(0));

export async function openBook(bytes: Uint8Array, name: string): Promise<Book> {
  if (!bytes.length) throw new Error('File is empty');
  const file = Object.assign(new Blob([bytes as BlobPart]), { name });
  if (startsWith(bytes, 0, 'PK\x03\x04')) {
    const loader = await zipLoader(file);
    if (name.endsWith('.cbz')) {
      const { makeComicBook } = await import('../reader-engine/comic-book/index.ts');
      return makeComicBook(loader, file);
    }
    if (name.endsWith('.fbz') || name.endsWith('.fb2.zip')) {
      const entry = loader.entries.find((e) => e.filename.endsWith('.fb2')) ?? loader.entries[0];
      const blob = entry ? await loader.loadBlob(entry.filename) : null;
      if (!blob) throw new Error('FBZ archive holds no entries');
      const { makeFB2 } = await import('../reader-engine/fb2/index.ts');
      return makeFB2(blob);
    }
    const { EPUB } = await importEngine('epub/index.ts');
    return new EPUB(loader).init();
  }
  if (startsWith(bytes, 60, 'BOOKMOBI')) {
    const [{ MOBI }, { unzlibSync }] = await Promise.all([importEngine('mobi/index.ts'), import('fflate')]);
    return new MOBI({ unzlib: unzlibSync }).open(file);
  }
  if (name.endsWith('.fb2')) {
    const { makeFB2 } = await import('../reader-engine/fb2/index.ts');
    return makeFB2(file);
  }
  throw new Error('Unsupported book format');
}

export function describeBook(book: Book) {
  return {
    metadata: book.metadata,
    sections: book.sections.map((s) => ({ id: s.id, size: s.size, linear: s.linear ?? null })),
    toc: book.toc ?? [],
    landmarks: book.landmarks ?? [],
  };
}

async function main(path: string | undefined): Promise<number> {
  if (!path) {
    process.stderr.write('usage: npx tsx tools/book-probe.ts FILE\n');
    return 2;
  }
  try {
    const book = await openBook(new Uint8Array(await readFile(path)), basename(path));
    process.stdout.write(JSON.stringify(describeBook(book), null, 2) + '\n');
    book.destroy?.();
    return 0;
  } catch (error) {
    process.stdout.write(`error: ${error instanceof Error ? error.message : String(error)}\n`);
    return 1;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv[2]);
}
