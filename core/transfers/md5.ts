// MD5 of a blob, read one piece at a time so a large book never sits in memory whole.
import SparkMD5 from 'spark-md5';

export const HASH_PIECE_BYTES = 5 * 1024 * 1024;
// The hasher copies what it is given onto its tail; smaller feeds keep that cheap.
const FEED_BYTES = 256 * 1024;

export async function md5OfBlob(blob: Blob, pieceBytes = HASH_PIECE_BYTES, signal?: AbortSignal): Promise<string> {
  const hasher = new SparkMD5.ArrayBuffer();
  try {
    for (let offset = 0; offset < blob.size; offset += pieceBytes) {
      signal?.throwIfAborted();
      const piece = await blob.slice(offset, offset + pieceBytes).arrayBuffer();
      for (let at = 0; at < piece.byteLength; at += FEED_BYTES) hasher.append(piece.slice(at, at + FEED_BYTES));
    }
    signal?.throwIfAborted();
    return hasher.end();
  } finally {
    hasher.destroy();
  }
}
