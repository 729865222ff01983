// The import of one 150 MB PDF in Chromium, run by run.ts: from the batch
// runner's start to the stored shelf book, against the same file's MD5 (as
// the batch runner hashes it) plus storing the file alone.
import { AppFileSystem, WebAppService } from '@/core/appService/index.ts';
import type { LibraryBook, ShelfBook } from '@/core/db/index.ts';
import { md5OfFile, runImportBatch, type ImportEnv } from '@/core/startup/import/batch.ts';
import { md5OfBlob } from '@/core/transfers/index.ts';
import { useImportStore } from '@/core/stores/index.ts';
import { BookOpener } from '@/reader-engine/book/index.ts';
import { PdfWriter } from '../../tools/fixtures/pdf/writer.ts';

const SIZE = 150 * 1024 * 1024;
const ROUNDS = 3;

export interface ImportBenchResult {
  bytes: number;
  importMs: number[];
  md5Ms: number[];
  storeMs: number[];
  /** Opening it with the book opener alone, for the breakdown. */
  openMs: number[];
  stored: boolean;
}

// One page of text, and an image stream no page uses that makes up the size.
function largePdf(): Uint8Array {
  const w = new PdfWriter();
  const catalog = w.reserve();
  const pages = w.reserve();
  const page = w.reserve();
  const font = w.add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const content = w.add('<<>>', 'BT /F1 24 Tf 72 700 Td (A large book) Tj ET');
  const padding = new Uint8Array(SIZE - 2048);
  for (let at = 0; at < padding.length; at += 65_536) crypto.getRandomValues(padding.subarray(at, Math.min(padding.length, at + 65_536)));
  w.add('<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>', padding);
  w.set(catalog, { body: `<< /Type /Catalog /Pages ${pages} 0 R >>` });
  w.set(pages, { body: `<< /Type /Pages /Kids [${page} 0 R] /Count 1 >>` });
  w.set(page, {
    body: `<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
  });
  return w.build(`/Root ${catalog} 0 R /Info << /Title (A Large Book) >>`);
}

function environment(service: WebAppService): ImportEnv {
  let library: ShelfBook[] = [];
  return {
    service: async () => service,
    library: () => library,
    setLibrary: (books) => void (library = books),
    isGuest: () => true,
    autoUpload: () => false,
    selectedGroupId: () => null,
    saveShelfBooksMetadata: async () => {},
    waitForTransfer: async () => ({}),
    md5: md5OfBlob,
    notify: (kind, text) => console.warn(kind, text),
    t: (key) => key,
    dispatch: () => {},
    usage: () => {},
    store: useImportStore,
    limits: { finishedMs: 0 },
  };
}

export async function runBenchmarks(): Promise<ImportBenchResult> {
  const file = new File([largePdf() as Uint8Array<ArrayBuffer>], 'large.pdf', { type: 'application/pdf' });
  const result: ImportBenchResult = { bytes: file.size, importMs: [], md5Ms: [], storeMs: [], openMs: [], stored: true };
  for (let round = 0; round < ROUNDS; round++) {
    // a database of its own each round, so that no round finds the book stored
    const fs = new AppFileSystem(`bench-import-${round}-${crypto.randomUUID()}`);
    const service = new WebAppService(fs);
    let start = performance.now();
    const [book] = (await runImportBatch({ files: [file], importType: 'select', groupId: null }, environment(service))) as LibraryBook[];
    result.importMs.push(performance.now() - start);
    result.stored &&= !!book && (await service.loadLibraryBooks()).some((b) => b.hash === book.hash) && (await fs.readDir(book.hash, 'Books')).length > 0;

    start = performance.now();
    await md5OfFile(file);
    result.md5Ms.push(performance.now() - start);

    const alone = new AppFileSystem(`bench-store-${round}-${crypto.randomUUID()}`);
    start = performance.now();
    await alone.writeFile('alone/large.pdf', 'Books', file);
    result.storeMs.push(performance.now() - start);

    start = performance.now();
    const { book: opened } = await new BookOpener(file).open();
    result.openMs.push(performance.now() - start);
    (opened as { destroy?(): void }).destroy?.();
  }
  return result;
}
