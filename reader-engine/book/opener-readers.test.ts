// @vitest-environment jsdom
import { File as NodeFile } from 'node:buffer';
import { afterAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { mutants } from '../../tools/fixtures/mutate.ts';
import { seededRandom } from '../../tools/fixtures/random.ts';
import { countBlobURLs } from '../comic-book/test-support.ts';
import { BookOpener, UnsupportedBookFormatError } from './index.ts';

// Each reader module records when it is first evaluated.
const loaded = vi.hoisted(() => [] as string[]);
vi.mock('./zip-loader.ts', async (original) => (loaded.push('zip-loader'), original()));
vi.mock('../epub/index.ts', async (original) => (loaded.push('epub'), original()));
vi.mock('../comic-book/index.ts', async (original) => (loaded.push('comic-book'), original()));
vi.mock('../fb2/index.ts', async (original) => (loaded.push('fb2'), original()));
vi.mock('../mobi/index.ts', async (original) => (loaded.push('mobi'), original()));
vi.mock('../pdf/index.ts', () => {
  loaded.push('pdf');
  return { makePDF: async () => ({ isPDF: true, metadata: {}, sections: [{ id: 0, size: 1, load() {} }] }) };
});

// jsdom's files cannot be read back; the platform's can, as a browser's can.
const open = async (fixture: string, name = fixture, type = '') =>
  new BookOpener(new NodeFile([await fixtureBytes(fixture)], name, { type }) as unknown as File).open();

const urls = countBlobURLs();
afterAll(() => urls.restore());

// Every reader over real books and their mutants: seconds on a busy machine.
describe('BookOpener with the real readers', { timeout: 60_000 }, () => {
  it('loads each reader only when a book of its format is opened', async () => {
    expect(loaded).toEqual([]);
    expect((await open('book.fb2')).format).toBe('FB2');
    expect(loaded).toEqual(['fb2']);
    expect((await open('epub2.epub')).format).toBe('EPUB');
    expect(loaded).toEqual(['fb2', 'zip-loader', 'epub']);
    expect((await open('kf8.azw3', 'kf8.AZW3')).format).toBe('AZW3');
    expect(loaded).toEqual(['fb2', 'zip-loader', 'epub', 'mobi']);
    expect((await open('comic.cbz')).format).toBe('CBZ');
    expect((await open('text.pdf')).format).toBe('PDF');
    expect(loaded).toEqual(['fb2', 'zip-loader', 'epub', 'mobi', 'comic-book', 'pdf']);
  });

  it.each([
    ['book.fbz', 'book.fbz', 'FBZ'],
    ['no-fb2-entry.fbz', 'no-fb2-entry.fbz', 'FBZ'],
    ['epub2.epub', 'epub2.epub', 'EPUB'],
    ['comic.cbz', 'comic.epub', 'CBZ'],
    ['mobi6-palmdoc.mobi', 'book.bin', 'MOBI'],
  ])('%s named %s opens as %s with sections', async (fixture, name, format) => {
    const type = name === 'comic.epub' ? 'application/vnd.comicbook+zip' : '';
    const opened = await open(fixture, name, type);
    expect(opened.format).toBe(format);
    expect(opened.book.sections.length).toBeGreaterThan(0);
  });

  it('leaves an upper-case FB2 name unrecognised', async () => {
    await expect(open('book.fb2', 'book.FB2')).rejects.toBeInstanceOf(UnsupportedBookFormatError);
  });

  it('passes a broken archive error through', async () => {
    await expect(open('epub-broken-no-container.epub')).rejects.toThrow(/EPUB|container/i);
  });

  it.each(['epub2.epub', 'book.fb2', 'kf8.azw3', 'mobi6-palmdoc.mobi', 'comic.cbz', 'book.fbz'])('opens damaged copies of %s or fails plainly', async (name) => {
    // The readers report the parts they pass over; only the outcome counts here.
    const quiet = [vi.spyOn(console, 'warn'), vi.spyOn(console, 'error')].map((spy) => spy.mockImplementation(() => {}));
    onTestFinished(() => quiet.forEach((spy) => spy.mockRestore()));
    for (const mutant of mutants(await fixtureBytes(name), { count: 40, seed: 101 })) {
      const outcome = await new BookOpener(new NodeFile([mutant.bytes], name) as unknown as File).open().then(
        () => 'book',
        (error: unknown) => error,
      );
      if (outcome === 'book') continue;
      expect(outcome, `${mutant.kind} ${mutant.seed}`).toBeInstanceOf(Error);
      expect((outcome as Error).name, `${mutant.kind} ${mutant.seed}: ${(outcome as Error).message}`).toMatch(/^(Error|UnsupportedBookFormatError)$/);
    }
  });

  it('fails random bytes under every name plainly', async () => {
    const random = seededRandom(7);
    for (const name of ['random.epub', 'random.mobi', 'random.azw3', 'random.fb2', 'random.cbz', 'random']) {
      for (let i = 0; i < 10; i++) {
        const bytes = Uint8Array.from({ length: 1 + Math.floor(random() * 4096) }, () => Math.floor(random() * 256));
        const outcome = await new BookOpener(new NodeFile([bytes], name) as unknown as File).open().then(() => 'book', (error: unknown) => error);
        if (outcome === 'book') continue;
        expect((outcome as Error).name, `${name} ${i}: ${(outcome as Error).message}`).toMatch(/^(Error|UnsupportedBookFormatError)$/);
      }
    }
  });
});

describe('zip bombs', () => {
  const TOO_LARGE = 'Archive entry too large: ';
  it.each([
    ['bomb-chapter.epub', ['shown', TOO_LARGE + 'OEBPS/bomb.xhtml']],
    ['bomb-chapter-small-size.epub', ['shown', TOO_LARGE + 'OEBPS/bomb.xhtml']],
    ['bomb-200mib-chapter.epub', ['shown', TOO_LARGE + 'OEBPS/big.xhtml']],
    ['bomb-250mib.fbz', TOO_LARGE + 'book.fb2'],
    ['bomb-overlapping.cbz', 'Invalid zip archive: overlapping entries'],
  ])('%s opens with its sections failing plainly, or fails plainly', async (name, outcome) => {
    const opened = open(name);
    if (typeof outcome === 'string') return expect(opened).rejects.toThrow(new Error(outcome));
    const sections = [];
    for (const section of (await opened).book.sections) {
      sections.push(await Promise.resolve(section.load()).then(() => 'shown', (error: Error) => `${error.constructor.name === 'Error' ? '' : error.name}${error.message}`));
    }
    expect(sections).toEqual(outcome);
  });
});
