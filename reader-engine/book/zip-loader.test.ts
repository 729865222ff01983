import { describe, expect, test, vi } from 'vitest';
import { bombEntry, storedEntry, writeRawZip, type RawEntry } from '../../tools/fixtures/damaged/archive.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { writeZip } from '../../tools/fixtures/zip.ts';
import { makeComicBook } from '../comic-book/index.ts';
import { entryLimit, makeZipLoader, MAX_ENTRY_SIZE, MAX_TEXT_ENTRY_SIZE } from './zip-loader.ts';

// Counts the inflations started, to show an entry is not tried again.
const inflations = vi.hoisted(() => ({ count: 0 }));
vi.mock('fflate', async (original) => {
  const fflate = await original<typeof import('fflate')>();
  class CountedInflate extends fflate.Inflate {
    constructor(...args: ConstructorParameters<typeof fflate.Inflate>) {
      super(...args);
      inflations.count++;
    }
  }
  return { ...fflate, Inflate: CountedInflate };
});

const zip = () =>
  writeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'b/Second.txt', data: 'second' },
    { name: 'a/first.txt', data: 'héllo' },
  ]);

// Rewrites the uncompressed size that the central directory declares for every entry.
function declareSize(bytes: Uint8Array, size: number): Uint8Array {
  const out = bytes.slice();
  const view = new DataView(out.buffer);
  for (let i = 0; i + 46 <= out.length; i++) if (view.getUint32(i, true) === 0x02014b50) view.setUint32(i + 24, size, true);
  return out;
}

describe('zip loader', () => {
  test('entries in archive order, exact case-sensitive names', async () => {
    const loader = await makeZipLoader(new Blob([zip() as Uint8Array<ArrayBuffer>]));
    expect(loader.entries).toEqual([
      { filename: 'mimetype', uncompressedSize: 20 },
      { filename: 'b/Second.txt', uncompressedSize: 6 },
      { filename: 'a/first.txt', uncompressedSize: 6 },
    ]);
    expect(await loader.loadText('a/first.txt')).toBe('héllo');
    expect(await loader.loadText('b/second.txt')).toBeNull();
    expect(await loader.loadBlob('A/first.txt')).toBeNull();
    const blob = (await loader.loadBlob('b/Second.txt', 'text/plain'))!;
    expect([blob.type, await blob.text()]).toEqual(['text/plain', 'second']);
    expect([loader.getSize('b/Second.txt'), loader.getSize('missing')]).toEqual([6, 0]);
  });

  test('an entry inflating past its declared size fails', async () => {
    const big = writeZip([{ name: 'big.txt', data: 'x'.repeat(100_000) }]);
    const loader = await makeZipLoader(new Blob([declareSize(big, 1000) as Uint8Array<ArrayBuffer>]));
    await expect(loader.loadText('big.txt')).rejects.toThrow(new Error('Archive entry too large: big.txt'));
  });

  test('bytes that are not a zip archive fail with a plain Error', async () => {
    const error = await makeZipLoader(new Blob([new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3])])).catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.constructor).toBe(Error);
  });
});

const MiB = 1024 * 1024;
const loaderOf = (bytes: Uint8Array) => makeZipLoader(new Blob([bytes as Uint8Array<ArrayBuffer>]));

