import 'fake-indexeddb/auto';
import { beforeAll, describe, expect, it } from 'vitest';
import { DownloadError, type TransferProgress } from '../transfers/index.ts';
import type { LibraryBook } from '../db/index.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { defaultSettings } from './settings.ts';
import { RemoteFile } from './remote-file.ts';
import { convertTextToEpub } from './book-content.ts';
import { decodeText } from '../../reader-engine/txt-to-epub/index.ts';
import { fileKeys, installDomParser, serviceOfOwnDatabase } from './test-support.ts';

beforeAll(installDomParser);

const HASH = '0123456789abcdef0123456789abcdef';
const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

/** Answers each address from the table; anything else is a 404. */
function downloads(table: Record<string, Uint8Array | string>) {
  const asked: string[] = [];
  const download = async (url: string, onProgress?: (p: TransferProgress) => void) => {
    asked.push(url);
    const body = table[url];
    if (body === undefined) throw new DownloadError(url.includes('forbidden') ? 403 : 404);
    onProgress?.({ progress: 1, total: 1 });
    return new Blob([body as BlobPart]);
  };
  return { asked, download };
}

describe('downloadBookDirect', () => {
  it('refuses a "PDF" that does not start with %PDF- and stores nothing', async () => {
    const { download } = downloads({ 'https://files.test/doc': '<html>sign in</html>' });
    const { db, service } = serviceOfOwnDatabase({ download });
    const book: LibraryBook = { hash: HASH, format: 'PDF', title: 'Doc', url: 'https://files.test/doc' };
    await expect(service.downloadBookDirect(book, false)).rejects.toThrow('Downloaded file is not a PDF');
    expect(await fileKeys(db)).toEqual([]);
    expect(book.downloadedAt).toBeUndefined();
  });

  it.each([
    ['plain text', 'chapters.txt', true],
    ['an EPUB', 'epub2.epub', false],
  ])('stores a text book delivered as %s %s', async (_what, fixture, converted) => {
    const body = await fixtureBytes(fixture);
    const { download } = downloads({ 'https://files.test/t': body });
    const { db, fs, service } = serviceOfOwnDatabase({ download });
    const book: LibraryBook = { hash: HASH, format: 'EPUB', sourceFileType: 'txt', title: 'chapters', url: 'https://files.test/t' };
    await service.downloadBookDirect(book, false);
    const stored = await bytesOf(await fs.readBlob(`${HASH}/chapters.epub`, 'Books'));
    expect([...stored.slice(0, 4)]).toEqual([0x50, 0x4b, 0x03, 0x04]);
    expect(stored.length === body.length && stored.every((b, i) => b === body[i])).toBe(!converted);
    expect(await fileKeys(db)).toEqual([`Quillo/Books/${HASH}/chapters.epub`, ...(converted ? [`Quillo/Books/${HASH}/chapters.txt`] : [])].sort());
  });

  // Bookmarks of a text book are offsets in its decoded text: a book that came
  // as text keeps it, and the map of the chapters it was cut into.
  it('keeps the text of a text book delivered as GBK text, and its chapter map in the decoded text', async () => {
    const body = await fixtureBytes('gbk.txt');
    const { download } = downloads({ 'https://files.test/t': body });
    const { service } = serviceOfOwnDatabase({ download });
    const book: LibraryBook = { hash: HASH, format: 'EPUB', sourceFileType: 'txt', title: 'gbk', url: 'https://files.test/t' };
    await service.downloadBookDirect(book, false);
    const original = await service.readOriginalText(book);
    expect(original && [...(await bytesOf(original))]).toEqual([...body]);
    const expected = (await convertTextToEpub(new File([body as BlobPart], 'gbk.txt'))).chapterCharMap;
    expect(book.txtChapterMap).toEqual(expected);
    const text = decodeText(body);
    const second = expected[1]!;
    expect(second.charOffset).toBeGreaterThan(text.indexOf('第二章 山上'));
    expect(text.slice(second.charOffset, second.charOffset + second.length)).not.toContain('第三章');
  });

  it('skips a cover that fails, fetches only missing files and reports progress over them', async () => {
    const { asked, download } = downloads({ 'https://files.test/book': await fixtureBytes('epub2.epub') });
    const { db, fs, service } = serviceOfOwnDatabase({ download });
    const book: LibraryBook = { hash: HASH, format: 'EPUB', title: 'Book', url: 'https://files.test/book', remoteCoverImageUrl: 'https://files.test/cover.png' };
    const reports: number[] = [];
    await service.downloadBookDirect(book, false, (p) => reports.push(p.progress));
    expect(asked).toEqual(['https://files.test/cover.png', 'https://files.test/book']);
    expect(reports.at(-1)).toBe(100);
    expect(book.downloadedAt).toBeGreaterThan(0);
    expect(await fileKeys(db)).toEqual([`Quillo/Books/${HASH}/Book.epub`]);

    await fs.writeFile(`${HASH}/cover.png`, 'Books', 'png');
    asked.length = 0;
    await service.downloadBookDirect(book, false);
    expect(asked).toEqual([]);
  });

  it('fails on a book file it cannot fetch, keeping the status for the runner', async () => {
    const { download } = downloads({});
    const { service } = serviceOfOwnDatabase({ download });
    const book: LibraryBook = { hash: HASH, format: 'EPUB', title: 'B', url: 'https://files.test/forbidden' };
    await expect(service.downloadBookDirect(book, false)).rejects.toMatchObject({ message: 'Failed to download book file', status: 403 });
    await expect(service.downloadBookDirect({ ...book, url: undefined }, false)).rejects.toThrow('Failed to download book file');
  });
});

