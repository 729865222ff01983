import { unzlibSync } from 'fflate';
import { describe, expect, it, vi } from 'vitest';
import type { ReaderModules } from './readers.ts';
import { BookOpener, UnsupportedBookFormatError } from './index.ts';
import type { Book, ZipLoader } from '../model/index.ts';

const ZIP = [0x50, 0x4b, 0x03, 0x04, 0, 0, 0, 0];
const PDF = [...new TextEncoder().encode('%PDF-1.7\n')];
const FB2 = [...new TextEncoder().encode('<?xml version="1.0"?><FictionBook/>')];
const MOBI = (() => {
  const bytes = new Array(80).fill(0);
  new TextEncoder().encode('BOOKMOBI').forEach((b, i) => (bytes[60 + i] = b));
  return bytes;
})();
const OTHER = [...new TextEncoder().encode('just some words in a file')];

const fileOf = (bytes: number[], name: string, type = '') => new File([new Uint8Array(bytes)], name, { type });

/** Readers that answer a marker book and record which modules were fetched. */
function standIns(entries: ZipLoader['entries'] = []) {
  const loaded: string[] = [];
  const calls: Record<string, unknown[]> = {};
  const book = (format: string, ...args: unknown[]): Book => {
    calls[format] = args;
    return { metadata: { title: format }, sections: [] };
  };
  const loader: ZipLoader = {
    entries,
    loadText: async () => null,
    loadBlob: async (name) => new Blob([name]),
    getSize: () => 0,
  };
  const module = <T>(name: string, value: T) => async () => (loaded.push(name), value);
  const modules: ReaderModules = {
    zipLoader: module('zip-loader', { makeZipLoader: async () => loader }),
    epub: module('epub', {
      EPUB: class {
        constructor(readonly zip: ZipLoader) {}
        async init() {
          return book('EPUB', this.zip);
        }
      },
    }),
    comicBook: module('comic-book', { makeComicBook: async (zip: ZipLoader, file: Blob) => book('CBZ', zip, file) }),
    fb2: module('fb2', { makeFB2: async (blob: Blob) => book('FB2', blob) }),
    pdf: module('pdf', { makePDF: async (file: Blob, options: unknown) => book('PDF', file, options) }),
    mobi: module('mobi', {
      MOBI: class {
        constructor(readonly options: unknown) {}
        async open(file: Blob) {
          return book('MOBI', file, this.options);
        }
      },
    }),
    inflate: module('inflate', { unzlibSync }),
  };
  return { modules, loaded, calls, loader };
}

