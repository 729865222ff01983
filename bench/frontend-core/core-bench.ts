// Front-end core benchmarks, run inside Chromium by run.ts. Each result is
// reported with its target and a baseline measured in the same run.
import { createLogger, LogTransport, redactText, formEntry } from '@/core/logging/index.ts';

export interface BenchResult {
  name: string;
  medianUs: number;
  targetUs: number;
  baselineUs: number;
  baseline: string;
}

// Median per call over rounds of `perRound` calls (timer resolution in the
// browser is coarse, so single calls are not timed).
// Between rounds the page's event loop runs, so pending flushes happen as
// they would in the page.
async function median(fn: () => void, rounds = 41, perRound = 200): Promise<number> {
  for (let i = 0; i < perRound; i++) fn();
  const samples: number[] = [];
  for (let r = 0; r < rounds; r++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const start = performance.now();
    for (let i = 0; i < perRound; i++) fn();
    samples.push(((performance.now() - start) * 1_000) / perRound);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

const metadata200 = {
  operationId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427',
  status: 'succeeded',
  elapsedMs: 123,
  bookId: 'b-1234567890',
  chapter: 12,
  detail: 'chapter rendered after layout; fonts cached; pages 241 of 512',
  flags: ['paginated', 'tts'],
};

const text8k = Array.from({ length: 64 }, (_, i) =>
  `line ${i}: opened C:\\Users\\ann\\Books\\novel-${i}.epub for ann@mail.example token=abc${i} ` +
  'and then some ordinary words to fill the line out '.repeat(1),
).join('\n').padEnd(8_192, ' lorem ipsum').slice(0, 8_192);

export async function runBenchmarks(): Promise<BenchResult[]> {
  const results: BenchResult[] = [];

  // As the installed transport does: a flush once 50 entries wait.
  const transport = new LogTransport(async () => null);
  const log = createLogger('info', (entry) => {
    transport.add(entry);
    if (transport.pendingCount >= 50) transport.requestFlush();
  });
  const loggerUs = await median(() => log.info('reader.page_rendered', metadata200));
  void transport.flush();
  results.push({
    name: 'logger.info, 200 bytes of metadata',
    medianUs: loggerUs,
    targetUs: 15,
    baselineUs: await median(() => JSON.stringify(metadata200)),
    baseline: 'JSON.stringify of the metadata',
  });

  results.push({
    name: 'redactText, 8 KiB',
    medianUs: await median(() => redactText(text8k), 41, 20),
    targetUs: 200,
    baselineUs: await median(() => JSON.stringify(text8k), 41, 20),
    baseline: 'JSON.stringify of the text',
  });

  const entries = Array.from({ length: 10_000 }, (_, i) => formEntry('info', 'bench.entry', { i, note2: 'n'.repeat(40) }));
  // Queued and handed over to a shell that answers at once.
  const rounds: number[] = [];
  for (let r = 0; r < 11; r++) {
    const t = new LogTransport(async () => null);
    const start = performance.now();
    for (const entry of entries) t.add(entry);
    while (t.pendingCount > 0) await t.flush();
    rounds.push((performance.now() - start) * 1_000);
  }
  rounds.sort((a, b) => a - b);
  const batches = rounds[5]!;
  results.push({
    name: 'batching 10,000 entries',
    medianUs: batches,
    targetUs: 100_000,
    baselineUs: await median(() => JSON.stringify(entries), 11, 1),
    baseline: 'JSON.stringify of all entries',
  });
  return results;
}