// Some cases inflate 16 to 20 MiB: slow on a busy machine.
describe('entry budget', { timeout: 60_000 }, () => {
  test.each([
    ['OEBPS/c.xhtml', 'application/xhtml+xml', MAX_TEXT_ENTRY_SIZE],
    ['book.fb2', undefined, MAX_TEXT_ENTRY_SIZE],
    ['style.css', 'text/css', MAX_TEXT_ENTRY_SIZE],
    ['data.bin', undefined, MAX_TEXT_ENTRY_SIZE],
    ['page.svg', 'image/svg+xml', MAX_TEXT_ENTRY_SIZE],
    ['page.svg', undefined, MAX_TEXT_ENTRY_SIZE],
    ['image', 'image/jpeg', MAX_ENTRY_SIZE],
    ['page1.PNG', undefined, MAX_ENTRY_SIZE],
    ['audio/1.mp3', 'audio/mpeg', MAX_ENTRY_SIZE],
    ['fonts/a.woff2', undefined, MAX_ENTRY_SIZE],
  ])('%s (%s) may inflate to %i bytes', (name, type, limit) => {
    expect(entryLimit(name, type)).toBe(limit);
  });

  // how the entry is read: as text, or as a blob of the type given
  test.each<[string, RawEntry, string, number | string]>([
    ['markup just under its bound', bombEntry('c.xhtml', 16 * MiB - 300), 'text', 16 * MiB - 300],
    ['markup past its bound', bombEntry('c.xhtml', 16 * MiB + 1), 'text', 'too large'],
    ['markup inflating to 2 GiB', bombEntry('c.xhtml', 2048 * MiB), 'text', 'too large'],
    ['markup inflating to 2 GiB, declaring 1,000 bytes', bombEntry('c.xhtml', 2048 * MiB, 1000), 'text', 'too large'],
    ['an FB2 document as a blob', bombEntry('book.fb2', 20 * MiB), '', 'too large'],
    ['an SVG image', bombEntry('p.svg', 20 * MiB), 'image/svg+xml', 'too large'],
    ['an image past the markup bound', storedEntry('p.png', new Uint8Array(20 * MiB)), 'image/png', 20 * MiB],
    ['an image deflating better than any picture', bombEntry('p.png', 20 * MiB), 'image/png', 'too large'],
    ['an image declaring more than any picture deflates to', bombEntry('p.png', 2 * MiB, 20 * MiB), 'image/png', 'too large'],
    ['an image past its declared size', bombEntry('p.png', 20 * MiB, 1000), 'image/png', 'too large'],
    ['a stored entry past its declared size', { ...storedEntry('s.css', 'x'.repeat(5000)), size: 100 }, 'text', 'too large'],
  ])('%s', async (_, entry, read, outcome) => {
    const loader = await loaderOf(writeRawZip([entry]));
    const load = async () => (read === 'text' ? (await loader.loadText(entry.name))!.length : (await loader.loadBlob(entry.name, read))!.size);
    if (typeof outcome === 'number') expect(await load()).toBeGreaterThanOrEqual(outcome);
    else await expect(load()).rejects.toThrow(new Error(`Archive entry too large: ${entry.name}`));
  });

  test('a page bomb at the cap is refused once: the cover taken from it fails without inflating it again', async () => {
    // 2 MB of archive inflating to 2 GiB, declaring the media cap.
    const page = bombEntry('page1.png', 2048 * MiB, MAX_ENTRY_SIZE);
    const file = new Blob([writeRawZip([page, storedEntry('page2.png', 'png')]) as Uint8Array<ArrayBuffer>]);
    const book = await makeComicBook(await loaderOf(new Uint8Array(await file.arrayBuffer())), file);
    const before = inflations.count;
    const refusal = new Error('Archive entry too large: page1.png');
    // The reader asks for both at once, and for the page again.
    await Promise.all([expect(book.sections[0]!.load()).rejects.toThrow(refusal), expect(book.getCover!()).rejects.toThrow(refusal)]);
    await expect(book.sections[0]!.load()).rejects.toThrow(refusal);
    expect(inflations.count - before).toBe(1);
  });

  test('a book of many bombs is inflated for a bounded amount, then its large entries are refused untried', async () => {
    const names = Array.from({ length: 40 }, (_, i) => `p${String(i).padStart(2, '0')}.png`);
    const loader = await loaderOf(writeRawZip([...names.map((name) => bombEntry(name, 20 * MiB, 8 * MiB)), storedEntry('small.png', 'png')]));
    const before = inflations.count;
    for (const name of names) await expect(loader.loadBlob(name, 'image/png')).rejects.toThrow(`Archive entry too large: ${name}`);
    const tried = inflations.count - before;
    expect(tried).toBeGreaterThan(4);
    expect(tried).toBeLessThan(names.length / 2);
    expect(await (await loader.loadBlob('small.png', 'image/png'))!.text()).toBe('png');
  });

  test('fails a cut deflate stream plainly', async () => {
    const whole = bombEntry('c.xhtml', 100_000);
    const loader = await loaderOf(writeRawZip([{ ...whole, raw: whole.raw.subarray(0, whole.raw.length - 1) }]));
    const error = await loader.loadText('c.xhtml').catch((e: Error) => e);
    expect([error?.constructor, (error as Error).message]).toEqual([Error, expect.stringMatching(/^Failed to read archive entry c\.xhtml: /)]);
  });

  test('refuses directory records that share one entry\'s data', async () => {
    await expect(loaderOf(await fixtureBytes('bomb-overlapping.cbz'))).rejects.toThrow(new Error('Invalid zip archive: overlapping entries'));
    const shared = writeRawZip([storedEntry('a.txt', 'a'), storedEntry('b.txt', 'b')], [{ name: 'c.txt', of: 1 }]);
    await expect(loaderOf(shared)).rejects.toThrow('overlapping entries');
  });
});
