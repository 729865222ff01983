// The converted book's identifier: a digest of the text file's pieces.
import { md5 } from 'js-md5';

const PIECE = 1_024;
const OFFSETS = [0, 1_024, 4_096, 16_384, 65_536, 262_144, 1_048_576, 4_194_304, 16_777_216, 67_108_864, 268_435_456, 1_073_741_824];

function readPiece(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  // Older engines: the file reader.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

/** Identifies a file by pieces at growing offsets, without reading it whole. */
export async function partialFileDigest(file: Blob): Promise<string> {
  const hasher = md5.create();
  for (const offset of OFFSETS) {
    if (offset >= file.size) break;
    hasher.update(await readPiece(file.slice(offset, Math.min(offset + PIECE, file.size))));
  }
  return hasher.hex();
}
