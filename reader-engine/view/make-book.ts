// The view's own opener: a URL, a file or an unpacked EPUB directory as a
// book. Files go through the book opener, so formats are told in one place.
import { BookOpener, UnsupportedBookFormatError } from '../book/index.ts';
import type { Book, ZipLoader } from '../model/index.ts';

export class ResponseError extends Error {
  override name = 'ResponseError';
}

export class NotFoundError extends Error {
  override name = 'NotFoundError';
}

export class UnsupportedTypeError extends Error {
  override name = 'UnsupportedTypeError';
}

/** The part of a directory entry of the File and Directory Entries API that is read here. */
export interface DirectoryEntryLike {
  isDirectory: true;
  fullPath: string;
  createReader(): { readEntries(ok: (entries: EntryLike[]) => void, fail?: (error: unknown) => void): void };
}

interface FileEntryLike {
  isFile: true;
  isDirectory?: false;
  fullPath: string;
  file(ok: (file: File) => void, fail?: (error: unknown) => void): void;
}

type EntryLike = DirectoryEntryLike | FileEntryLike;

export type BookInput = string | Blob | DirectoryEntryLike;

const isDirectoryEntry = (x: unknown): x is DirectoryEntryLike =>
  !!x && typeof x === 'object' && (x as DirectoryEntryLike).isDirectory === true && typeof (x as DirectoryEntryLike).createReader === 'function';

// A directory reader hands its entries in batches until an empty one.
async function readDirectory(dir: DirectoryEntryLike): Promise<FileEntryLike[]> {
  const reader = dir.createReader();
  const out: FileEntryLike[] = [];
  for (;;) {
    const batch = await new Promise<EntryLike[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (!batch.length) return out;
    for (const entry of batch) {
      if (entry.isDirectory) out.push(...(await readDirectory(entry)));
      else out.push(entry);
    }
  }
}

async function directoryLoader(dir: DirectoryEntryLike): Promise<ZipLoader> {
  const entries = await readDirectory(dir);
  const files = new Map<string, Promise<File>>();
  // paths relative to the directory, as an archive names them
  const prefix = dir.fullPath.endsWith('/') ? dir.fullPath : `${dir.fullPath}/`;
  const nameOf = ({ fullPath }: FileEntryLike) => (fullPath.startsWith(prefix) ? fullPath.slice(prefix.length) : fullPath.replace(/^\//, ''));
  const byName = new Map(entries.map((entry) => [nameOf(entry), entry]));
  const fileOf = (name: string): Promise<File> | null => {
    const entry = byName.get(name);
    if (!entry) return null;
    let file = files.get(name);
    if (!file) files.set(name, (file = new Promise<File>((resolve, reject) => entry.file(resolve, reject))));
    return file;
  };
  const sizes = new Map<string, number>();
  await Promise.all([...byName.keys()].map(async (name) => sizes.set(name, (await fileOf(name)!).size)));
  return {
    entries: [...byName.keys()].map((filename) => ({ filename, uncompressedSize: sizes.get(filename) ?? 0 })),
    async loadText(name) {
      const file = fileOf(name);
      return file ? (await file).text() : null;
    },
    async loadBlob(name, type) {
      const file = fileOf(name);
      return file ? new Blob([await file], type ? { type } : {}) : null;
    },
    getSize: (name) => sizes.get(name) ?? 0,
  };
}

async function fetchFile(url: string): Promise<File> {
  const response = await fetch(url);
  if (!response.ok) throw new ResponseError(`${response.status} ${response.statusText}`);
  const base = typeof document === 'undefined' ? undefined : document.baseURI;
  return new File([await response.blob()], new URL(url, base).pathname);
}

async function openEPUB(loader: ZipLoader): Promise<Book> {
  const { EPUB } = await import('../epub/index.ts');
  return new EPUB(loader).init();
}

export async function makeBook(input: BookInput): Promise<Book> {
  if (isDirectoryEntry(input)) return openEPUB(await directoryLoader(input));
  const file = typeof input === 'string' ? await fetchFile(input) : input;
  if (!file.size) throw new NotFoundError('File not found');
  let opened;
  try {
    opened = await new BookOpener(file).open();
  } catch (error) {
    if (error instanceof UnsupportedBookFormatError) throw new UnsupportedTypeError('File type not supported');
    throw error;
  }
  // Word and Markdown files are placeholders for the service's conversion, never shown
  if (opened.needTransform) throw new UnsupportedTypeError('File type not supported');
  return opened.book;
}
