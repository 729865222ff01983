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
