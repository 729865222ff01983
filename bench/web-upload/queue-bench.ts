// The paired upload page's queue in Chromium, run by run.ts: a 64 MiB file
// taken through the queue (hashed, then an init answering "already stored"
// and a commit, both at once) against the hash of the same file alone, and
// the heap the queue keeps once the file is done.
import { md5OfBlob } from '@/core/transfers';
import { BOOK_PAGE } from '@/app/import/pairing.ts';
import { createUploadQueue } from '@/app/import/upload-queue.ts';
import type { WebImportApi } from '@/app/import/web-import-api.ts';

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 5;

export interface QueueBenchResult {
  bytes: number;
  queueMs: number;
  hashMs: number;
  heapGrowthBytes: number;
}

const middle = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;
const heap = () => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;
const collect = async () => {
  (globalThis as unknown as { gc?: () => void }).gc?.();
  await new Promise((resolve) => setTimeout(resolve, 50));
  (globalThis as unknown as { gc?: () => void }).gc?.();
};

const api: WebImportApi = {
  bind: async () => ({ sessionId: 'bench', bindToken: 'bench-token', sessionIdleTimeoutSeconds: 600 }),
  init: async () => ({ transferId: 't', uploadStatus: 2, currentIndex: 64 }),
  chunk: async () => {},
  commit: async () => {},
  cancel: async () => {},
};

export async function runBenchmarks(): Promise<QueueBenchResult> {
  const bytes = new Uint8Array(SIZE);
  for (let at = 0; at < SIZE; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(SIZE, at + 65_536)));
  const file = new File([bytes], 'large.epub');
  const queues: number[] = [];
  const hashes: number[] = [];
  let growth = 0;
  // the hasher's module and the engine's code are warm before anything is timed
  await md5OfBlob(file.slice(0, 1024 * 1024), new AbortController().signal);
  const hashAlone = async () => {
    const start = performance.now();
    await md5OfBlob(file, new AbortController().signal);
    hashes.push(performance.now() - start);
  };
  for (let round = 0; round < ROUNDS; round++) {
    // which runs first alternates, so neither gains from the other's warm caches
    if (round % 2 === 0) await hashAlone();
    const queue = createUploadQueue(BOOK_PAGE, { api, md5: (f, signal) => md5OfBlob(f, signal), webClientId: () => 'bench', log: () => {} });
    await queue.bind('123456');
    await collect();
    const before = heap();
    const start = performance.now();
    // a new name each round, so the queue never takes it for a file it holds
    queue.addFiles([new File([file], `large-${round}.epub`)]);
    await queue.idle();
    queues.push(performance.now() - start);
    await collect();
    growth = Math.max(growth, heap() - before);
    if (round % 2 === 1) await hashAlone();
  }
  return { bytes: SIZE, queueMs: middle(queues), hashMs: middle(hashes), heapGrowthBytes: growth };
}
