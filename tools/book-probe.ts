// Opens a book file through the book opener under jsdom and prints its
// format, metadata, sections, TOC and landmarks as JSON, or "error: <message>".
// A text book is converted to EPUB first; --epub-out keeps that EPUB.
import { readFile, writeFile } from 'node:fs/promises';
import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { OpenedBook } from '../reader-engine/book/opener.ts';
import { JSDOM } from 'jsdom';

const USAGE = 'usage: npx tsx tools/book-probe.ts FILE [--epub-out FILE.epub]\n';

const { window } = new JSDOM('');
for (const name of ['DOMParser', 'XMLSerializer', 'Node', 'NodeFilter', 'document'] as const) {
  Object.defineProperty(globalThis, name, { value: window[name], configurable: true, writable: true });
}

const TEXT_BOOK = /\.txt$/i;

/** Opens the file as the app does: a text book is converted to EPUB first. */
export async function openBook(bytes: Uint8Array, name: string): Promise<{ opened: OpenedBook; epub: File | null }> {
  let file = new File([bytes as BlobPart], name);
  let epub: File | null = null;
  if (TEXT_BOOK.test(name) && bytes.length) {
    const { TxtToEpubConverter } = await import('../reader-engine/txt-to-epub/index.ts');
    epub = file = (await new TxtToEpubConverter().convert({ file })).file;
  }
  const [{ BookOpener }, { readerModules }] = await Promise.all([import('../reader-engine/book/opener.ts'), import('../reader-engine/book/readers.ts')]);
  return { opened: await new BookOpener(file, {}, { ...readerModules, pdf: nodePdfReader }).open(), epub };
}

/** The PDF reader on the library's build for Node, which brings what this Node lacks. */
async function nodePdfReader() {
  const [{ makePDF }, { nodePdfjs }] = await Promise.all([import('../reader-engine/pdf/index.ts'), import('./fixtures/pdf/node-setup.ts')]);
  const setup = await nodePdfjs();
  return { makePDF: (file: Blob, options: Parameters<typeof makePDF>[1]) => makePDF(file, { ...options, setup }) };
}

export function describeBook({ book, format, needTransform }: OpenedBook) {
  return {
    format,
    needTransform,
    metadata: book.metadata,
    sections: book.sections.map((s) => ({ id: s.id, size: s.size, linear: s.linear ?? null })),
    toc: book.toc ?? [],
    landmarks: book.landmarks ?? [],
  };
}

async function main(args: string[]): Promise<number> {
  const at = args.indexOf('--epub-out');
  const epubOut = at >= 0 ? args[at + 1] : undefined;
  const [path, ...rest] = at >= 0 ? args.filter((_, i) => i !== at && i !== at + 1) : args;
  if (!path || rest.length || (at >= 0 && !epubOut)) {
    process.stderr.write(USAGE);
    return 2;
  }
  try {
    const { opened, epub } = await openBook(new Uint8Array(await readFile(path)), basename(path));
    if (epubOut && epub) await writeFile(epubOut, new Uint8Array(await epub.arrayBuffer()));
    process.stdout.write(JSON.stringify(describeBook(opened), null, 2) + '\n');
    opened.book.destroy?.();
    return 0;
  } catch (error) {
    process.stdout.write(`error: ${error instanceof Error ? error.message : String(error)}\n`);
    return 1;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2));
}
