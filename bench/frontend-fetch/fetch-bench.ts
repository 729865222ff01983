// Authenticated-fetch benchmarks, run inside Chromium by run.ts against the
// fake service, each against plain fetch of the same address in the same run.
import { authenticatedFetch } from '@/core/net/authenticated-fetch.ts';

export interface FetchBenchResult {
  name: string;
  value: number;
  baseline: number;
  unit: string;
  target: string;
  met: boolean;
}

const median = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

async function drain(response: Response): Promise<number> {
  const reader = response.body!.getReader();
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return total;
    total += value.byteLength;
  }
}

export async function runBenchmarks(baseUrl: string, headers: Record<string, string>): Promise<FetchBenchResult[]> {
  const plain = (path: string) => fetch(`${baseUrl}${path}`, { headers, credentials: 'omit', redirect: 'error' });
  // Warm up: the context cache, the preflight cache and the connection.
  await drain(await authenticatedFetch('/api/configs'));
  await drain(await plain('/api/configs'));

  const withContext: number[] = [];
  const without: number[] = [];
  for (let i = 0; i < 200; i++) {
    let start = performance.now();
    await drain(await authenticatedFetch('/api/configs'));
    withContext.push(performance.now() - start);
    start = performance.now();
    await drain(await plain('/api/configs'));
    without.push(performance.now() - start);
  }
  const overheadMs = median(withContext) - median(without);

  const size = 64 * 1024 * 1024;
  const rate = async (get: () => Promise<Response>) => {
    const rounds: number[] = [];
    for (let r = 0; r < 5; r++) {
      const start = performance.now();
      if ((await drain(await get())) !== size) throw new Error('short reply');
      rounds.push(size / 1024 / 1024 / ((performance.now() - start) / 1000));
    }
    return median(rounds);
  };
  const counted = await rate(() => authenticatedFetch(`/api/fake/bytes?size=${size}`));
  const uncounted = await rate(() => plain(`/api/fake/bytes?size=${size}`));

  return [
    {
      name: '200 small GETs, cached context: median overhead per request',
      value: overheadMs,
      baseline: median(without),
      unit: 'ms',
      target: 'under 1 ms',
      met: overheadMs < 1,
    },
    {
      name: '64 MiB reply through the counting stream',
      value: counted,
      baseline: uncounted,
      unit: 'MiB/s',
      target: 'at least 70 % of plain fetch',
      met: counted >= 0.7 * uncounted,
    },
  ];
}
