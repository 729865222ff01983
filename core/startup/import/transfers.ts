// The transfer code, and the sync engine under it, loads with the first
// import rather than with the first screen.
import type { ProgressListener } from '@/core/transfers';

const transfers = () => import('@/core/transfers');

export async function md5OfBlob(blob: Blob, signal?: AbortSignal): Promise<string> {
  return (await transfers()).md5OfBlob(blob, signal);
}

export async function waitForTransfer(name: string, taskId: string, onProgress?: ProgressListener): ReturnType<typeof import('@/core/transfers').waitForTransfer> {
  return (await transfers()).waitForTransfer(name, taskId, onProgress);
}
