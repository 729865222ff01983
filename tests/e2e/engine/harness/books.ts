/*
 * Book files for the engine harness: opens a file with its format's reader
 * (the way the opener will) and keeps, per section, the markup the reader
 * handed to the paginator, so a test can tell whether a framed document came
 * from the sanitiser.
 *
 * window.harness.books:
 *   openFile(url, name)  fetches the file and answers its Book; `name`'s
 *     extension picks the reader for zip archives.
 *   markupOf(index)      the markup section `index` last gave the paginator.
 *   frameReport(frame)   the frame's sandbox, whether its document starts
 *     with the book policy and whether its markup came from the sanitiser.
 *   modules              the format readers.
 */
import { unzlibSync } from 'fflate';
import type { Book, Section } from '../../../../reader-engine/book/index.ts';
import { makeZipLoader } from '../../../../reader-engine/book/zip-loader.ts';
import { makeComicBook } from '../../../../reader-engine/comic-book/index.ts';
import { EPUB } from '../../../../reader-engine/epub/index.ts';
import { makeFB2 } from '../../../../reader-engine/fb2/index.ts';
import { MOBI, isMOBI } from '../../../../reader-engine/mobi/index.ts';
import { hasPolicyFirst, isSanitizedMarkup } from '../../../../reader-engine/sanitize/index.ts';

const markups = new Map<Section, string>();
let shown: Book | null = null;

async function readerFor(file: File): Promise<Book> {
  if (await isMOBI(file)) return new MOBI({ unzlib: unzlibSync }).open(file);
  if (file.name.endsWith('.fb2')) return makeFB2(file);
  const loader = await makeZipLoader(file);
  if (file.name.endsWith('.cbz')) return makeComicBook(loader, file);
  return new EPUB(loader).init();
}

// The paginator reads a section's own markup when it has one, else the text
// behind its URL; both are kept as they pass.
function watch(section: Section): void {
  const { load, loadContent } = section;
  if (loadContent) {
    section.loadContent = async () => {
      const markup = await loadContent.call(section);
      markups.set(section, markup);
      return markup;
    };
    return;
  }
  section.load = async () => {
    const url = await load.call(section);
    if (typeof url === 'string') markups.set(section, await (await fetch(url)).text());
    return url;
  };
}

async function openFile(url: string, name: string): Promise<Book> {
  shown?.destroy?.();
  markups.clear();
  const response = await fetch(url);
  const file = new File([await response.blob()], name);
  const book = await readerFor(file);
  book.sections.forEach(watch);
  shown = book;
  return book;
}

function markupOf(index: number): string | null {
  const section = shown?.sections[index];
  return (section && markups.get(section)) ?? null;
}

function frameReport(frame: HTMLIFrameElement, index: number) {
  const doc = frame.contentDocument;
  const markup = markupOf(index);
  return {
    sandbox: frame.getAttribute('sandbox'),
    policyFirst: !!doc && hasPolicyFirst(doc),
    sanitized: markup !== null && isSanitizedMarkup(markup),
  };
}

export const books = {
  openFile,
  markupOf,
  frameReport,
  get book() {
    return shown;
  },
  modules: { EPUB, MOBI, makeFB2, makeComicBook, makeZipLoader },
};
