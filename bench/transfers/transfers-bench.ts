// Transfer benchmarks, run inside Chromium by run.ts: MD5 over a large blob,
// and the direct upload through the fake service against one plain PUT of
// the same size to the fake's object store. Every round sends new bytes, as
// the store keeps each file once and would confirm a repeat without parts.
import { platformFetch } from '@/core/net/index.ts';
import { directUpload, md5OfBlob } from '@/core/transfers/index.ts';

export interface TransferBenchResult {
  name: string;
  value: number;
  baseline?: number;
  baselineName?: string;
  unit: string;
  target: string;
  met: boolean;
}

const MiB = 1024 * 1024;
const PART = 5 * MiB;
const median = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

function noiseBlob(size: number): Blob {
  const piece = new Uint8Array(MiB);
  for (let i = 0; i < piece.length; i += 65_536) crypto.getRandomValues(piece.subarray(i, i + 65_536));
  return new Blob(Array.from({ length: Math.ceil(size / MiB) }, () => piece)).slice(0, size);
}

async function seconds(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return (performance.now() - start) / 1000;
}

// A signed address for the whole file as one part: the plain PUT's target.
async function wholeFileAddress(file: Blob): Promise<string> {
  const body = { fileName: 'plain.bin', ext: 'bin', bizType: 'bench', fileSize: file.size, md5: await md5OfBlob(file), chunkSize: file.size, totalChunks: 1 };
  const reply = await platformFetch('/api/files/uploads/direct', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const url = ((await reply.json()) as { data?: { presignedUrls?: { url: string }[] } }).data?.presignedUrls?.[0]?.url;
  if (!url) throw new Error('the fake service gave no part address');
  return url;
}

export async function runBenchmarks(): Promise<TransferBenchResult[]> {
  const hashSize = 100 * MiB;
  const hashBlob = noiseBlob(hashSize);
  await md5OfBlob(hashBlob.slice(0, 10 * MiB));
  const hashRounds: number[] = [];
  for (let r = 0; r < 3; r++) hashRounds.push(hashSize / 1e6 / (await seconds(() => md5OfBlob(hashBlob))));
  const md5Rate = median(hashRounds);
  // What reading the pieces alone costs, for judging the figure above.
  const readRounds: number[] = [];
  for (let r = 0; r < 3; r++) {
    readRounds.push(
      hashSize /
        1e6 /
        (await seconds(async () => {
          for (let at = 0; at < hashSize; at += PART) await hashBlob.slice(at, at + PART).arrayBuffer();
        })),
    );
  }

  const uploadSize = 50 * MiB;
  const plainPut = async () => {
    const file = noiseBlob(uploadSize);
    const url = await wholeFileAddress(file);
    return seconds(async () => {
      const reply = await fetch(url, { method: 'PUT', body: file, credentials: 'omit' });
      if (!reply.ok) throw new Error(`plain PUT ${reply.status}`);
    });
  };
  const direct = () => {
    const file = new File([noiseBlob(uploadSize)], 'bench.epub');
    return seconds(async () => {
      const result = await directUpload({ file, bizType: 'book' });
      if (!result.remoteFileId || result.exist === 1) throw new Error('direct upload not confirmed');
    });
  };
  await plainPut();
  await direct();
  const plainRounds: number[] = [];
  const directRounds: number[] = [];
  for (let r = 0; r < 3; r++) {
    plainRounds.push(uploadSize / 1e6 / (await plainPut()));
    directRounds.push(uploadSize / 1e6 / (await direct()));
  }
  const plainRate = median(plainRounds);
  const directRate = median(directRounds);

  return [
    {
      name: 'MD5 over a 100 MiB blob (5 MiB pieces)',
      value: md5Rate,
      baseline: median(readRounds),
      baselineName: 'reading the pieces alone',
      unit: 'MB/s',
      target: 'at least 100 MB/s',
      met: md5Rate >= 100,
    },
    {
      name: '50 MiB direct upload (hash + 10 part PUTs)',
      value: directRate,
      baseline: plainRate,
      baselineName: 'one plain PUT',
      unit: 'MB/s',
      target: 'at least 50 % of one plain PUT',
      met: directRate >= 0.5 * plainRate,
    },
  ];
}
