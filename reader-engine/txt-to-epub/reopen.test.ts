// @vitest-environment jsdom
import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { BookOpener } from '../book/index.ts';
import { countBlobURLs } from '../comic-book/test-support.ts';
import { TxtToEpubConverter } from './index.ts';

const urls = countBlobURLs();
// jsdom's files cannot be read back and its buffer type is not the one the
// platform's blobs answer (the digest library tests for it): use the platform's.
const jsdom = { ArrayBuffer: globalThis.ArrayBuffer, File: globalThis.File };
beforeAll(async () => {
  globalThis.ArrayBuffer = (await new NodeBlob([]).arrayBuffer()).constructor as ArrayBufferConstructor;
  globalThis.File = NodeFile as unknown as typeof File;
});
afterAll(() => {
  Object.assign(globalThis, jsdom);
  urls.restore();
});

const fileOf = (data: Uint8Array | string, name: string) => new File([data as BlobPart], name);

async function convertAndOpen(data: Uint8Array | string, name: string) {
  const result = await new TxtToEpubConverter().convert({ file: fileOf(data, name) });
  const epub = new Uint8Array(await result.file.arrayBuffer());
  const opened = await new BookOpener(fileOf(epub, result.file.name)).open();
  return { result, opened };
}

// Converts and opens whole books: seconds on a busy machine.
describe('a converted book opened again', { timeout: 30_000 }, () => {
  it.each(['chapters.txt', 'gbk.txt', 'no-headings.txt'])('%s has one section per chapter', async (name) => {
    const { result, opened } = await convertAndOpen(await fixtureBytes(name), name);
    expect(opened.format).toBe('EPUB');
    expect(opened.book.sections).toHaveLength(result.chapterCount);
    expect(opened.book.metadata.title).toBe(result.bookTitle);
  });

  it('shows volumes with their chapters nested in the table of contents', async () => {
    const para = 'The lamps along the harbour wall were lit one by one as the evening came on.';
    const text = ['Volume 1', 'Chapter 1', para, 'Chapter 2', para, 'Volume 2', 'Chapter 3', para].join('\n');
    const { opened } = await convertAndOpen(text, 'volumes.txt');
    const shape = (opened.book.toc ?? []).map((item) => [item.label, (item.subitems ?? []).map((sub) => sub.label)]);
    expect(shape).toEqual([
      ['Volume 1', ['Chapter 1', 'Chapter 2']],
      ['Volume 2', ['Chapter 3']],
    ]);
  });
});
