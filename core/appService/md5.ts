// The MD5 digest that names a book, fed to the hasher in 1 MiB pieces.
import SparkMD5 from 'spark-md5';

export const HASH_PIECE_BYTES = 1024 * 1024;
// The hasher copies its tail and each feed into a new buffer: a quarter
// piece at a time hashes twice as fast as whole pieces.
const FEED_BYTES = 256 * 1024;

function feed(hasher: InstanceType<typeof SparkMD5.ArrayBuffer>, piece: Uint8Array, length: number): void {
  for (let at = 0; at < length; at += FEED_BYTES) hasher.append(piece.buffer.slice(at, Math.min(length, at + FEED_BYTES)) as ArrayBuffer);
}

// One stream over the file: the browser answers every separate slice read
// with a round trip of its own, which costs more than the hashing.
export async function md5OfFile(file: Blob): Promise<string> {
  const hasher = new SparkMD5.ArrayBuffer();
  const reader = file.stream().getReader();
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
          feed(hasher, piece, filled);
          filled = 0;
        }
      }
    }
    feed(hasher, piece, filled);
    return hasher.end();
  } finally {
    reader.releaseLock();
    hasher.destroy();
  }
}
