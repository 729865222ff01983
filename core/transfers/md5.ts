// The MD5 of a blob, streamed through the hasher in 1 MiB pieces: one read of
// the file (the browser answers every separate slice with a round trip of its
// own), and a large book never sits in memory whole.
import type SparkMD5 from 'spark-md5';

export const HASH_PIECE_BYTES = 1024 * 1024;
// The hasher copies its tail and each feed into a new buffer: a quarter
// piece at a time hashes twice as fast as whole pieces.
const FEED_BYTES = 256 * 1024;

function feed(hasher: InstanceType<typeof SparkMD5.ArrayBuffer>, piece: Uint8Array, length: number): void {
  for (let at = 0; at < length; at += FEED_BYTES) hasher.append(piece.buffer.slice(at, Math.min(length, at + FEED_BYTES)) as ArrayBuffer);
}

// Loaded with the first hash, so the start route does not carry it.
let hasherModule: Promise<typeof SparkMD5> | null = null;

export async function md5OfBlob(blob: Blob, signal?: AbortSignal): Promise<string> {
  hasherModule ??= import('spark-md5').then(
    (module) => module.default,
    (error: unknown) => {
      hasherModule = null;
      throw error;
    },
  );
  const { ArrayBuffer: Hasher } = await hasherModule;
  signal?.throwIfAborted();
  const hasher = new Hasher();
  const reader = blob.stream().getReader();
  const piece = new Uint8Array(HASH_PIECE_BYTES);
  let filled = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let at = 0; at < value.byteLength; ) {
        const taken = Math.min(value.byteLength - at, HASH_PIECE_BYTES - filled);
        piece.set(value.subarray(at, at + taken), filled);
        filled += taken;
        at += taken;
        if (filled === HASH_PIECE_BYTES) {
          signal?.throwIfAborted();
          feed(hasher, piece, filled);
          filled = 0;
        }
      }
    }
    signal?.throwIfAborted();
    feed(hasher, piece, filled);
    return hasher.end();
  } finally {
    reader.cancel().catch(() => {});
    hasher.destroy();
  }
}
