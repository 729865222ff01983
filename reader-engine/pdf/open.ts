// Opens a PDF file with the library: read lazily by byte ranges from the
// file, generated code never evaluated, and a password asked for as often
// as the library wants one.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from 'pdfjs-dist';
import { PDF_PASSWORD_CANCELLED } from '../model/index.ts';
import type { FontOwner } from './fonts.ts';

export type Pdfjs = typeof import('pdfjs-dist');

export const VENDOR_PATH = '/vendor/pdfjs/';

/** Where the library finds its worker, character maps and standard fonts. */
export interface PdfjsSetup {
  pdfjs: Pdfjs;
  cMapUrl: string;
  standardFontDataUrl: string;
  /** The library's log level (its default when absent). */
  verbosity?: number;
  /** A worker that openings share; without it each opening starts its own. */
  worker?: () => InstanceType<Pdfjs['PDFWorker']>;
}

let browserSetup: Promise<PdfjsSetup> | null = null;

export function loadBrowserPdfjs(): Promise<PdfjsSetup> {
  browserSetup ??= import('pdfjs-dist').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = `${VENDOR_PATH}pdf.worker.min.mjs`;
    // Starting a worker loads and compiles the library's whole parser again,
    // which costs a reopened book more than reading its first page.
    let worker: InstanceType<Pdfjs['PDFWorker']> | null = null;
    const shared = () => {
      if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
      return worker;
    };
    return { pdfjs, cMapUrl: `${VENDOR_PATH}cmaps/`, standardFontDataUrl: `${VENDOR_PATH}standard_fonts/`, worker: shared };
  });
  return browserSetup;
}

/** Options every opening of a PDF uses: no evaluated code, no forms scripting. */
export const SAFE_DOCUMENT_OPTIONS = { isEvalSupported: false, enableXfa: false } as const;

/** What the adapter needs of a `File`. */
export type RangeSource = Pick<Blob, 'size' | 'slice'>;

export type PasswordAsker = (reason: number) => unknown;

export interface OpenedPdf {
  doc: PDFDocumentProxy;
  task: PDFDocumentLoadingTask;
}

/** A teardown nobody waits for: its failure is logged, never left to the page's handler. */
export function settleQuietly(teardown: Promise<unknown>): void {
  teardown.catch((error: unknown) => console.warn('PDF document teardown failed:', error));
}

export async function openPdfDocument(
  file: RangeSource,
  setup: PdfjsSetup,
  onPassword?: PasswordAsker,
  /** Where the library registers its font faces; without one it draws glyphs as paths. */
  fontOwner?: FontOwner,
): Promise<OpenedPdf> {
  const { pdfjs } = setup;
  let fail: (error: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => (fail = reject));

  const transport = new pdfjs.PDFDataRangeTransport(file.size, null);
  transport.requestDataRange = (begin: number, end: number) => {
    file
      .slice(begin, end)
      .arrayBuffer()
      .then(
        (buffer) => transport.onDataRange(begin, new Uint8Array(buffer)),
        (error) => stop(error),
      );
  };

  const task = pdfjs.getDocument({
    ...SAFE_DOCUMENT_OPTIONS,
    range: transport,
    length: file.size,
    disableAutoFetch: true,
    disableStream: true,
    cMapUrl: setup.cMapUrl,
    cMapPacked: true,
    standardFontDataUrl: setup.standardFontDataUrl,
    verbosity: setup.verbosity,
    ...(setup.worker ? { worker: setup.worker() } : {}),
    ...(fontOwner ? { ownerDocument: fontOwner as unknown as Document } : { disableFontFace: true }),
  });
  const stop = (error: unknown) => {
    fail(error);
    settleQuietly(task.destroy());
  };

  if (onPassword) {
    task.onPassword = (answer: (password: string) => void, reason: number) => {
      Promise.resolve()
        .then(() => onPassword(reason))
        .then(
          (password) => (password === null || password === undefined ? stop(new Error(PDF_PASSWORD_CANCELLED)) : answer(String(password))),
          stop,
        );
    };
  }
  const doc = await Promise.race([task.promise, failed]);
  return { doc, task };
}