describe('loadBookContent', () => {
  const settings = defaultSettings({ cjk: false });

  it('finds a file stored under an older name and merges the book settings', async () => {
    const { fs, service } = serviceOfOwnDatabase();
    await fs.writeFile(`${HASH}/older name.epub`, 'Books', new Blob(['epub']));
    await service.saveBookConfig({ hash: HASH, bookId: 'b1' }, { updatedAt: 7, sideBar: null, viewSettings: { marginPx: 10 } });
    const book: LibraryBook = { hash: HASH, bookId: 'b1', format: 'EPUB', title: 'New Title' };
    const { file, config } = await service.loadBookContent(book, settings);
    expect((file as File).name).toBe('older name.epub');
    expect(config).toMatchObject({ updatedAt: 7, viewSettings: { marginPx: 10, lineHeight: 1.6 }, searchConfig: { scope: 'book', matchCase: false } });
  });

  it('reads a missing file from its address by range, else fails', async () => {
    const requests: string[] = [];
    const fetch = async (_url: unknown, init?: RequestInit) => {
      requests.push(init?.method ?? 'GET');
      return new Response(null, { status: 200, headers: { 'content-length': '4096', 'content-type': 'application/pdf' } });
    };
    const { service } = serviceOfOwnDatabase({ fetch: fetch as typeof globalThis.fetch });
    const book: LibraryBook = { hash: HASH, format: 'EPUB', title: 'Far', url: 'https://files.test/far' };
    const { file } = await service.loadBookContent(book, settings, { updatedAt: 1, sideBar: null });
    expect(file).toBeInstanceOf(RemoteFile);
    expect(file.size).toBe(4096);
    expect(requests).toEqual(['HEAD']);
    await expect(service.loadBookContent({ ...book, url: undefined }, settings)).rejects.toThrow('Book file not found');
  });

  it('refuses a stored PDF that is not one', async () => {
    const { fs, service } = serviceOfOwnDatabase();
    await fs.writeFile(`${HASH}/Doc.pdf`, 'Books', 'plain words');
    await expect(service.loadBookContent({ hash: HASH, format: 'PDF', title: 'Doc' }, settings)).rejects.toThrow('Book file is not a PDF');
  });
});

describe('deleteBookLocalData', () => {
  it('removes the book file, original text, cover, configuration file and chat records', async () => {
    const { db, fs, service } = serviceOfOwnDatabase();
    const book: LibraryBook = { hash: HASH, bookId: 'b1', format: 'EPUB', sourceFileType: 'txt', title: 'T' };
    for (const path of [`${HASH}/T.epub`, `${HASH}/T.txt`, `${HASH}/cover.png`, 'b1/config.json', 'other/keep.epub']) await fs.writeFile(path, 'Books', 'x');
    await fs.addChatRecord('b1', [{ role: 'user' }]);
    await fs.addChatRecord(HASH, [{ role: 'user' }]);
    await service.deleteBookLocalData(book);
    expect(await fileKeys(db)).toEqual(['Quillo/Books/other/keep.epub']);
    await expect(fs.getChatRecord('b1')).rejects.toThrow();
    await expect(fs.getChatRecord(HASH)).rejects.toThrow();
  });
});

// Parses a stored book: seconds on a busy machine.
describe('book details, covers and the transfer adapter', { timeout: 30_000 }, () => {
  it('reads the metadata of a stored book and hands its file to the transfer runner', async () => {
    const { fs, service } = serviceOfOwnDatabase();
    const book: LibraryBook = { hash: HASH, bookId: 'b1', format: 'EPUB', title: 'Second' };
    const files = service.transferFiles();
    expect(await files.read(book)).toBeNull();
    await fs.writeFile(`${HASH}/Second.epub`, 'Books', new Blob([await fixtureBytes('epub2.epub') as Uint8Array<ArrayBuffer>]));
    expect((await service.fetchBookDetails(book, defaultSettings({ cjk: false }))).title).toBe('The Second Edition');
    const read = await files.read(book);
    expect(read?.name).toBe('Second.epub');
    expect(read?.file.size).toBeGreaterThan(0);
  });

  it('gives converted books the covers of their sources, and their own when the source is not listed', async () => {
    const { fs, service } = serviceOfOwnDatabase();
    await fs.writeFile('orphan-hash/cover.png', 'Books', new Blob(['png']));
    const source: LibraryBook = { hash: 'src', bookId: 's1', coverImageUrl: 'blob:source', remoteCoverImageUrl: 'https://covers.test/s1.png' };
    const derived: LibraryBook = { hash: 'der', bookId: 'd1', sourceBookId: 's1', coverImageUrl: 'blob:old' };
    const other: LibraryBook = { hash: 'der2', bookId: 'd2', sourceBookId: 's2', coverImageUrl: 'blob:keep' };
    const orphan: LibraryBook = { hash: 'orphan-hash', bookId: 'd3', sourceBookId: 'gone' };
    const s2: LibraryBook = { hash: 'src2', bookId: 's2', coverImageUrl: 'blob:s2', remoteCoverImageUrl: 'javascript:alert(1)' };
    const [, aligned, untouched, own] = await service.alignConvertedDerivedBookCovers([source, derived, other, orphan, s2], source);
    expect(aligned).toMatchObject({ coverImageUrl: 'blob:source', remoteCoverImageUrl: 'https://covers.test/s1.png' });
    expect(untouched).toBe(other);
    expect(own!.coverImageUrl).toMatch(/^blob:/);
    const [, , everyOther] = await service.alignConvertedDerivedBookCovers([source, derived, other, orphan, s2]);
    expect(everyOther).toEqual({ ...other, coverImageUrl: 'blob:s2' });
  });
});
