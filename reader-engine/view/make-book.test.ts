// @vitest-environment jsdom
import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { unzipSync } from 'fflate';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { NotFoundError, ResponseError, UnsupportedTypeError, makeBook, type DirectoryEntryLike } from './index.ts';

// jsdom's files cannot be read back; the platform's can, as a browser's can.
const file = (bytes: BlobPart[], name: string, type = '') => new NodeFile(bytes as never, name, { type }) as unknown as File;

// An unpacked archive as the File and Directory Entries API hands it over, in
// batches of two so that a reader stopping after the first batch shows.
function directory(files: Record<string, Uint8Array>, fullPath = '/book'): DirectoryEntryLike {
  const children = new Map<string, Record<string, Uint8Array>>();
  const own: { name: string; bytes: Uint8Array }[] = [];
  for (const [path, bytes] of Object.entries(files)) {
    const slash = path.indexOf('/');
    if (slash < 0) own.push({ name: path, bytes });
    else {
      const dir = path.slice(0, slash);
      children.set(dir, { ...children.get(dir), [path.slice(slash + 1)]: bytes });
    }
  }
  const entries = [
    ...own.map(({ name, bytes }) => ({
      isFile: true as const,
      fullPath: `${fullPath}/${name}`,
      file: (ok: (f: File) => void) => ok(file([bytes as BlobPart], name)),
    })),
    ...[...children].map(([name, nested]) => directory(nested, `${fullPath}/${name}`)),
  ];
  return {
    isDirectory: true,
    fullPath,
    createReader() {
      let at = 0;
      return { readEntries: (ok) => ok(entries.slice(at, (at += 2)) as never) };
    },
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('makeBook', () => {
  it.each([
    { name: 'an empty file', input: () => file([], 'a.epub'), error: NotFoundError, message: 'File not found' },
    { name: 'unknown bytes', input: () => file(['plain words'], 'a.txt'), error: UnsupportedTypeError, message: 'File type not supported' },
    { name: 'FictionBook named in capitals', input: () => file(['<FictionBook/>'], 'a.FB2'), error: UnsupportedTypeError, message: 'File type not supported' },
    { name: 'a Markdown file the service converts', input: () => file(['# words'], 'a.md'), error: UnsupportedTypeError, message: 'File type not supported' },
  ])('fails on $name', async ({ input, error, message }) => {
    const failure = makeBook(input());
    await expect(failure).rejects.toBeInstanceOf(error);
    await expect(failure).rejects.toThrow(message);
  });

  it('fails with the status of a reply that is not ok, and names a fetched file by its path', async () => {
    const fetch = vi.fn(async () => new Response('gone', { status: 404, statusText: 'Not Found' }));
    vi.stubGlobal('fetch', fetch);
    const failure = makeBook('http://127.0.0.1/books/a.epub');
    await expect(failure).rejects.toBeInstanceOf(ResponseError);
    await expect(failure).rejects.toThrow('404 Not Found');
    vi.stubGlobal('File', NodeFile);
    fetch.mockResolvedValueOnce(new Response(new NodeBlob([await fixtureBytes('book.fb2')]) as never, { status: 200 }));
    // no type comes with the reply: only the name tells FB2
    const book = await makeBook('http://127.0.0.1/books/book.fb2?v=1');
    expect(book.sections.length).toBeGreaterThan(0);
  });

  it('opens an unpacked EPUB directory read through every batch and nested folder', async () => {
    const files = unzipSync(await fixtureBytes('epub3.epub'));
    expect(Object.keys(files).some((name) => name.split('/').length > 2)).toBe(true);
    const book = await makeBook(directory(files));
    expect(book.sections.length).toBeGreaterThan(1);
    expect(book.metadata.title).toBeTruthy();
  });

  it('opens an FB2 file by name', async () => {
    const bytes = await fixtureBytes('book.fb2');
    const book = await makeBook(file([bytes as BlobPart], 'book.fb2'));
    expect(book.sections.length).toBeGreaterThan(0);
  });
});
