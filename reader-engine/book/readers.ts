// The format readers, each fetched only when a book of its format is opened
// so that the start route never carries them.
import type { Book, ZipLoader } from '../model/index.ts';

export type PdfPasswordAsker = (reason: number) => Promise<string | null | undefined | void>;

export interface ReaderModules {
  zipLoader(): Promise<{ makeZipLoader(file: Blob): Promise<ZipLoader> }>;
  epub(): Promise<{ EPUB: new (loader: ZipLoader) => { init(): Promise<Book> } }>;
  comicBook(): Promise<{ makeComicBook(loader: ZipLoader, file: Blob & { name?: string }): Promise<Book> }>;
  fb2(): Promise<{ makeFB2(blob: Blob): Promise<Book> }>;
  pdf(): Promise<{ makePDF(file: Blob, options: { onPassword?: PdfPasswordAsker }): Promise<unknown> }>;
  mobi(): Promise<{ MOBI: new (options: { unzlib: (data: Uint8Array) => Uint8Array }) => { open(file: Blob): Promise<Book> } }>;
  inflate(): Promise<{ unzlibSync(data: Uint8Array): Uint8Array }>;
}

export const readerModules: ReaderModules = {
  zipLoader: () => import('./zip-loader.ts'),
  epub: () => import('../epub/index.ts'),
  comicBook: () => import('../comic-book/index.ts'),
  fb2: () => import('../fb2/index.ts'),
  pdf: () => import('../pdf/index.ts'),
  mobi: () => import('../mobi/index.ts'),
  inflate: () => import('fflate'),
};

// The modules each shelf format opens with, the archive reader first.
const FORMAT_MODULES: Record<string, (keyof ReaderModules)[]> = {
  EPUB: ['zipLoader', 'epub'],
  CBZ: ['zipLoader', 'comicBook'],
  FBZ: ['zipLoader', 'fb2'],
  FB2: ['fb2'],
  PDF: ['pdf'],
  MOBI: ['mobi', 'inflate'],
  AZW: ['mobi', 'inflate'],
  AZW3: ['mobi', 'inflate'],
};

/** Starts fetching the code that opens a book of this format, while its bytes are still being read. */
export function preloadReaderModules(format: string | undefined, modules: ReaderModules = readerModules): void {
  for (const name of FORMAT_MODULES[(format ?? '').toUpperCase()] ?? []) void modules[name]().catch(() => {});
}
