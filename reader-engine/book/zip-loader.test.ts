import { describe, expect, test } from 'vitest';
import { writeZip } from '../../tools/fixtures/zip.ts';
import { makeZipLoader } from './zip-loader.ts';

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
