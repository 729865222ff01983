import { createHash } from 'node:crypto';
import { expect, test } from 'vitest';
import { md5OfBlob } from './index.ts';

test.each([
  ['empty', 0],
  ['across piece and feed boundaries', 5 * 1024 * 1024 + 300 * 1024 + 7],
])('the MD5 of a blob in pieces equals the MD5 of its bytes: %s', async (_label, size) => {
  const bytes = new Uint8Array(size).map((_, i) => (i * 31 + (i >> 9)) & 0xff);
  expect(await md5OfBlob(new Blob([bytes]))).toBe(createHash('md5').update(bytes).digest('hex'));
}, 30_000); // MiB made and hashed in JavaScript: seconds on a busy machine