describe('BookOpener format detection', () => {
  it.each([
    // bytes, name, MIME, format, modules fetched
    [ZIP, 'x.epub', '', 'EPUB', ['zip-loader', 'epub']],
    [ZIP, 'x.epub', 'application/vnd.comicbook+zip', 'CBZ', ['zip-loader', 'comic-book']],
    [ZIP, 'book.cbz', '', 'CBZ', ['zip-loader', 'comic-book']],
    [ZIP, 'book.CBZ', '', 'EPUB', ['zip-loader', 'epub']],
    [ZIP, 'book.fbz', '', 'FBZ', ['zip-loader', 'fb2']],
    [ZIP, 'book.fb2.zip', '', 'FBZ', ['zip-loader', 'fb2']],
    [ZIP, 'book.zip', 'application/x-zip-compressed-fb2', 'FBZ', ['zip-loader', 'fb2']],
    [ZIP, 'book.fb2', '', 'EPUB', ['zip-loader', 'epub']],
    [PDF, 'book.epub', '', 'PDF', ['pdf']],
    [MOBI, 'book.mobi', '', 'MOBI', ['mobi', 'inflate']],
    [MOBI, 'book.AZW3', '', 'AZW3', ['mobi', 'inflate']],
    [MOBI, 'book.azw', '', 'AZW', ['mobi', 'inflate']],
    [MOBI, 'book.pdf', 'application/pdf', 'MOBI', ['mobi', 'inflate']],
    [FB2, 'book.fb2', '', 'FB2', ['fb2']],
    [FB2, 'book', 'application/x-fictionbook+xml', 'FB2', ['fb2']],
    [ZIP, 'notes.md', '', 'MD', []],
    [PDF, 'Report.Final.DOCX', '', 'DOCX', []],
  ])('%j named %s (%s) opens as %s', async (bytes, name, type, format, fetched) => {
    const { modules, loaded } = standIns([{ filename: 'a.fb2', uncompressedSize: 1 }]);
    const opened = await new BookOpener(fileOf(bytes, name, type), {}, modules).open();
    expect(opened.format).toBe(format);
    expect(opened.needTransform).toBe(format === 'MD' || format === 'DOCX');
    expect(loaded).toEqual(fetched);
  });

  it.each([
    [FB2, 'book.FB2', ''],
    [OTHER, 'book.txt', 'text/plain'],
    [[0x50, 0x4b, 0x03], 'short.epub', ''],
  ])('%j named %s is unsupported', async (bytes, name, type) => {
    const { modules, loaded } = standIns();
    const failure = new BookOpener(fileOf(bytes, name, type), {}, modules).open();
    await expect(failure).rejects.toBeInstanceOf(UnsupportedBookFormatError);
    await expect(failure).rejects.toMatchObject({ name: 'UnsupportedBookFormatError', message: 'Unsupported book format' });
    expect(loaded).toEqual([]);
  });

  it('fails on an empty file before looking at its name', async () => {
    const { modules } = standIns();
    await expect(new BookOpener(fileOf([], 'notes.md'), {}, modules).open()).rejects.toThrow('File is empty');
  });

  it('answers a Word or Markdown placeholder without reading the bytes', async () => {
    const file = fileOf(OTHER, 'My notes.v2.md');
    const slice = vi.spyOn(file, 'slice');
    const opened = await new BookOpener(file, {}, standIns().modules).open();
    expect(opened.book).toEqual({ metadata: { title: 'My notes.v2', author: '', language: '' }, sections: [] });
    expect(slice).not.toHaveBeenCalled();
  });
});

describe('BookOpener hands each reader what it needs', () => {
  it('gives the PDF adapter the password asker', async () => {
    const { modules, calls } = standIns();
    const onPdfPassword = async () => 'secret';
    await new BookOpener(fileOf(PDF, 'a.pdf'), { onPdfPassword }, modules).open();
    expect(calls.PDF![1]).toEqual({ onPassword: onPdfPassword });
  });

  it('gives the MOBI reader the zlib inflater', async () => {
    const { modules, calls } = standIns();
    await new BookOpener(fileOf(MOBI, 'a.mobi'), {}, modules).open();
    expect(calls.MOBI![1]).toEqual({ unzlib: unzlibSync });
  });

  it('gives the comic-book reader the loader and the file', async () => {
    const { modules, calls, loader } = standIns();
    const file = fileOf(ZIP, 'a.cbz');
    await new BookOpener(file, {}, modules).open();
    expect(calls.CBZ).toEqual([loader, file]);
  });

  it.each([
    [[{ filename: 'cover.jpg' }, { filename: 'text/book.fb2' }, { filename: 'b.fb2' }], 'text/book.fb2'],
    [[{ filename: 'only.xml' }, { filename: 'other.xml' }], 'only.xml'],
  ])('gives the FB2 reader the first FB2 entry of an FBZ, else the first entry', async (entries, chosen) => {
    const { modules, calls } = standIns(entries.map((e) => ({ ...e, uncompressedSize: 1 })));
    await new BookOpener(fileOf(ZIP, 'a.fbz'), {}, modules).open();
    expect(await (calls.FB2![0] as Blob).text()).toBe(chosen);
  });

  it('passes reader errors through unchanged', async () => {
    const { modules } = standIns();
    const error = Object.assign(new Error('No password given'), { name: 'PasswordException' });
    modules.pdf = async () => ({ makePDF: () => Promise.reject(error) });
    await expect(new BookOpener(fileOf(PDF, 'a.pdf'), {}, modules).open()).rejects.toBe(error);
  });
});
