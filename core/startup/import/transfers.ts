// The transfer code, and the sync engine under it, loads with the first
// import rather than with the first screen.
import type { ProgressListener } from '@/core/transfers';

const transfers = () => import('@/core/transfers');

// A handed-over file is hashed to find it on the shelf and again by its
// import: a blob never changes, so its digest is taken once.
const digests = new WeakMap<Blob, string>();

export async function md5OfBlob(blob: Blob, signal?: AbortSignal): Promise<string> {
  const known = digests.get(blob);
  if (known !== undefined) return known;
  const digest = await (await transfers()).md5OfBlob(blob, signal);
  digests.set(blob, digest);
  return digest;
}

export async function waitForTransfer(name: string, taskId: string, onProgress?: ProgressListener): ReturnType<typeof import('@/core/transfers').waitForTransfer> {
  return (await transfers()).waitForTransfer(name, taskId, onProgress);
}
