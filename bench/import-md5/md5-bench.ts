// The import's file hash in Chromium, run by run.ts: a 150 MB file hashed as
// the batch runner hashes it, against spark-md5 over the same bytes held in
// memory, with the longest main-thread task seen while the import hashed.
import SparkMD5 from 'spark-md5';
import { md5OfFile } from '@/core/startup/import/batch.ts';

const SIZE = 150 * 1024 * 1024;
const ROUNDS = 3;

export interface Md5BenchResult {
  bytes: number;
  importMs: number;
  sparkMs: number;
  /** spark-md5's time over the import's: at least 0.8 is the target. */
  ratio: number;
  longestTaskMs: number;
  sameDigest: boolean;
}

const middle = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

export async function runBenchmarks(): Promise<Md5BenchResult> {
  const bytes = new Uint8Array(SIZE);
  for (let at = 0; at < SIZE; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(SIZE, at + 65_536)));
  const file = new File([bytes], 'large.pdf');
  // The longest time the main thread gave no turn to a waiting timer.
  let longest = 0;
  let watching = 0;
  const watch = () => {
    const round = ++watching;
    let last = performance.now();
    const tick = () => {
      if (watching !== round) return;
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  };
  const imports: number[] = [];
  const sparks: number[] = [];
  let importDigest = '';
  let sparkDigest = '';
  for (let round = 0; round < ROUNDS; round++) {
    watch();
    let start = performance.now();
    importDigest = await md5OfFile(file);
    imports.push(performance.now() - start);
    watching++;
    start = performance.now();
    sparkDigest = SparkMD5.ArrayBuffer.hash(bytes.buffer as ArrayBuffer);
    sparks.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const importMs = middle(imports);
  const sparkMs = middle(sparks);
  return { bytes: SIZE, importMs, sparkMs, ratio: sparkMs / importMs, longestTaskMs: longest, sameDigest: importDigest === sparkDigest };
}
