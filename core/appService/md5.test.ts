import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { HASH_PIECE_BYTES, md5OfFile } from './md5.ts';

// MiB hashed in JavaScript: seconds on a busy machine.
describe('md5OfFile', { timeout: 30_000 }, () => {
  it.each([0, 1, HASH_PIECE_BYTES, 2 * HASH_PIECE_BYTES + 17])('matches the platform digest for %s bytes', async (size) => {
    const bytes = new Uint8Array(size).map((_, i) => (i * 131 + size) & 0xff);
    expect(await md5OfFile(new Blob([bytes]))).toBe(createHash('md5').update(bytes).digest('hex'));
  });
});
