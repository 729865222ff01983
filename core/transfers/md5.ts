// The MD5 of a blob, streamed through the hasher: one read of the file (the
// browser answers every separate slice with a round trip of its own), and a
// large book never sits in memory whole. The signal is heard every 1 MiB.
import type SparkMD5 from 'spark-md5';

export const HASH_PIECE_BYTES = 1024 * 1024;
// The hasher copies its tail and each feed into a new buffer: a quarter
// MiB at a time hashes twice as fast as whole MiBs.
const FEED_BYTES = 256 * 1024;

// A read of a blob held in memory answers at once, so the loop would hold
// the page for the whole file: it gives the page a turn now and then.
const TURN_MS = 16;

function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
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
  // Fed straight from the stream's chunks, without gathering them first.
  let sinceCheck = 0;
  let turnAt = performance.now();
  // The next chunk is read while this one is hashed.
  let next = reader.read();
  try {
    for (;;) {
      const { done, value } = await next;
      if (done) break;
      next = reader.read();
      if (value.byteOffset === 0 && value.byteLength === value.buffer.byteLength && value.byteLength <= FEED_BYTES) {
        hasher.append(value.buffer as ArrayBuffer);
      } else {
        for (let at = 0; at < value.byteLength; at += FEED_BYTES) {
          const end = Math.min(value.byteLength, at + FEED_BYTES);
          hasher.append(value.buffer.slice(value.byteOffset + at, value.byteOffset + end) as ArrayBuffer);
        }
      }
      sinceCheck += value.byteLength;
      if (sinceCheck >= HASH_PIECE_BYTES) {
        sinceCheck = 0;
        signal?.throwIfAborted();
      }
      if (performance.now() - turnAt >= TURN_MS) {
        await nextTurn();
        turnAt = performance.now();
      }
    }
    signal?.throwIfAborted();
    return hasher.end();
  } finally {
    next.catch(() => {});
    reader.cancel().catch(() => {});
    hasher.destroy();
  }
}
