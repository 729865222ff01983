import { createHash } from 'node:crypto';
import { expect, test } from 'vitest';
import { HASH_PIECE_BYTES, md5OfBlob } from './md5.ts';

test.each([0, 1, HASH_PIECE_BYTES, 5 * HASH_PIECE_BYTES + 300 * 1024 + 7])('the MD5 of a blob of %s bytes equals the MD5 of its bytes', async (size) => {
  const bytes = new Uint8Array(size).map((_, i) => (i * 31 + (i >> 9)) & 0xff);
  expect(await md5OfBlob(new Blob([bytes]))).toBe(createHash('md5').update(bytes).digest('hex'));
}, 30_000); // MiB made and hashed in JavaScript: seconds on a busy machine

test('an aborted hash stops with the signal', async () => {
  const controller = new AbortController();
  controller.abort(new Error('stop'));
  await expect(md5OfBlob(new Blob([new Uint8Array(3 * HASH_PIECE_BYTES)]), controller.signal)).rejects.toThrow('stop');
});
