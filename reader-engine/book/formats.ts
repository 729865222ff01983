// Format names and the tests that tell a book file's format.

/** Upper-case format name to file extension. */
export const BookFormatExtensions = {
  EPUB: 'epub',
  PDF: 'pdf',
  MOBI: 'mobi',
  CBZ: 'cbz',
  FB2: 'fb2',
  FBZ: 'fbz',
  TXT: 'txt',
  DOCX: 'docx',
  MD: 'md',
  AZW: 'azw',
  AZW3: 'azw3',
} as const;

export type BookFormat = keyof typeof BookFormatExtensions;

export class UnsupportedBookFormatError extends Error {
  constructor() {
    super('Unsupported book format');
    this.name = 'UnsupportedBookFormatError';
  }
}

/** What the name and MIME tests look at. */
export interface NamedFile {
  name?: string;
  type?: string;
}

/** The text after the last ".", lower-cased; "" without one. */
export function extensionOf(name: string | undefined): string {
  const at = (name ?? '').lastIndexOf('.');
  return at < 0 ? '' : (name ?? '').slice(at + 1).toLowerCase();
}

async function startsWith(file: Blob, magic: readonly number[]): Promise<boolean> {
  if (file.size < magic.length) return false;
  const head = new Uint8Array(await file.slice(0, magic.length).arrayBuffer());
  return magic.every((byte, i) => head[i] === byte);
}

export const isZip = (file: Blob) => startsWith(file, [0x50, 0x4b, 0x03, 0x04]);
export const isPDF = (file: Blob) => startsWith(file, [0x25, 0x50, 0x44, 0x46, 0x2d]);

// The reader's own test, kept here so that telling the format loads no reader.
const BOOKMOBI = [0x42, 0x4f, 0x4f, 0x4b, 0x4d, 0x4f, 0x42, 0x49];
export async function hasMobiHeader(file: Blob): Promise<boolean> {
  if (file.size < 68) return false;
  const bytes = new Uint8Array(await file.slice(60, 68).arrayBuffer());
  return BOOKMOBI.every((byte, i) => bytes[i] === byte);
}

// Name endings are compared as written: "book.FB2" is not taken for FB2.
export const isCBZ = ({ name = '', type }: NamedFile) =>
  type === 'application/vnd.comicbook+zip' || name.endsWith('.cbz');

export const isFBZ = ({ name = '', type }: NamedFile) =>
  type === 'application/x-zip-compressed-fb2' || name.endsWith('.fb2.zip') || name.endsWith('.fbz');

export const isFB2 = ({ name = '', type }: NamedFile) =>
  type === 'application/x-fictionbook+xml' || name.endsWith('.fb2');
