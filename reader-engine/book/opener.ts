// The single way the front end opens a book file: the format is told from the
// first bytes, the MIME type and the name, in a fixed order.
import { extensionOf, hasMobiHeader, isCBZ, isFBZ, isFB2, isPDF, isZip, UnsupportedBookFormatError, type BookFormat } from './formats.ts';
import { readerModules, type PdfPasswordAsker, type ReaderModules } from './readers.ts';
import type { Book, ZipLoader } from '../model/index.ts';

export interface BookOpenerOptions {
  /** Asked when a PDF needs a password (1) or the one given was wrong (2). */
  onPdfPassword?: PdfPasswordAsker;
}

export interface OpenedBook {
  book: Book;
  format: BookFormat;
  needTransform: boolean;
}

type BookFile = Blob & { name?: string };

function withoutExtension(name: string): string {
  const at = name.lastIndexOf('.');
  return at < 0 ? name : name.slice(0, at);
}

// Word and Markdown files are converted by the service; they never render.
function placeholderBook(file: BookFile): Book {
  return { metadata: { title: withoutExtension(file.name ?? ''), author: '', language: '' }, sections: [] };
}

export class BookOpener {
  readonly #file: BookFile;
  readonly #options: BookOpenerOptions;
  readonly #modules: ReaderModules;

  constructor(file: BookFile, options: BookOpenerOptions = {}, modules: ReaderModules = readerModules) {
    this.#file = file;
    this.#options = options;
    this.#modules = modules;
  }

  async open(): Promise<OpenedBook> {
    const file = this.#file;
    if (file.size === 0) throw new Error('File is empty');
    const extension = extensionOf(file.name);
    if (extension === 'docx' || extension === 'md') {
      return { book: placeholderBook(file), format: extension === 'docx' ? 'DOCX' : 'MD', needTransform: true };
    }
    if (await isZip(file)) return this.#openZip(file);
    if (await isPDF(file)) {
      const { makePDF } = await this.#modules.pdf();
      // The PDF book is read through the same members as every other book.
      const book = (await makePDF(file, { onPassword: this.#options.onPdfPassword })) as Book;
      return { book, format: 'PDF', needTransform: false };
    }
    if (await hasMobiHeader(file)) {
      const [{ MOBI }, { unzlibSync }] = await Promise.all([this.#modules.mobi(), this.#modules.inflate()]);
      const book = await new MOBI({ unzlib: unzlibSync }).open(file);
      const format = extension === 'azw' ? 'AZW' : extension === 'azw3' ? 'AZW3' : 'MOBI';
      return { book, format, needTransform: false };
    }
    if (isFB2(file)) {
      const { makeFB2 } = await this.#modules.fb2();
      return { book: await makeFB2(file), format: 'FB2', needTransform: false };
    }
    throw new UnsupportedBookFormatError();
  }

  async #openZip(file: BookFile): Promise<OpenedBook> {
    const { makeZipLoader } = await this.#modules.zipLoader();
    const loader = await makeZipLoader(file);
    if (isCBZ(file)) {
      const { makeComicBook } = await this.#modules.comicBook();
      return { book: await makeComicBook(loader, file), format: 'CBZ', needTransform: false };
    }
    if (isFBZ(file)) {
      const { makeFB2 } = await this.#modules.fb2();
      const blob = await firstFB2Entry(loader);
      return { book: await makeFB2(blob), format: 'FBZ', needTransform: false };
    }
    const { EPUB } = await this.#modules.epub();
    return { book: await new EPUB(loader).init(), format: 'EPUB', needTransform: false };
  }
}

async function firstFB2Entry(loader: ZipLoader): Promise<Blob> {
  const entry = loader.entries.find((e) => e.filename.endsWith('.fb2')) ?? loader.entries[0];
  const blob = entry ? await loader.loadBlob(entry.filename) : null;
  if (!blob) throw new Error('FBZ archive holds no FB2 entry');
  return blob;
}
